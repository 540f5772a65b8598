/*
 * Classifies 64 bytes of text at once, giving one bit per byte for blanks and one for quotes, '#'
 * and ';'. The caller asks block_masker() once for a function pointer and then calls it per block.
 * Both kernels compare each byte with four characters, OR the hits and gather the top bit of every
 * lane, so they return equal masks and differ only in register width.
 */
#include "ext/_strell/cif_block_masks.hpp"

#include "ext/common/cpu_features.hpp"

#if LUMORA_X86_64
#include <immintrin.h>
#endif

namespace strell {

namespace {

#if LUMORA_X86_64

// SSE2 is part of every x86-64 processor: no target attribute.
std::uint64_t sse2_mask(__m128i bytes, char a, char b, char c, char d) {
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b))),
                                    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(d))));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
}

BlockMasks sse2_masks(const std::uint8_t* block) {
  BlockMasks masks{0, 0};
  for (int part = 0; part < 4; ++part) {
    // The unaligned load matters: a block starts wherever the scan stands, not on a 16-byte
    // boundary.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    // Part p supplies bits 16p to 16p + 15: a space at byte 35 is bit 3 of part 2, shifted by 32.
    masks.blank |= sse2_mask(bytes, ' ', '\t', '\r', '\n') << (16 * part);
    masks.special |= sse2_mask(bytes, '\'', '"', '#', ';') << (16 * part);
  }
  return masks;
}

LUMORA_TARGET_AVX2 std::uint64_t avx2_mask(__m256i bytes, char a, char b, char c, char d) {
  const __m256i hits =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(a)),
                                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(b))),
                      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c)),
                                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(d))));
  // A hit in byte 31 makes the int negative; without the unsigned 32-bit cast, widening would set
  // bits 32 to 63 too and mark the whole upper half.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

LUMORA_TARGET_AVX2 BlockMasks avx2_masks(const std::uint8_t* block) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  // The shift binds tighter than the OR, so only the high half moves up.
  return {avx2_mask(low, ' ', '\t', '\r', '\n') | avx2_mask(high, ' ', '\t', '\r', '\n') << 32,
          avx2_mask(low, '\'', '"', '#', ';') | avx2_mask(high, '\'', '"', '#', ';') << 32};
}

#endif

}  // namespace

BlockMasker block_masker(lumora::Kernel kernel) {
  const lumora::Kernel runnable = lumora::runnable_kernel(kernel);
#if LUMORA_X86_64
  // Widest first: the comparisons rely on the enumerators' order, and an AVX2 kernel would pass
  // the SSE2 test as well.
  if (runnable >= lumora::Kernel::avx2) return avx2_masks;
  if (runnable >= lumora::Kernel::sse2) return sse2_masks;
#endif
  (void)runnable;
  return nullptr;
}

}  // namespace strell
