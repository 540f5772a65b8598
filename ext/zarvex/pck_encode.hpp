// The mar345 pack encoder, version 1: plain memory in, a file out.
// Images are named as uncompress_pck names them: dim1 pixels per row (the header line's X),
// dim2 rows (its Y).
#pragma once

#include <cstdint>
#include <cstdio>

#include "ext/common/cpu_features.hpp"
#include "ext/zarvex/pck_output_file.hpp"

namespace zarvex {

enum class PckPackStatus { ok, cannot_open, not_the_file, write_failed, out_of_memory };

// How packing ended, with the C library's errno taken right after the call that failed (0 when
// none did), so the caller reports the error number of this library, whatever runtime the
// interpreter uses.
struct PckPackResult {
  PckPackStatus status;
  int error_number;
  std::uint64_t bytes_written = 0;  // header line and stream, as the file accepted them
};

// Appends the header line and the version-1 stream of dim1 * dim2 row-major pixels to the
// existing file at `path`, which must be the file `expected` names (not_the_file otherwise,
// with nothing written; see pck_output_file.hpp). dim1 * dim2 must fit in a signed 32-bit
// integer. Each block's differences and width table are prepared by the AVX2 loop when
// `kernel` allows it, by plain code otherwise; both give the same bytes.
PckPackResult pck_pack_to_file(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                               const PckPathChar* path, const PckExpectedFile& expected,
                               lumora::Kernel kernel = lumora::process_kernel());
// The same into a file already open for writing.
PckPackResult pck_pack_to_stream(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                                 std::FILE* file, lumora::Kernel kernel = lumora::process_kernel());

}  // namespace zarvex
