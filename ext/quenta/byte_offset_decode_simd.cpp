// Vector prefix sums over runs of one-byte differences (AVX2, chosen at run time; see
// cpu_features.hpp). Every function here carries the AVX2 target attribute.
#include "byte_offset_decode.hpp"
#include "cpu_features.hpp"

#if LUMORA_X86_64
#include <immintrin.h>

namespace quenta::detail {

namespace {

constexpr std::int32_t kBlock = 16;

// Sign-extends 16 one-byte differences and returns their running sums as 16 int16 lanes.
// Sixteen differences of at most 128 in magnitude cannot overflow 16 bits.
LUMORA_TARGET_AVX2 inline __m256i block_prefix_sums(__m128i bytes) {
  __m256i sums = _mm256_cvtepi8_epi16(bytes);
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 2));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 4));
  sums = _mm256_add_epi16(sums, _mm256_slli_si256(sums, 8));
  // Carry the low lane's total (its element 7) into every element of the high lane.
  const __m256i pick_last = _mm256_set1_epi16(0x0F0E);
  const __m256i last = _mm256_shuffle_epi8(sums, pick_last);
  return _mm256_add_epi16(sums, _mm256_permute2x128_si256(last, last, 0x08));
}

LUMORA_TARGET_AVX2 inline bool holds_escape(__m128i bytes) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80)))) != 0;
}

LUMORA_TARGET_AVX2 inline bool holds_escape(__m256i bytes) {
  return _mm256_movemask_epi8(
             _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0x80)))) != 0;
}

// Writes the 16 values of one escape-free block and returns the new running value (broadcast).
LUMORA_TARGET_AVX2 inline __m256i emit_block(__m128i bytes, __m256i base, std::int64_t* out) {
  const __m256i sums = block_prefix_sums(bytes);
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

// Pairs of blocks under one escape test while both are clean, then single blocks.
template <typename Value>
LUMORA_TARGET_AVX2 inline __m256i run_blocks(const std::uint8_t* stream, std::int32_t stream_length,
                                             std::int32_t& j, Value* values, std::int32_t capacity,
                                             std::int32_t& i, __m256i base) {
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
  return base;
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

template <typename Value>
LUMORA_TARGET_AVX2 inline void plain_blocks(const std::uint8_t* stream, std::int32_t stream_length,
                                            std::int32_t& read, Value* values,
                                            std::int32_t capacity, std::int32_t& written,
                                            Value& current) {
  std::int32_t j = read, i = written;
  const __m256i base =
      run_blocks(stream, stream_length, j, values, capacity, i, broadcast(current));
  if (i != written) take_first_lane(base, current);
  read = j;
  written = i;
}

}  // namespace

LUMORA_TARGET_AVX2 void decode_plain_blocks_64(const std::uint8_t* stream,
                                               std::int32_t stream_length, std::int32_t& read,
                                               std::int64_t* values, std::int32_t capacity,
                                               std::int32_t& written, std::int64_t& current) {
  plain_blocks(stream, stream_length, read, values, capacity, written, current);
}

LUMORA_TARGET_AVX2 void decode_plain_blocks_32(const std::uint8_t* stream,
                                               std::int32_t stream_length, std::int32_t& read,
                                               std::int32_t* values, std::int32_t capacity,
                                               std::int32_t& written, std::int32_t& current) {
  plain_blocks(stream, stream_length, read, values, capacity, written, current);
}

}  // namespace quenta::detail

#else  // no vector kernel on this target: the scalar loop does all the work

namespace quenta::detail {
void decode_plain_blocks_64(const std::uint8_t*, std::int32_t, std::int32_t&, std::int64_t*,
                            std::int32_t, std::int32_t&, std::int64_t&) {}
void decode_plain_blocks_32(const std::uint8_t*, std::int32_t, std::int32_t&, std::int32_t*,
                            std::int32_t, std::int32_t&, std::int32_t&) {}
}  // namespace quenta::detail

#endif
