// The version-1 packer: difference blocks, chunk choice, bit writing, the file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ext/common/cpu_features.hpp"

#if LUMORA_X86_64
#include <immintrin.h>
#endif

#include "ext/zarvex/bit_io.hpp"
#include "ext/zarvex/pck_encode.hpp"
#include "ext/zarvex/pck_format.hpp"
#include "ext/zarvex/pck_pack_steps.hpp"

#if defined(__GNUC__) || defined(__clang__)
#define PCK_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PCK_ALWAYS_INLINE inline
#endif

namespace zarvex {

namespace {

// The size class of a difference: the exponent byte of its value as a float, exact since
// every difference is below 2^24 in magnitude. It is 0 for 0 and 126 + b for a magnitude of
// b significant bits, so it grows with the magnitude and the class of the widest of a run
// is the widest class in it. Computed without branches, so a loop over a block vectorizes.
inline std::uint8_t size_class(std::int32_t d) {
  const float value = static_cast<float>(d);
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return static_cast<std::uint8_t>(bits >> 23);
}

// Width of a run whose widest difference has this size class: 0 -> 0, 1..7 -> 4, 8..15 -> 5,
// 16..31 -> 6, 32..63 -> 7, 64..127 -> 8, 128..32767 -> 16, more -> 32.
struct WidthOfClass {
  constexpr WidthOfClass() : width() {
    for (int c = 127; c < 256; ++c) {
      const int bits = c - 126;
      width[c] = bits < 18 ? kPckWidthForMagnitudeBits[bits] : 32;
    }
  }
  std::uint8_t width[256];
};
inline constexpr WidthOfClass kWidthOfClass{};

// A chunk holds 2^j differences, j = 0 .. 7.
constexpr int kLevels = 7;
// Entries after a block's last difference that the chunk choice may read (and then ignore).
constexpr int kLevelPadding = kPckLargestChunkV1;

// The widths of one block as a table of running maxima: level j, entry k is the width of the
// 2^j differences from k on (entries past the block's end count as 0). The width of a run
// of 2^j differences is then one lookup.
class WidthLevels {
 public:
  explicit WidthLevels(std::uint8_t* storage, int stride) : storage_(storage), stride_(stride) {}

  const std::uint8_t* level(int j) const {
    return storage_ + static_cast<std::ptrdiff_t>(j) * stride_;
  }
  unsigned width(int j, int k) const { return level(j)[k]; }

  // Level 0: first the size classes of the block's differences, then their widths.
  std::uint8_t* classes() { return storage_; }

  // The higher levels, from the `count` widths of level 0.
  PCK_ALWAYS_INLINE void build(int count) {
    std::memset(storage_ + count, 0, kLevelPadding);
    for (int j = 1; j < kLevels; ++j) {
      const std::uint8_t* below = level(j - 1);
      std::uint8_t* here = storage_ + static_cast<std::ptrdiff_t>(j) * stride_;
      const int half = 1 << (j - 1);
      for (int k = 0; k < count; ++k) here[k] = std::max(below[k], below[k + half]);
      std::memset(here + count, 0, kLevelPadding);
    }
  }

