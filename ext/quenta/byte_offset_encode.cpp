#include "byte_offset_encode.hpp"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "byte_offset_format.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUENTA_ENCODE_SSE2 1
#endif

namespace quenta {

using namespace byte_offset;

namespace {

// Stream words of the wider forms, as little-endian integers: the escapes that open each form.
constexpr std::uint64_t kOpen3 = kEscape8;                                           // 80
constexpr std::uint64_t kOpen7 = kOpen3 | std::uint64_t{kEscape16} << 8;             // 80 00 80
constexpr std::uint64_t kOpen15 = kOpen7 | std::uint64_t{kEscape32} << 24;           // 80 00 80 00 00 00 80
constexpr std::uint64_t kLimit8 = kMax8, kLimit16 = kMax16, kLimit32 = kMax32;

// Values per vector block; blocks are taken only when all their differences fit one byte.
constexpr std::int32_t kBlock = 16;

// One difference's form: up to 16 bytes as two words (zero past the form's end) and its length.
struct Form {
  std::uint64_t low;
  std::uint64_t high;
  std::int32_t length;
};

// Picks the form without branches: the magnitude tests only select words and add up lengths
// (1, 1+2, 1+2+4, 1+2+4+8). The magnitude is exact, 2^63 for the most negative difference.
inline Form form_64(std::uint64_t delta) {
  const std::uint64_t magnitude = static_cast<std::int64_t>(delta) < 0 ? 0 - delta : delta;
  const bool fits8 = magnitude <= kLimit8;
  const bool fits16 = magnitude <= kLimit16;
  const bool fits32 = magnitude <= kLimit32;
  const std::uint64_t word1 = delta & 0xFF;
  const std::uint64_t word3 = kOpen3 | (delta & 0xFFFF) << 8;
  const std::uint64_t word7 = kOpen7 | (delta & 0xFFFFFFFF) << 24;
  const std::uint64_t word15 = kOpen15 | delta << 56;
  Form form;
  form.low = fits8 ? word1 : fits16 ? word3 : fits32 ? word7 : word15;
  form.high = fits32 ? 0 : delta >> 8;
  form.length = 1 + 2 * !fits8 + 4 * !fits16 + 8 * !fits32;
  return form;
}

// The same for 32-bit differences: at most seven bytes, so the high word is always zero.
inline Form form_32(std::uint32_t delta) {
  const std::uint32_t magnitude = static_cast<std::int32_t>(delta) < 0 ? 0 - delta : delta;
  const bool fits8 = magnitude <= kLimit8;
  const bool fits16 = magnitude <= kLimit16;
  const std::uint64_t word1 = delta & 0xFF;
  const std::uint64_t word3 = kOpen3 | std::uint64_t{delta & 0xFFFF} << 8;
  const std::uint64_t word7 = kOpen7 | std::uint64_t{delta} << 24;
  Form form;
  form.low = fits8 ? word1 : fits16 ? word3 : word7;
  form.high = 0;
  form.length = 1 + 2 * !fits8 + 4 * !fits16;
  return form;
}

// Writes a form with whole-word stores: the caller guarantees 8 (32-bit) or 16 (64-bit) bytes
// of room. The zeros past the form land where the next form, or the untouched tail, goes.
inline std::int32_t put_whole_64(std::uint8_t* out, const Form& form) {
  store_u64(out, form.low);
  store_u64(out + 8, form.high);
  return form.length;
}
inline std::int32_t put_whole_32(std::uint8_t* out, const Form& form) {
  store_u64(out, form.low);
  return form.length;
}

// Writes exactly the form's bytes: for the last value, whose form may end the work buffer.
inline std::int32_t put_exact(std::uint8_t* out, const Form& form) {
  std::uint8_t bytes[16];
  store_u64(bytes, form.low);
  store_u64(bytes + 8, form.high);
  std::memcpy(out, bytes, static_cast<std::size_t>(form.length));
  return form.length;
}

#if QUENTA_ENCODE_SSE2

// Vector blocks of 16 values at `i` (which is at least 1, so values[i - 1] exists) while 16
// values remain and all 16 differences lie in -127..127; each such block is 16 stream bytes.
// Advances `i` and `j` past the blocks taken and stops at the first block that does not fit.
void plain_blocks_32(const std::int32_t* values, std::int32_t count, std::int32_t& i,
                     std::uint8_t* stream, std::int32_t& j) {
  const __m128i bias = _mm_set1_epi16(static_cast<short>(kMax8));
  const __m128i span = _mm_set1_epi16(static_cast<short>(2 * kMax8));
  const __m128i zero = _mm_setzero_si128();
  while (count - i >= kBlock) {
    const std::int32_t* v = values + i;
    __m128i d[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * k));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * k - 1));
      d[k] = _mm_sub_epi32(now, before);  // wraps in 32 bits
    }
    // Saturating to 16 bits keeps every out-of-range difference out of range.
    const __m128i d01 = _mm_packs_epi32(d[0], d[1]);
    const __m128i d23 = _mm_packs_epi32(d[2], d[3]);
    // d + 127 above 254 (unsigned) means the difference needs a wider form.
    const __m128i over = _mm_or_si128(_mm_subs_epu16(_mm_add_epi16(d01, bias), span),
                                      _mm_subs_epu16(_mm_add_epi16(d23, bias), span));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stream + j), _mm_packs_epi16(d01, d23));
    i += kBlock;
    j += kBlock;
  }
}

