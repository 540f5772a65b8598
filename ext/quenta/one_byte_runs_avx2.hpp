// The vector loop shared by the byte-offset and TY5 decoders: runs of one-byte differences,
// 16 at a time, summed in registers and added to the running value, until a block holds the
// format's escape byte or the output has no room for a whole block. A format says how a byte
// becomes its difference; everything else is the same. Every function here carries the AVX2
// target attribute; the decoders call it through a kernel of their own that carries it too.
#pragma once

#include <cstdint>

#include "ext/common/cpu_features.hpp"

namespace quenta::detail::avx2 {
// Bytes per block; the scalar loop between vector runs counts in blocks too.
inline constexpr std::int32_t kBlock = 16;
}  // namespace quenta::detail::avx2

#if LUMORA_X86_64
#include <immintrin.h>

namespace quenta::detail::avx2 {

// Byte-offset: a byte is a signed difference; the escape 0x80 starts a wider form.
struct SignedByteDifferences {
  static constexpr std::uint8_t kEscape = 0x80;
  LUMORA_TARGET_AVX2 static __m256i widen(__m128i bytes) { return _mm256_cvtepi8_epi16(bytes); }
};

// TY5: a byte b is the difference b - 127; the escape 0xFE starts an exception form.
struct OffsetByteDifferences {
  static constexpr std::uint8_t kEscape = 0xFE;
  static constexpr std::int16_t kOffset = 127;
  LUMORA_TARGET_AVX2 static __m256i widen(__m128i bytes) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi16(kOffset));
  }
};

// The differences of 16 bytes and their running sums as 16 int16 lanes. Sixteen differences
// of at most 128 in magnitude cannot overflow 16 bits.
template <typename Differences>
LUMORA_TARGET_AVX2 inline __m256i block_prefix_sums(__m128i bytes) {
  __m256i sums = Differences::widen(bytes);
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 2));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 4));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 8));
  // Carry the low lane's total (its element 7) into every element of the high lane.
  const __m256i last = _mm256_shuffle_epi8(sums, _mm256_set1_epi16(0x0F0E));
  return _mm256_add_epi16(sums, _mm256_permute2x128_si256(last, last, 0x08));
}

template <typename Differences>
LUMORA_TARGET_AVX2 inline bool holds_escape(__m128i bytes) {
  const __m128i escape = _mm_set1_epi8(static_cast<char>(Differences::kEscape));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escape)) != 0;
}

template <typename Differences>
LUMORA_TARGET_AVX2 inline bool holds_escape(__m256i bytes) {
  const __m256i escape = _mm256_set1_epi8(static_cast<char>(Differences::kEscape));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, escape)) != 0;
}

// Writes the 16 values of one escape-free block and returns the new running value (broadcast).
LUMORA_TARGET_AVX2 inline __m256i emit_block(__m256i sums, __m256i base, std::int64_t* out) {
  const __m128i low = _mm256_castsi256_si128(sums);
  const __m128i high = _mm256_extracti128_si256(sums, 1);
  const __m256i q0 = _mm256_add_epi64(base, _mm256_cvtepi16_epi64(low));
  const __m256i q1 = _mm256_add_epi64(base, _mm256_cvtepi16_epi64(_mm_srli_si128(low, 8)));
  const __m256i q2 = _mm256_add_epi64(base, _mm256_cvtepi16_epi64(high));
  const __m256i q3 = _mm256_add_epi64(base, _mm256_cvtepi16_epi64(_mm_srli_si128(high, 8)));
  auto* dst = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(dst, q0);
  _mm256_storeu_si256(dst + 1, q1);
  _mm256_storeu_si256(dst + 2, q2);
  _mm256_storeu_si256(dst + 3, q3);
  return _mm256_permute4x64_epi64(q3, 0xFF);
}

LUMORA_TARGET_AVX2 inline __m256i emit_block(__m256i sums, __m256i base, std::int32_t* out) {
  const __m256i low = _mm256_add_epi32(base, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(sums)));
  const __m256i high =
      _mm256_add_epi32(base, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(sums, 1)));
  auto* dst = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(dst, low);
  _mm256_storeu_si256(dst + 1, high);
  return _mm256_permutevar8x32_epi32(high, _mm256_set1_epi32(7));
}

// The running value in every lane, and back from the first lane, per output width.
LUMORA_TARGET_AVX2 inline __m256i broadcast(std::int64_t value) {
  return _mm256_set1_epi64x(value);
}
LUMORA_TARGET_AVX2 inline __m256i broadcast(std::int32_t value) { return _mm256_set1_epi32(value); }
LUMORA_TARGET_AVX2 inline void take_first_lane(__m256i lanes, std::int64_t& value) {
  value = _mm256_extract_epi64(lanes, 0);
}
LUMORA_TARGET_AVX2 inline void take_first_lane(__m256i lanes, std::int32_t& value) {
  value = _mm256_extract_epi32(lanes, 0);
}

// Pairs of blocks under one escape test while both are clean, then single blocks. Advances
// `read` and `written` past what it decoded and leaves `current` at the last value written.
template <typename Differences, typename Value>
LUMORA_TARGET_AVX2 inline void decode_runs(const std::uint8_t* stream, std::int32_t stream_length,
                                           std::int32_t& read, Value* values, std::int32_t capacity,
                                           std::int32_t& written, Value& current) {
  std::int32_t j = read, i = written;
  __m256i base = broadcast(current);
  while (stream_length - j >= 2 * kBlock && capacity - i >= 2 * kBlock) {
    const __m256i pair = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stream + j));
    if (holds_escape<Differences>(pair)) break;
    base =
        emit_block(block_prefix_sums<Differences>(_mm256_castsi256_si128(pair)), base, values + i);
    base = emit_block(block_prefix_sums<Differences>(_mm256_extracti128_si256(pair, 1)), base,
                      values + i + kBlock);
    j += 2 * kBlock;
    i += 2 * kBlock;
  }
  while (stream_length - j >= kBlock && capacity - i >= kBlock) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + j));
    if (holds_escape<Differences>(bytes)) break;
    base = emit_block(block_prefix_sums<Differences>(bytes), base, values + i);
    j += kBlock;
    i += kBlock;
  }
  if (i != written) take_first_lane(base, current);
  read = j;
  written = i;
}

}  // namespace quenta::detail::avx2

#endif
