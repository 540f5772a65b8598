// 64 bytes of CIF text at a time as bit masks, for the scanner's word-cutting path. Kernels
// are chosen as ext/common/cpu_features.hpp describes; the byte-wise scan needs none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace strell {

inline constexpr std::size_t kBlockBytes = 64;

// Bit k describes byte k of the block.
struct BlockMasks {
  std::uint64_t blank;    // space, tab, carriage return, line feed
  std::uint64_t special;  // a quote, '#' or ';': may start something else than a word
};

// How the scanner passes over words and the blanks between them: byte by byte, or 64 bytes
// at a time with masks made by SSE2 or AVX2 code. All give the same fields.
enum class ScanKernel { bytewise, sse2, avx2 };

// The fastest kernel this processor runs, found once.
ScanKernel best_scan_kernel();

// Makes the masks of block[0, 64).
using BlockMasker = BlockMasks (*)(const std::uint8_t* block);

// The masker of a kernel: null for the byte-wise one; AVX2 where the processor lacks it runs
// as SSE2.
BlockMasker block_masker(ScanKernel kernel);

}  // namespace strell
