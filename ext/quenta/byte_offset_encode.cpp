#include "ext/quenta/byte_offset_encode.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

#include "ext/common/cpu_features.hpp"
#include "ext/common/little_endian.hpp"
#include "ext/quenta/byte_offset_format.hpp"

#if LUMORA_X86_64
#include <immintrin.h>  // SSE2 is part of x86-64; AVX2 kernels carry the target attribute
#endif

namespace quenta {

using namespace byte_offset;
using lumora::store_le64;

namespace {

// Stream words of the wider forms, as little-endian integers: the escapes that open each form.
constexpr std::uint64_t kOpen3 = kEscape8;                                  // 80
constexpr std::uint64_t kOpen7 = kOpen3 | std::uint64_t{kEscape16} << 8;    // 80 00 80
constexpr std::uint64_t kOpen15 = kOpen7 | std::uint64_t{kEscape32} << 24;  // 80 00 80 00 00 00 80

// Values per vector block; blocks are taken only when all their differences fit one byte.
constexpr std::int32_t kBlock = 16;

// Where a kernel stands: the next value to encode and the next stream byte to write. Passed
// and returned by value, so that byte stores through the stream pointer cannot alias it.
struct Position {
  std::int32_t read;
  std::int32_t written;
};

// One difference's form: up to 16 bytes as two words (zero past the form's end) and its length.
struct Form {
  std::uint64_t low;
  std::uint64_t high;
  std::int32_t length;
};

// How each form is laid out in its two words: the escapes that open it, then the difference's
// low-order bytes shifted in after them.
struct Layout {
  std::uint64_t open;
  std::uint64_t payload_mask;
  int shift;
  std::uint64_t high_mask;  // the 15-byte form's last seven bytes go to the high word
  std::int32_t length;
};
constexpr Layout kLayouts[4] = {{0, 0xFF, 0, 0, kForm1},
                                {kOpen3, 0xFFFF, 8, 0, kForm3},
                                {kOpen7, 0xFFFFFFFF, 24, 0, kForm7},
                                {kOpen15, ~std::uint64_t{0}, 56, ~std::uint64_t{0}, kForm15}};

// Branch-free: the magnitude tests count how many narrower forms the difference misses, and
// that count picks the layout. The magnitude is exact (2^63, 2^31 for the most negative).
inline Form make_form(std::uint64_t delta, int wider) {
  const Layout& layout = kLayouts[wider];
  return {layout.open | (delta & layout.payload_mask) << layout.shift,
          (delta >> 8) & layout.high_mask, layout.length};
}

inline Form form_64(std::uint64_t delta) {
  const std::uint64_t magnitude = static_cast<std::int64_t>(delta) < 0 ? 0 - delta : delta;
  return make_form(delta, (magnitude > std::uint64_t{kMax8}) + (magnitude > std::uint64_t{kMax16}) +
                              (magnitude > std::uint64_t{kMax32}));
}

// 32-bit differences take at most the 7-byte form, with the 32-bit difference in it.
inline Form form_32(std::uint32_t delta) {
  const std::uint32_t magnitude = static_cast<std::int32_t>(delta) < 0 ? 0 - delta : delta;
  return make_form(delta, (magnitude > std::uint64_t{kMax8}) + (magnitude > std::uint64_t{kMax16}));
}

// Writes a form with whole-word stores: the caller guarantees 8 (32-bit) or 16 (64-bit) bytes
// of room. The zeros past the form land where the next form, or the untouched tail, goes.
inline std::int32_t put_whole_64(std::uint8_t* out, const Form& form) {
  store_le64(out, form.low);
  store_le64(out + 8, form.high);
  return form.length;
}
inline std::int32_t put_whole_32(std::uint8_t* out, const Form& form) {
  store_le64(out, form.low);
  return form.length;
}

// Writes exactly the form's bytes: for the last value, whose form may end the work buffer.
inline std::int32_t put_exact(std::uint8_t* out, const Form& form) {
  std::uint8_t bytes[16];
  store_le64(bytes, form.low);
  store_le64(bytes + 8, form.high);
  std::memcpy(out, bytes, static_cast<std::size_t>(form.length));
  return form.length;
}

#if LUMORA_X86_64

// Vector blocks from `at` (at.read is at least 1, so the value before it exists), while a whole
// block of values remains and all its differences lie in -127..127: such a block is one stream
// byte per value. They return the position after the blocks taken, stopping at the first block
// that does not fit. The work buffer has room: each value before has taken at least one byte.
//
// 32-bit differences: saturating them to 16 bits keeps every out-of-range one out of range, and
// d + 127 above 254 (unsigned 16-bit) marks a difference that needs a wider form.

// Plain SSE2, 16 values a block: every x86-64 processor runs it.
Position plain_blocks_32_sse2(const std::int32_t* values, std::int32_t count, std::uint8_t* stream,
                              Position at) {
  std::int32_t i = at.read, j = at.written;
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
    const __m128i d01 = _mm_packs_epi32(d[0], d[1]);
    const __m128i d23 = _mm_packs_epi32(d[2], d[3]);
    const __m128i over = _mm_or_si128(_mm_subs_epu16(_mm_add_epi16(d01, bias), span),
                                      _mm_subs_epu16(_mm_add_epi16(d23, bias), span));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stream + j), _mm_packs_epi16(d01, d23));
    i += kBlock;
    j += kBlock;
  }
  return {i, j};
}