// The low 32-bit halves of four 64-bit lanes, in order.
inline __m128i low_halves(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

void plain_blocks_64(const std::int64_t* values, std::int32_t count, std::int32_t& i,
                     std::uint8_t* stream, std::int32_t& j) {
  // With t = d + 128, a one-byte difference has t in 1..255: no bit above the low byte and a
  // nonzero low byte. The stream byte is then t - 128, that is t XOR 0x80.
  const __m128i bias = _mm_set1_epi64x(kMax8 + 1);
  const __m128i high_bits = _mm_set1_epi64x(~std::int64_t{0xFF});
  const __m128i flip = _mm_set1_epi8(static_cast<char>(kEscape8));
  const __m128i zero = _mm_setzero_si128();
  while (count - i >= kBlock) {
    const std::int64_t* v = values + i;
    __m128i t[8];
    __m128i above = zero;
    for (int k = 0; k < 8; ++k) {
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * k));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * k - 1));
      t[k] = _mm_add_epi64(_mm_sub_epi64(now, before), bias);
      above = _mm_or_si128(above, _mm_and_si128(t[k], high_bits));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, zero)) != 0xFFFF) break;
    // Every t now fits a byte, so the packs below cannot saturate.
    const __m128i t16a = _mm_packs_epi32(low_halves(t[0], t[1]), low_halves(t[2], t[3]));
    const __m128i t16b = _mm_packs_epi32(low_halves(t[4], t[5]), low_halves(t[6], t[7]));
    const __m128i bytes = _mm_packus_epi16(t16a, t16b);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)) != 0) break;  // a difference of -128
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stream + j), _mm_xor_si128(bytes, flip));
    i += kBlock;
    j += kBlock;
  }
}

constexpr bool kHaveBlocks = true;

#else  // no vector blocks on this target: the scalar loop does all the work

void plain_blocks_32(const std::int32_t*, std::int32_t, std::int32_t&, std::uint8_t*, std::int32_t&) {}
void plain_blocks_64(const std::int64_t*, std::int32_t, std::int32_t&, std::uint8_t*, std::int32_t&) {}
constexpr bool kHaveBlocks = false;

#endif

struct Codec64 {
  using Value = std::int64_t;
  static Form form(std::uint64_t delta) { return form_64(delta); }
  static std::int32_t put_whole(std::uint8_t* out, const Form& f) { return put_whole_64(out, f); }
  static void blocks(const Value* v, std::int32_t n, std::int32_t& i, std::uint8_t* s, std::int32_t& j) {
    plain_blocks_64(v, n, i, s, j);
  }
};

struct Codec32 {
  using Value = std::int32_t;
  static Form form(std::uint32_t delta) { return form_32(delta); }
  static std::int32_t put_whole(std::uint8_t* out, const Form& f) { return put_whole_32(out, f); }
  static void blocks(const Value* v, std::int32_t n, std::int32_t& i, std::uint8_t* s, std::int32_t& j) {
    plain_blocks_32(v, n, i, s, j);
  }
};

template <typename Codec>
std::int32_t encode(const typename Codec::Value* values, std::int32_t count, std::uint8_t* stream,
                    bool use_blocks) {
  using Value = typename Codec::Value;
  using Unsigned = std::make_unsigned_t<Value>;
  const auto difference = [](Value now, Value before) {
    return static_cast<Unsigned>(static_cast<Unsigned>(now) - static_cast<Unsigned>(before));
  };
  std::int32_t i = 0;
  std::int32_t j = 0;
  // A value before the last is followed by at least one more value's worst case (7 or 15
  // bytes), enough room for its whole-word stores (8 or 16 bytes).
  const std::int32_t whole_end = count - 1;
  while (i < whole_end) {
    if (use_blocks && i > 0) Codec::blocks(values, count, i, stream, j);
    // Between block runs the scalar loop takes one block's worth of values.
    const std::int32_t run_end = use_blocks ? std::min(whole_end, i + kBlock) : whole_end;
    Value last = i > 0 ? values[i - 1] : 0;
    for (; i < run_end; ++i) {
      j += Codec::put_whole(stream + j, Codec::form(difference(values[i], last)));
      last = values[i];
    }
  }
  if (i < count) {
    const Value last = i > 0 ? values[i - 1] : 0;
    j += put_exact(stream + j, Codec::form(difference(values[i], last)));
  }
  return j;
}

std::int32_t bound(std::int32_t count, std::int32_t bytes_per_value) {
  if (count < 0 || count > INT32_MAX / bytes_per_value) return -1;
  return count * bytes_per_value;
}

}  // namespace

EncodeKernel best_encode_kernel() { return kHaveBlocks ? EncodeKernel::simd : EncodeKernel::scalar; }

std::int32_t byte_offset_bound_64(std::int32_t count) { return bound(count, kForm15); }
std::int32_t byte_offset_bound_32(std::int32_t count) { return bound(count, kForm7); }

std::int32_t encode_byte_offset_64(const std::int64_t* values, std::int32_t count,
                                   std::uint8_t* stream, EncodeKernel kernel) {
  return encode<Codec64>(values, count, stream, kHaveBlocks && kernel == EncodeKernel::simd);
}

std::int32_t encode_byte_offset_32(const std::int32_t* values, std::int32_t count,
                                   std::uint8_t* stream, EncodeKernel kernel) {
  return encode<Codec32>(values, count, stream, kHaveBlocks && kernel == EncodeKernel::simd);
}

}  // namespace quenta
