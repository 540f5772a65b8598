// Vector prefix sums over runs of TY5 one-byte differences (AVX2, chosen at run time).
// Only the functions marked with the AVX2 target use its instructions, so the rest of the
// file runs on any x86-64 processor.
#include "ty5_decode.hpp"

#include "cpu_features.hpp"

#if LUMORA_X86_64
#include <immintrin.h>

namespace quenta::detail {

namespace {

constexpr std::int32_t kBlock = 16;

// The differences b - 127 of 16 bytes and their running sums, as 16 int16 lanes. A
// difference lies in -127..128, so sixteen of them cannot overflow 16 bits.
LUMORA_TARGET_AVX2 inline __m256i block_prefix_sums(__m128i bytes) {
  __m256i sums = _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi16(kTy5Offset));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 2));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 4));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 8));
  // Carry the low lane's total (its element 7) into every element of the high lane.
  const __m256i last = _mm256_shuffle_epi8(sums, _mm256_set1_epi16(0x0F0E));
  return _mm256_add_epi16(sums, _mm256_permute2x128_si256(last, last, 0x08));
}

LUMORA_TARGET_AVX2 inline bool holds_escape(__m128i bytes) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kTy5Escape)))) !=
         0;
}

LUMORA_TARGET_AVX2 inline bool holds_escape(__m256i bytes) {
  return _mm256_movemask_epi8(
             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(kTy5Escape)))) != 0;
}

// Writes the 16 values of one escape-free block and returns the new running value, broadcast.
LUMORA_TARGET_AVX2 inline __m256i emit_block(__m128i bytes, __m256i base, std::int32_t* out) {
  const __m256i sums = block_prefix_sums(bytes);
  const __m256i low = _mm256_add_epi32(base, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sums)));
  const __m256i high =
      _mm256_add_epi32(base, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sums, 1)));
  auto* dst = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(dst, low);
  _mm256_storeu_si256(dst + 1, high);
  return _mm256_permutevar8x32_epi32(high, _mm256_set1_epi32(7));
}

}  // namespace

// Pairs of blocks under one escape test while both are clean, then single blocks.
LUMORA_TARGET_AVX2 void decode_ty5_plain_blocks(const std::uint8_t* stream,
                                                std::int32_t stream_length, std::int32_t& read,
                                                std::int32_t* values, std::int32_t capacity,
                                                std::int32_t& written, std::uint32_t& current) {
  std::int32_t j = read, i = written;
  __m256i base = _mm256_set1_epi32(static_cast<std::int32_t>(current));
  while (stream_length - j >= 2 * kBlock && capacity - i >= 2 * kBlock) {
    const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stream + j));
    if (holds_escape(pair)) break;
    base = emit_block(_mm256_castsi256_si128(pair), base, values + i);
    base = emit_block(_mm256_extracti128_si256(pair, 1), base, values + i + kBlock);
    j += 2 * kBlock;
    i += 2 * kBlock;
  }
  while (stream_length - j >= kBlock && capacity - i >= kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + j));
    if (holds_escape(bytes)) break;
    base = emit_block(bytes, base, values + i);
    j += kBlock;
    i += kBlock;
  }
  if (i != written) current = static_cast<std::uint32_t>(_mm256_extract_epi32(base, 0));
  read = j;
  written = i;
}

}  // namespace quenta::detail

#else  // no vector kernel on this target: the scalar loop does all the work

namespace quenta::detail {
void decode_ty5_plain_blocks(const std::uint8_t*, std::int32_t, std::int32_t&, std::int32_t*,
                             std::int32_t, std::int32_t&, std::uint32_t&) {}
}  // namespace quenta::detail

#endif