 private:
  std::uint8_t* storage_;
  int stride_;
};

// How many differences the next chunk takes, starting at `cur`, and their width. The chunk
// of n = 2^j doubles while at least 2n + 2 differences remain and the doubled chunk costs
// less than two chunks (6 header bits): with costs n * w1 and n * w2 the doubled one costs
// 2n * max(w1, w2), which is less exactly when n * |w1 - w2| < 6. The width after each
// doubling is the widest of the run, so every test reads the table directly.
inline int choose_chunk(const WidthLevels& widths, int cur, int last, unsigned& width) {
  const int left = last - cur;
  int j = 0;
  for (; j < kLevels; ++j) {
    const int n = 1 << j;
    if (left <= 2 * n) break;
    const int a = static_cast<int>(widths.width(j, cur));
    const int b = static_cast<int>(widths.width(j, cur + n));
    if (n * std::abs(a - b) >= 6) break;
  }
  width = j < kLevels
              ? widths.width(j, cur)
              : std::max(widths.width(kLevels - 1, cur), widths.width(kLevels - 1, cur + 64));
  return 1 << j;
}

// The low kWidth bits of `count` differences side by side, the first lowest.
template <unsigned kWidth, int kCount>
PCK_ALWAYS_INLINE std::uint64_t gather(const std::int32_t* d) {
  constexpr std::uint32_t kMask = pck_low_mask(kWidth);
  std::uint64_t field = 0;
  for (int t = 0; t < kCount; ++t)
    field |= std::uint64_t{static_cast<std::uint32_t>(d[t]) & kMask} << (t * kWidth);
  return field;
}

// One chunk of n differences at a width known at compile time: the 6-bit header, then the
// values gathered into fields of up to 56 bits so that the writer takes several at once; the
// header shares the first field where both fit.
template <unsigned kWidth>
inline void put_values(PckBitWriter& writer, std::uint32_t header, const std::int32_t* d, int n) {
  constexpr unsigned kHeaderBits = PckFormatV1::kHeaderBits;
  constexpr int kGroup = kWidth <= 7 ? 8 : kWidth == 8 ? 4 : kWidth == 16 ? 2 : 1;
  constexpr unsigned kGroupBits = kGroup * kWidth;
  static_assert(kGroupBits <= PckBitWriter::kMaxFieldBits, "a group must fit one field");
  constexpr bool kHeaderShares = kHeaderBits + kGroupBits <= PckBitWriter::kMaxFieldBits;
  if (n < kGroup) {  // n = 1, 2 or 4 below a group of 8: at most 6 + 28 bits
    std::uint64_t field = n == 1   ? gather<kWidth, 1>(d)
                          : n == 2 ? gather<kWidth, 2>(d)
                                   : gather<kWidth, 4>(d);
    writer.put_field(header | field << kHeaderBits,
                     kHeaderBits + static_cast<unsigned>(n) * kWidth);
    return;
  }
  int k = 0;
  if (kHeaderShares) {
    writer.put_field(header | gather<kWidth, kGroup>(d) << kHeaderBits, kHeaderBits + kGroupBits);
    k = kGroup;
  } else {
    writer.put_field(header, kHeaderBits);
  }
  for (; k < n; k += kGroup) writer.put_field(gather<kWidth, kGroup>(d + k), kGroupBits);
}

// Header and values of one chunk; room must have been reserved.
inline void put_chunk(PckBitWriter& writer, const std::int32_t* d, int n, unsigned width) {
  const unsigned count_code = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(n)));
  const std::uint32_t header = count_code | pck_width_code_v1(width) << PckFormatV1::kCountBits;
  switch (width) {
    case 0: writer.put_field(header, PckFormatV1::kHeaderBits); break;
    case 4: put_values<4>(writer, header, d, n); break;
    case 5: put_values<5>(writer, header, d, n); break;
    case 6: put_values<6>(writer, header, d, n); break;
    case 7: put_values<7>(writer, header, d, n); break;
    case 8: put_values<8>(writer, header, d, n); break;
    case 16: put_values<16>(writer, header, d, n); break;
    default: put_values<32>(writer, header, d, n); break;
  }
}

// The most bits one chunk takes: header and 128 fields of 32 bits.
constexpr std::size_t kLargestChunkBits = PckFormatV1::kHeaderBits + kPckLargestChunkV1 * 32;

}  // namespace

