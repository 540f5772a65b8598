// The version-1 packer: difference blocks, chunk choice, bit writing, the file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bit_io.hpp"
#include "pck_codec.hpp"
#include "pck_format.hpp"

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

// The size classes of one block as a table of running maxima: level j, entry k is the class
// of the widest of the 2^j differences from k on (entries past the block's end count as 0).
// The width of a run of 2^j differences is then two lookups.
class WidthLevels {
 public:
  explicit WidthLevels(std::uint8_t* storage, int stride) : storage_(storage), stride_(stride) {}

  const std::uint8_t* level(int j) const { return storage_ + static_cast<std::ptrdiff_t>(j) * stride_; }
  unsigned width(int j, int k) const { return kWidthOfClass.width[level(j)[k]]; }

  void build(const std::int32_t* differences, int count) {
    std::uint8_t* first = storage_;
    for (int k = 0; k < count; ++k) first[k] = size_class(differences[k]);
    std::memset(first + count, 0, kLevelPadding);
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
  width = j < kLevels ? widths.width(j, cur)
                      : std::max(widths.width(kLevels - 1, cur), widths.width(kLevels - 1, cur + 64));
  return 1 << j;
}

// The n differences of one chunk at a width known at compile time, gathered into fields of
// at most 56 bits so that the writer takes several values at once.
template <unsigned kWidth>
inline void put_values(PckBitWriter& writer, const std::int32_t* d, int n) {
  constexpr std::uint32_t kMask = pck_low_mask(kWidth);
  constexpr int kGroup = kWidth <= 7 ? 8 : kWidth == 8 ? 4 : kWidth == 16 ? 2 : 1;
  static_assert(kGroup * kWidth <= PckBitWriter::kMaxFieldBits, "a group must fit one field");
  if (n < kGroup) {  // n = 1, 2 or 4: at most 28 bits
    std::uint64_t field = 0;
    for (int t = 0; t < n; ++t) {
      field |= std::uint64_t{static_cast<std::uint32_t>(d[t]) & kMask} << (t * kWidth);
    }
    writer.put_field(field, static_cast<unsigned>(n) * kWidth);
    return;
  }
  for (int k = 0; k < n; k += kGroup) {
    std::uint64_t field = 0;
    for (int t = 0; t < kGroup; ++t) {
      field |= std::uint64_t{static_cast<std::uint32_t>(d[k + t]) & kMask} << (t * kWidth);
    }
    writer.put_field(field, kGroup * kWidth);
  }
}

// Header and values of one chunk; room must have been reserved.
inline void put_chunk(PckBitWriter& writer, const std::int32_t* d, int n, unsigned width) {
  const unsigned count_code = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(n)));
  writer.put_field(count_code | pck_width_code_v1(width) << PckFormatV1::kCountBits,
                   PckFormatV1::kHeaderBits);
  switch (width) {
    case 0: break;
    case 4: put_values<4>(writer, d, n); break;
    case 5: put_values<5>(writer, d, n); break;
    case 6: put_values<6>(writer, d, n); break;
    case 7: put_values<7>(writer, d, n); break;
    case 8: put_values<8>(writer, d, n); break;
    case 16: put_values<16>(writer, d, n); break;
    default: put_values<32>(writer, d, n); break;
  }
}

// The most bits one chunk takes: header and 128 fields of 32 bits.
constexpr std::size_t kLargestChunkBits = PckFormatV1::kHeaderBits + kPckLargestChunkV1 * 32;

}  // namespace

int pck_block_differences(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                          std::int32_t first, std::int32_t* differences) {
  const std::int64_t total = static_cast<std::int64_t>(X) * Y;
  const std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::int64_t{first} + kPckBlockLength));
  std::int32_t i = first;
  std::int32_t* d = differences;
  // Pixels 0 .. X predict from their left neighbour (pixel 0 from 0).
  for (; i < end && i <= X; ++i) {
    *d++ = pck_signed(pixels[i]) - (i > 0 ? pck_signed(pixels[i - 1]) : 0);
  }
  // The rest from four neighbours; for one-pixel-wide images the upper-right one is the pixel itself.
  for (; i < end; ++i) {
    const std::int32_t sum = pck_neighbour_sum(pck_signed(pixels[i - X - 1]), pck_signed(pixels[i - X]),
                                               pck_signed(pixels[i - X + 1]), pck_signed(pixels[i - 1]));
    *d++ = pck_signed(pixels[i]) - PckFormatV1::prediction(sum);
  }
  return end - first;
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

void pck_emit_chunk(PckBitWriter& writer, const std::int32_t* differences, int count, int width) {
  writer.reserve(kLargestChunkBits);
  put_chunk(writer, differences, count, static_cast<unsigned>(width));
}

PckPackStatus pck_pack_to_stream(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                                 std::FILE* file) {
  char header[64];
  const int header_length = std::snprintf(header, sizeof header, kPckHeaderLineV1, X, Y);
  if (header_length < 0 || header_length >= static_cast<int>(sizeof header)) return PckPackStatus::write_failed;
  // The writer with its byte buffer, the differences of one block and their width table live
  // on the heap (the call may run on a thread with a small stack), sized for the image when
  // it is smaller than a block.
  const std::int64_t total = X > 0 && Y > 0 ? static_cast<std::int64_t>(X) * Y : 0;
  const int block = static_cast<int>(std::min<std::int64_t>(total, kPckBlockLength));
  const int stride = block + kLevelPadding;
  const std::unique_ptr<PckBitWriter> writer(new (std::nothrow) PckBitWriter(file));
  const std::unique_ptr<std::int32_t[]> differences(new (std::nothrow) std::int32_t[static_cast<std::size_t>(block)]);
  const std::unique_ptr<std::uint8_t[]> table(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride) * kLevels]);
  if (!writer || !differences || !table) return PckPackStatus::out_of_memory;
  writer->put_bytes(header, static_cast<std::size_t>(header_length));
  WidthLevels widths(table.get(), stride);
  for (std::int64_t first = 0; first < total; first += kPckBlockLength) {
    const std::int32_t* d = differences.get();
    const int count = pck_block_differences(pixels, X, Y, static_cast<std::int32_t>(first), differences.get());
    widths.build(d, count);
    const int last = count - 1;
    for (int cur = 0; cur <= last;) {
      unsigned width = 0;
      const int n = choose_chunk(widths, cur, last, width);
      writer->reserve(kLargestChunkBits);
      put_chunk(*writer, d + cur, n, width);
      cur += n;
    }
  }
  return writer->finish() ? PckPackStatus::ok : PckPackStatus::write_failed;
}

PckPackStatus pck_pack_to_file(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                               const char* path) {
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return PckPackStatus::cannot_open;
  PckPackStatus status = pck_pack_to_stream(pixels, X, Y, file);
  if (std::fclose(file) != 0 && status == PckPackStatus::ok) status = PckPackStatus::write_failed;
  return status;
}

}  // namespace zarvex
