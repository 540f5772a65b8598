// The mar345 pack codec: version-1 and version-2 decoders and the version-1 packer.
// Plain memory in, plain memory or a file out; nothing here touches the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zarvex {

// Decode the stream `packed[0 .. packed_length)` into X * Y slots, raster order, each the
// pixel's 16-bit value with the upper 16 bits zero. Never reads beyond packed_length bytes;
// the pixels a too-short stream does not reach are 0. For images one pixel wide the missing
// upper-right neighbour of pixel i > 1 is taken to be its upper neighbour, pixel i - 1.
// X and Y are signed 32-bit, as the packer has them (a negative one is an empty image).
void pck_unpack_v1(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::int32_t X, std::int32_t Y);
void pck_unpack_v2(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::int32_t X, std::int32_t Y);

enum class PckPackStatus { ok, cannot_open, write_failed, out_of_memory };

// How packing ended, with the C library's errno taken right after the call that failed (0 when
// none did), so the caller reports the error number of this library, whatever runtime the
// interpreter uses.
struct PckPackResult {
  PckPackStatus status;
  int error_number;
  std::uint64_t bytes_written = 0;  // header line and stream, as the file accepted them
};

// A path in the form the platform's C library opens: wide characters on Windows (any name
// the file system allows), bytes in the file-system encoding elsewhere.
#if defined(_WIN32)
using PckPathChar = wchar_t;
#else
using PckPathChar = char;
#endif

// Which loop prepares each block of the packer (its differences and their width table):
// plain code, or the same compiled for AVX2. Both give the same bytes; `simd` runs as
// `scalar` where the processor lacks AVX2.
enum class PckPackKernel { scalar, simd };

// The fastest kernel this processor runs, found once.
PckPackKernel pck_best_pack_kernel();

// Appends the header line and the version-1 stream of X * Y row-major pixels to the file at
// `path` (opened for appending bytes). X * Y must fit in a signed 32-bit integer.
PckPackResult pck_pack_to_file(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                               const PckPathChar* path,
                               PckPackKernel kernel = pck_best_pack_kernel());
// The same into a file already open for writing.
PckPackResult pck_pack_to_stream(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                                 std::FILE* file, PckPackKernel kernel = pck_best_pack_kernel());

}  // namespace zarvex