namespace {

// The differences of one block into `differences` and, with kClasses, their size classes into
// `classes`, in one pass; returns their number.
template <bool kClasses>
PCK_ALWAYS_INLINE int block_differences(const std::uint16_t* pixels, std::int32_t dim1,
                                        std::int32_t dim2, std::int32_t first,
                                        std::int32_t* differences, std::uint8_t* classes) {
  const std::int64_t total = static_cast<std::int64_t>(dim1) * dim2;
  const std::int32_t end = static_cast<std::int32_t>(
      std::min<std::int64_t>(total, std::int64_t{first} + kPckBlockLength));
  std::int32_t i = first;
  // Pixels 0 .. dim1 predict from their left neighbour (pixel 0 from 0).
  for (; i < end && i <= dim1; ++i) {
    const std::int32_t d = pck_signed(pixels[i]) - (i > 0 ? pck_signed(pixels[i - 1]) : 0);
    differences[i - first] = d;
    if (kClasses) classes[i - first] = size_class(d);
  }
  // The rest from four neighbours; for one-pixel-wide images the upper-right one is the pixel
  // itself.
  const std::uint16_t* p = pixels + i;
  std::int32_t* out = differences + (i - first);
  std::uint8_t* out_classes = classes + (i - first);
  const std::int32_t rest = end - i;
  for (std::int32_t k = 0; k < rest; ++k) {
    const std::int32_t sum = pck_neighbour_sum(pck_signed(p[k - dim1 - 1]), pck_signed(p[k - dim1]),
                                               pck_signed(p[k - dim1 + 1]), pck_signed(p[k - 1]));
    const std::int32_t d = pck_signed(p[k]) - PckFormatV1::prediction(sum);
    out[k] = d;
    if (kClasses) out_classes[k] = size_class(d);
  }
  return end - first;
}

// Differences and width table of the block that starts at `first`; returns the number of
// differences. Compiled once plainly and once for AVX2, where the compiler turns the same
// loops into wider vector code and a byte shuffle turns classes into widths.
template <typename ClassesToWidths>
PCK_ALWAYS_INLINE int prepare_block(const std::uint16_t* pixels, std::int32_t dim1,
                                    std::int32_t dim2, std::int32_t first,
                                    std::int32_t* differences, WidthLevels& widths,
                                    ClassesToWidths classes_to_widths) {
  const int count =
      block_differences<true>(pixels, dim1, dim2, first, differences, widths.classes());
  classes_to_widths(widths.classes(), count);
  widths.build(count);
  return count;
}

int prepare_block_scalar(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                         std::int32_t first, std::int32_t* differences, WidthLevels& widths) {
  return prepare_block(pixels, dim1, dim2, first, differences, widths,
                       [](std::uint8_t* c, int count) {
                         for (int k = 0; k < count; ++k) c[k] = kWidthOfClass.width[c[k]];
                       });
}

#if LUMORA_X86_64
// Classes to widths, 32 at a time: r = class - 126 (0 for a zero difference) is 0 .. 17; a
// byte shuffle looks up r = 0 .. 15, and r of 16 or 17 (beyond 32767) gives 32.
LUMORA_TARGET_AVX2 void classes_to_widths_avx2(std::uint8_t* c, int count) {
  const __m256i table = _mm256_setr_epi8(0, 4, 4, 4, 5, 6, 7, 8, 16, 16, 16, 16, 16, 16, 16, 16, 0,
                                         4, 4, 4, 5, 6, 7, 8, 16, 16, 16, 16, 16, 16, 16, 16);
  const __m256i offset = _mm256_set1_epi8(126), fifteen = _mm256_set1_epi8(15),
                wide = _mm256_set1_epi8(32);
  int k = 0;
  for (; k + 32 <= count; k += 32) {
    const __m256i r =
        _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k)), offset);
    const __m256i w = _mm256_shuffle_epi8(table, _mm256_min_epu8(r, fifteen));
    const __m256i beyond = _mm256_and_si256(_mm256_cmpgt_epi8(r, fifteen), wide);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + k), _mm256_max_epu8(w, beyond));
  }
  for (; k < count; ++k) c[k] = kWidthOfClass.width[c[k]];
}

LUMORA_TARGET_AVX2 int prepare_block_avx2(const std::uint16_t* pixels, std::int32_t dim1,
                                          std::int32_t dim2, std::int32_t first,
                                          std::int32_t* differences, WidthLevels& widths) {
  return prepare_block(pixels, dim1, dim2, first, differences, widths, classes_to_widths_avx2);
}
#else
int prepare_block_avx2(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                       std::int32_t first, std::int32_t* differences, WidthLevels& widths) {
  return prepare_block_scalar(pixels, dim1, dim2, first, differences, widths);
}
#endif

}  // namespace

int pck_block_differences(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                          std::int32_t first, std::int32_t* differences) {
  return block_differences<false>(pixels, dim1, dim2, first, differences, nullptr);
}

