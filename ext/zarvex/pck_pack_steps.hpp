// The version-1 packer's steps, for the packer and its unit tests; not part of the codec's
// interface (pck_encode.hpp).
#pragma once

#include <cstdint>

#include "ext/zarvex/bit_io.hpp"

namespace zarvex {

// The differences of the block that starts at pixel `first` (at most kPckBlockLength of them,
// fewer at the end of the image) into `differences`; returns how many.
int pck_block_differences(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                          std::int32_t first, std::int32_t* differences);

// Cost in bits of `count` differences written at their common width.
int pck_bits_needed(const std::int32_t* differences, int count);

// Appends `count` fields of `width` bits, each a difference cut to its low `width` bits.
void pck_put_bits(PckBitWriter& writer, const std::int32_t* values, int count, int width);

}  // namespace zarvex
