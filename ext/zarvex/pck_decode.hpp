// The mar345 pack decoders, versions 1 and 2: plain memory in, plain memory out.
// Images are named as uncompress_pck names them: dim1 pixels per row (the header line's X),
// dim2 rows (its Y).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvex {

// Decode the stream `packed[0 .. packed_length)` into dim1 * dim2 slots, raster order, each the
// pixel's 16-bit value with the upper 16 bits zero. Never reads beyond packed_length bytes;
// the pixels a too-short stream does not reach are 0. For images one pixel wide the missing
// upper-right neighbour of pixel i > 1 is taken to be its upper neighbour, pixel i - 1.
// dim1 and dim2 are signed 32-bit, as the packer has them (a negative one is an empty image).
void pck_unpack_v1(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::int32_t dim1, std::int32_t dim2);
void pck_unpack_v2(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::int32_t dim1, std::int32_t dim2);

}  // namespace zarvex