int pck_bits_needed(const std::int32_t* differences, int count) {
  std::uint8_t widest = 0;
  for (int k = 0; k < count; ++k) widest = std::max(widest, size_class(differences[k]));
  return kWidthOfClass.width[widest] * count;
}

void pck_put_bits(PckBitWriter& writer, const std::int32_t* values, int count, int width) {
  const unsigned w = static_cast<unsigned>(width);
  for (int k = 0; k < count; ++k) {
    writer.reserve(w);
    writer.put(static_cast<std::uint32_t>(values[k]), w);
  }
}

namespace {

PckPackResult pack_to_sink(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                           PckByteSink& sink, lumora::Kernel kernel) {
  char header[64];
  const int header_length = std::snprintf(header, sizeof header, kPckHeaderLineV1, dim1, dim2);
  if (header_length < 0 || header_length >= static_cast<int>(sizeof header))
    return {PckPackStatus::write_failed, 0};
  // The writer with its byte buffer, the differences of one block and their width table live
  // on the heap (the call may run on a thread with a small stack), sized for the image when
  // it is small.
  const std::int64_t total = dim1 > 0 && dim2 > 0 ? static_cast<std::int64_t>(dim1) * dim2 : 0;
  const int block = static_cast<int>(std::min<std::int64_t>(total, kPckBlockLength));
  const int stride = block + kLevelPadding;
  // Up to 1 MiB of bytes gather before each write, less when the whole stream is smaller.
  const std::int64_t largest_stream =
      header_length + (total * (32 + PckFormatV1::kHeaderBits) + 7) / 8 + 64;
  const auto capacity =
      static_cast<std::size_t>(std::min<std::int64_t>(largest_stream, std::int64_t{1} << 20));
  const std::unique_ptr<PckBitWriter> writer(new (std::nothrow) PckBitWriter(sink, capacity));
  const std::unique_ptr<std::int32_t[]> differences(
      new (std::nothrow) std::int32_t[static_cast<std::size_t>(block)]);
  const std::unique_ptr<std::uint8_t[]> table(
      new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride) * kLevels]);
  if (!writer || !writer->ok() || !differences || !table) return {PckPackStatus::out_of_memory, 0};
  writer->put_bytes(header, static_cast<std::size_t>(header_length));
  WidthLevels widths(table.get(), stride);
  const bool simd = lumora::runnable_kernel(kernel) >= lumora::Kernel::avx2;
  const auto prepare = simd ? prepare_block_avx2 : prepare_block_scalar;
  for (std::int64_t first = 0; first < total; first += kPckBlockLength) {
    const std::int32_t* d = differences.get();
    const int count =
        prepare(pixels, dim1, dim2, static_cast<std::int32_t>(first), differences.get(), widths);
    const int last = count - 1;
    for (int cur = 0; cur <= last;) {
      unsigned width = 0;
      const int n = choose_chunk(widths, cur, last, width);
      writer->reserve(kLargestChunkBits);
      put_chunk(*writer, d + cur, n, width);
      cur += n;
    }
  }
  const bool finished = writer->finish();
  return {finished ? PckPackStatus::ok : PckPackStatus::write_failed,
          finished ? 0 : writer->error_number(), writer->bytes_written()};
}

}  // namespace

PckPackResult pck_pack_to_stream(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                                 std::FILE* file, lumora::Kernel kernel) {
  PckStreamSink sink(file);
  return pack_to_sink(pixels, dim1, dim2, sink, kernel);
}

PckPackResult pck_pack_to_file(const std::uint16_t* pixels, std::int32_t dim1, std::int32_t dim2,
                               const PckPathChar* path, const PckExpectedFile& expected,
                               lumora::Kernel kernel) {
  PckOutputFile file;
  switch (file.open(path, expected)) {
    case PckOpenStatus::ok: break;
    case PckOpenStatus::cannot_open: return {PckPackStatus::cannot_open, file.error_number()};
    case PckOpenStatus::not_the_file: return {PckPackStatus::not_the_file, 0};
  }
  PckPackResult result = pack_to_sink(pixels, dim1, dim2, file, kernel);
  if (!file.close() && result.status == PckPackStatus::ok) {
    result = {PckPackStatus::write_failed, file.error_number(), result.bytes_written};
  }
  return result;
}

}  // namespace zarvex