// AVX2, 32 values a block, chosen at run time (cpu_features.hpp).
LUMORA_TARGET_AVX2 Position plain_blocks_32_avx2(const std::int32_t* values, std::int32_t count,
                                                 std::uint8_t* stream, Position at) {
  std::int32_t i = at.read, j = at.written;
  constexpr std::int32_t kWide = 2 * kBlock;
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(kMax8));
  const __m256i span = _mm256_set1_epi16(static_cast<short>(2 * kMax8));
  // The packs work within 128-bit lanes; this puts the 4-byte groups back in value order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  while (count - i >= kWide) {
    const std::int32_t* v = values + i;
    __m256i d[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 8 * k));
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 8 * k - 1));
      d[k] = _mm256_sub_epi32(now, before);
    }
    const __m256i d01 = _mm256_packs_epi32(d[0], d[1]);
    const __m256i d23 = _mm256_packs_epi32(d[2], d[3]);
    const __m256i over = _mm256_or_si256(_mm256_subs_epu16(_mm256_add_epi16(d01, bias), span),
                                         _mm256_subs_epu16(_mm256_add_epi16(d23, bias), span));
    if (!_mm256_testz_si256(over, over)) break;
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(d01, d23), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stream + j), bytes);
    i += kWide;
    j += kWide;
  }
  return {i, j};
}

Position plain_blocks_32(const std::int32_t* values, std::int32_t count, std::uint8_t* stream,
                         Position at, lumora::Kernel kernel) {
  if (kernel >= lumora::Kernel::avx2) at = plain_blocks_32_avx2(values, count, stream, at);
  // The SSE2 blocks take what remains of a run, or the half of a block the AVX2 one refused.
  return plain_blocks_32_sse2(values, count, stream, at);
}

