// 64 bytes of CIF text at a time as bit masks, for the scanner's word-cutting path. Kernels
// are chosen as ext/common/cpu_features.hpp describes; the byte-wise scan needs none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ext/common/cpu_features.hpp"

namespace strell {

inline constexpr std::size_t kBlockBytes = 64;

// Bit k describes byte k of the block.
struct BlockMasks {
  std::uint64_t blank;    // space, tab, carriage return, line feed
  std::uint64_t special;  // a quote, '#' or ';': may start something else than a word
};

// Makes the masks of block[0, 64).
using BlockMasker = BlockMasks (*)(const std::uint8_t* block);

// How the scanner passes over words and the blanks between them for a kernel: byte by byte
// (null, the scalar kernel), or 64 bytes at a time with masks made by SSE2 or AVX2 code,
// lowered to what the processor runs. All give the same fields.
BlockMasker block_masker(lumora::Kernel kernel);

}  // namespace strell
