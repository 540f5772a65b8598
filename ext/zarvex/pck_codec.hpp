// The mar345 pack codec: version-1 and version-2 decoders and the version-1 packer.
// Plain memory in, plain memory or a file out; nothing here touches the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bit_io.hpp"

namespace zarvex {

// Decode the stream `packed[0 .. packed_length)` into X * Y slots, raster order, each the
// pixel's 16-bit value with the upper 16 bits zero. Never reads beyond packed_length bytes;
// the pixels a too-short stream does not reach are 0. For images one pixel wide the missing
// upper-right neighbour of pixel i > 1 is taken to be its upper neighbour, pixel i - 1.
void pck_unpack_v1(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::size_t X, std::size_t Y);
void pck_unpack_v2(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::size_t X, std::size_t Y);

enum class PckPackStatus { ok, cannot_open, write_failed, out_of_memory };

// Which loop prepares each block of the packer (its differences and their width table):
// plain code, or the same compiled for AVX2. Both give the same bytes; `simd` runs as
// `scalar` where the processor lacks AVX2.
enum class PckPackKernel { scalar, simd };

// The fastest kernel this processor runs, found once.
PckPackKernel pck_best_pack_kernel();

// Appends the header line and the version-1 stream of X * Y row-major pixels to the file at
// `path` (opened with mode "ab"). X * Y must fit in a signed 32-bit integer.
PckPackStatus pck_pack_to_file(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                               const char* path, PckPackKernel kernel = pck_best_pack_kernel());
// The same into a file already open for writing.
PckPackStatus pck_pack_to_stream(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                                 std::FILE* file, PckPackKernel kernel = pck_best_pack_kernel());

// The differences of the block that starts at pixel `first` (at most kPckBlockLength of them,
// fewer at the end of the image) into `differences`; returns how many.
int pck_block_differences(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                          std::int32_t first, std::int32_t* differences);

// Cost in bits of `count` differences written at their common width.
int pck_bits_needed(const std::int32_t* differences, int count);

// Appends one chunk: the 6-bit header (count code, width code), then the differences.
void pck_emit_chunk(PckBitWriter& writer, const std::int32_t* differences, int count, int width);

// Appends `count` fields of `width` bits, each a difference cut to its low `width` bits.
void pck_put_bits(PckBitWriter& writer, const std::int32_t* values, int count, int width);

}  // namespace zarvex