// The low 32-bit halves of four 64-bit lanes, in order.
inline __m128i low_halves(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// SSE2 only: the 64-bit blocks gain nothing from AVX2's wider lanes.
Position plain_blocks_64(const std::int64_t* values, std::int32_t count, std::uint8_t* stream,
                         Position at, lumora::Kernel) {
  std::int32_t i = at.read, j = at.written;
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
  return {i, j};
}

#else  // no vector blocks on this target: the scalar loop does all the work

Position plain_blocks_32(const std::int32_t*, std::int32_t, std::uint8_t*, Position at,
                         lumora::Kernel) {
  return at;
}
Position plain_blocks_64(const std::int64_t*, std::int32_t, std::uint8_t*, Position at,
                         lumora::Kernel) {
  return at;
}

#endif

// One width of the codec: its value type, the form of a difference, the whole-word store and
// the vector blocks.
template <typename ValueType, Form (*kForm)(std::make_unsigned_t<ValueType>),
          std::int32_t (*kPutWhole)(std::uint8_t*, const Form&),
          Position (*kBlocks)(const ValueType*, std::int32_t, std::uint8_t*, Position,
                              lumora::Kernel)>
struct Codec {
  using Value = ValueType;
  static Form form(std::make_unsigned_t<Value> delta) { return kForm(delta); }
  static std::int32_t put_whole(std::uint8_t* out, const Form& f) { return kPutWhole(out, f); }
  static Position blocks(const Value* v, std::int32_t n, std::uint8_t* s, Position at,
                         lumora::Kernel kernel) {
    return kBlocks(v, n, s, at, kernel);
  }
};
using Codec64 = Codec<std::int64_t, form_64, put_whole_64, plain_blocks_64>;
using Codec32 = Codec<std::int32_t, form_32, put_whole_32, plain_blocks_32>;

template <typename Codec>
using Unsigned = std::make_unsigned_t<typename Codec::Value>;

template <typename Codec>
inline Unsigned<Codec> difference(typename Codec::Value now, typename Codec::Value before) {
  using U = Unsigned<Codec>;
  return static_cast<U>(static_cast<U>(now) - static_cast<U>(before));  // wraps in the width
}

// The values need not be aligned (NumPy hands out unaligned contiguous arrays): every scalar
// read goes through memcpy.
template <typename Value>
inline Value value_at(const Value* values, std::int32_t index) {
  return lumora::load_unaligned(values, index);
}

// Values read..end - 1 one at a time with whole-word stores; `end` is before the last value.
template <typename Codec>
Position scalar_run(const typename Codec::Value* values, std::int32_t end, std::uint8_t* stream,
                    Position at) {
  std::int32_t j = at.written;
  typename Codec::Value last = at.read > 0 ? value_at(values, at.read - 1) : 0;
  for (std::int32_t i = at.read; i < end; ++i) {
    const typename Codec::Value now = value_at(values, i);
    j += Codec::put_whole(stream + j, Codec::form(difference<Codec>(now, last)));
    last = now;
  }
  return {end, j};
}

template <typename Codec>
std::int32_t encode(const typename Codec::Value* values, std::int32_t count, std::uint8_t* stream,
                    lumora::Kernel kernel) {
  // The processor runs SSE2 whenever it runs any vector kernel; below it, no blocks.
  const lumora::Kernel runnable = lumora::runnable_kernel(kernel);
  const bool use_blocks = runnable >= lumora::Kernel::sse2;
  Position at{0, 0};
  // A value before the last is followed by at least one more value's worst case (7 or 15
  // bytes), enough room for its whole-word stores (8 or 16 bytes).
  const std::int32_t whole_end = count - 1;
  if (!use_blocks) {
    at = scalar_run<Codec>(values, std::max(whole_end, 0), stream, at);
  } else {
    while (at.read < whole_end) {
      if (at.read > 0) at = Codec::blocks(values, count, stream, at, runnable);
      // Between block runs the scalar loop takes one block's worth of values.
      if (at.read < whole_end) {
        at = scalar_run<Codec>(values, std::min(whole_end, at.read + kBlock), stream, at);
      }
    }
  }
  if (at.read < count) {
    const typename Codec::Value last = at.read > 0 ? value_at(values, at.read - 1) : 0;
    const Form form = Codec::form(difference<Codec>(value_at(values, at.read), last));
    at.written += put_exact(stream + at.written, form);
  }
  return at.written;
}

std::int32_t bound(std::int32_t count, std::int32_t bytes_per_value) {
  if (count < 0 || count > INT32_MAX / bytes_per_value) return -1;
  return count * bytes_per_value;
}

}  // namespace

std::int32_t byte_offset_bound_64(std::int32_t count) { return bound(count, kForm15); }
std::int32_t byte_offset_bound_32(std::int32_t count) { return bound(count, kForm7); }

std::int32_t encode_byte_offset_64(const std::int64_t* values, std::int32_t count,
                                   std::uint8_t* stream, lumora::Kernel kernel) {
  return encode<Codec64>(values, count, stream, kernel);
}

std::int32_t encode_byte_offset_32(const std::int32_t* values, std::int32_t count,
                                   std::uint8_t* stream, lumora::Kernel kernel) {
  return encode<Codec32>(values, count, stream, kernel);
}

}  // namespace quenta
