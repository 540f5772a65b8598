/*
 * Checks the byte-offset encoders against fixed byte sequences, their size bounds and the matching
 * decoders. The encode helper sizes its buffer from the bound function and checks the memory
 * behind the stream on each call, so every test that encodes also tests for stray writes. The
 * fixed tables pin the exact bytes at the edges of each form. The random test takes the scalar
 * kernel's output as the reference, compares the other kernels with it and decodes it back to the
 * input.
 */
#include "ext/quenta/byte_offset_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "ext/quenta/byte_offset_decode.hpp"

namespace {

using lumora::Kernel;
using Bytes = std::vector<std::uint8_t>;

using lumora::kKernels;
// Not zero, so that even a stray zero written into the guard area shows up against it.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 32;

// Encodes into a zero-filled buffer of exactly the bound, followed by guard bytes; checks that
// the guards and the bytes after the stream are untouched, and returns the stream.
template <typename Value>
Bytes encode(const std::vector<Value>& values, Kernel kernel) {
  const auto count = static_cast<std::int32_t>(values.size());
  // The element size picks the bound function, and the same test below picks the encoder; the two
  // must agree or the buffer has the wrong size.
  const std::int32_t bound = sizeof(Value) == 8 ? quenta::byte_offset_bound_64(count)
                                                : quenta::byte_offset_bound_32(count);
  EXPECT_GE(bound, 0);
  Bytes buffer(static_cast<std::size_t>(bound) + kGuardBytes, 0);
  std::fill(buffer.begin() + bound, buffer.end(), kGuard);
  std::int32_t length;
  if constexpr (sizeof(Value) == 8) {
    length = quenta::encode_byte_offset_64(values.data(), count, buffer.data(), kernel);
  } else {
    length = quenta::encode_byte_offset_32(values.data(), count, buffer.data(), kernel);
  }
  EXPECT_LE(length, bound);
  // The buffer began as zeros, so a nonzero byte here means a kernel stored beyond the length it
  // returned, even though it stayed within the bound.
  for (std::size_t k = static_cast<std::size_t>(length); k < static_cast<std::size_t>(bound); ++k) {
    EXPECT_EQ(buffer[k], 0) << "byte " << k << " after the stream";
  }
  for (std::size_t k = static_cast<std::size_t>(bound); k < buffer.size(); ++k) {
    EXPECT_EQ(buffer[k], kGuard) << "write past the work buffer at " << k;
  }
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

template <typename Value>
std::vector<Value> decode(const Bytes& stream, std::size_t count) {
  // Room for one value more than expected, so a stream that decodes to too many values gives a
  // longer vector and fails the comparison instead of being cut to the right size.
  std::vector<Value> out(count + 1);
  const auto length = static_cast<std::int32_t>(stream.size());
  std::int32_t n;
  if constexpr (sizeof(Value) == 8) {
    n = quenta::decode_byte_offset_64(stream.data(), length, out.data(),
                                      static_cast<std::int32_t>(out.size()));
  } else {
    n = quenta::decode_byte_offset_32(stream.data(), length, out.data(),
                                      static_cast<std::int32_t>(out.size()));
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A difference and the exact bytes it must be encoded to.
struct TableRow {
  std::int64_t difference;
  Bytes bytes;
};

const std::vector<TableRow>& difference_table() {
  // The rows sit on both sides of each change of form: one byte up to 127 either way, three up to
  // 32767, seven up to 2147483647, fifteen beyond. The values -128, -32768 and -2147483648 would
  // fit their narrower field, but its pattern is the escape, so they move to the next form.
  static const std::vector<TableRow> rows = {
      {127, {0x7F}},
      {-127, {0x81}},
      {128, {0x80, 0x80, 0x00}},
      {-128, {0x80, 0x80, 0xFF}},
      {32767, {0x80, 0xFF, 0x7F}},
      {-32767, {0x80, 0x01, 0x80}},
      {32768, {0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x00}},
      {-32768, {0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF}},
      {2147483647, {0x80, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F}},
      {-2147483647, {0x80, 0x00, 0x80, 0x01, 0x00, 0x00, 0x80}},
      {2147483648,
       {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {-2147483648,
       {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<std::int64_t>::min(),
       {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
  };
  return rows;
}

TEST(ByteOffsetEncode, DifferenceTable) {
  for (Kernel kernel : kKernels) {
    for (const TableRow& row : difference_table()) {
      // The first value is encoded as its difference from 0, so a stream of one value holds just
      // the row's bytes.
      EXPECT_EQ(encode(std::vector<std::int64_t>{row.difference}, kernel), row.bytes)
          << row.difference;
      // The same difference after a run of small ones, inside and at the end of a stream.
      std::vector<std::int64_t> values(40, 3);
      // The forty 3s encode as 03 and then 39 zero differences, one byte each, so the row's form
      // starts at offset 40. The second copy adds a final zero byte, which is why the comparison
      // leaves out the last byte.
      values.push_back(3 + row.difference);
      values.push_back(3 + row.difference);
      const Bytes stream = encode(values, kernel);
      EXPECT_EQ(Bytes(stream.begin() + 40, stream.end() - 1), row.bytes) << row.difference;
      EXPECT_EQ(decode<std::int64_t>(stream, values.size()), values);
      // -2^31 is left out although it fits in 32 bits: the 32-bit encoder writes it in seven
      // bytes, not in the fifteen of the table.
      if (row.difference > std::numeric_limits<std::int32_t>::min() &&
          row.difference <= std::numeric_limits<std::int32_t>::max()) {
        const std::int32_t d32 = static_cast<std::int32_t>(row.difference);
        EXPECT_EQ(encode(std::vector<std::int32_t>{d32}, kernel), row.bytes) << row.difference;
      }
    }
  }
}

TEST(ByteOffsetEncode, ThirtyTwoBitDifferencesWrap) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  for (Kernel kernel : kKernels) {
    // kMin - kMax is -4294967295, which is 1 modulo 2^32, so the second value takes the single
    // byte 01.
    EXPECT_EQ(encode(std::vector<std::int32_t>{kMax, kMin}, kernel),
              (Bytes{0x80, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}));
    EXPECT_EQ(encode(std::vector<std::int32_t>{0, kMin}, kernel),
              (Bytes{0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}));
    // The same two values in 64 bits do not wrap: the difference -4294967295 needs the
    // fifteen-byte form, with the field 01 00 00 00 FF FF FF FF.
    EXPECT_EQ(encode(std::vector<std::int64_t>{kMax, kMin}, kernel),
              (Bytes{0x80, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 0x00, 0x80, 0x00,
                     0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
}

TEST(ByteOffsetEncode, Bounds) {
  EXPECT_EQ(quenta::byte_offset_bound_64(0), 0);
  // At 15 bytes a value this is the largest count whose bound fits in an int32; one value more
  // passes 2147483647 and must give -1.
  EXPECT_EQ(quenta::byte_offset_bound_64(143165576), 2147483640);
  EXPECT_EQ(quenta::byte_offset_bound_64(143165577), -1);
  // The same limit at 7 bytes a value: 7 * 306783378 is 2147483646.
  EXPECT_EQ(quenta::byte_offset_bound_32(306783378), 2147483646);
  EXPECT_EQ(quenta::byte_offset_bound_32(306783379), -1);
  EXPECT_EQ(quenta::byte_offset_bound_32(std::numeric_limits<std::int32_t>::max()), -1);
  EXPECT_EQ(quenta::byte_offset_bound_64(-1), -1);
}

TEST(ByteOffsetEncode, WorstCaseFillsTheBoundExactly) {
  // Alternating far-apart values: every difference takes the widest form (the 32-bit one wraps
  // to -2^31), so the stream is exactly the bound.
  for (Kernel kernel : kKernels) {
    for (std::size_t n : {1u, 2u, 17u, 64u}) {
      std::vector<std::int64_t> v64(n);
      std::vector<std::int32_t> v32(n);
      for (std::size_t k = 0; k < n; ++k) {
        v64[k] = k % 2 ? 0 : std::int64_t{1} << 40;
        // The first difference, from 0 to -2^30, already needs the seven-byte form, so the count
        // of 7 * n holds from the first value on.
        v32[k] = k % 2 ? 1 << 30 : -(1 << 30);
      }
      EXPECT_EQ(encode(v64, kernel).size(), 15 * n);
      EXPECT_EQ(encode(v32, kernel).size(), 7 * n);
      EXPECT_EQ(decode<std::int64_t>(encode(v64, kernel), n), v64);
      EXPECT_EQ(decode<std::int32_t>(encode(v32, kernel), n), v32);
    }
  }
}

// Streams with runs of one-byte differences of every length, broken by wider forms, so block
// edges fall everywhere; every kernel must write the scalar one's bytes and the decoders read
// them back.
TEST(ByteOffsetEncode, KernelsAgreeAndRoundTrip) {
  std::mt19937_64 random(42);
  // Each scale limits the size of a step; they lie on and just past the limits of the narrower
  // forms, with larger ones for the 64-bit form.
  const std::int64_t scales[] = {1, 127, 128, 32767, 32768, 1LL << 31, 1LL << 40, 1LL << 62};
  for (int trial = 0; trial < 400; ++trial) {
    // The first 300 trials stay under 80 values, and may be empty, to vary how a stream ends; the
    // last 100 run up to 4999 values.
    const std::size_t n = random() % (trial < 300 ? 80 : 5000);
    std::vector<std::int64_t> v64(n);
    std::int64_t current = static_cast<std::int64_t>(random());
    for (std::size_t k = 0; k < n; ++k) {
      const bool wide = random() % 23 == 0;
      const std::int64_t scale = wide ? scales[random() % 8] : 127;
      // Subtracting the scale below turns 0..2*scale into -scale..scale; with scale 127 that is
      // exactly the one-byte range.
      const std::uint64_t step = random() % (2 * static_cast<std::uint64_t>(scale) + 1);
      // The sum is taken unsigned because it may pass the end of the 64-bit range, and signed
      // overflow would be undefined.
      current = static_cast<std::int64_t>(static_cast<std::uint64_t>(current) + step -
                                          static_cast<std::uint64_t>(scale));
      v64[k] = current;
    }
    // Each value keeps its low 32 bits, so the one-byte steps stay one-byte steps while the wide
    // ones may wrap.
    std::vector<std::int32_t> v32(v64.begin(), v64.end());
    const Bytes scalar64 = encode(v64, Kernel::scalar);
    const Bytes scalar32 = encode(v32, Kernel::scalar);
    for (const Kernel kernel : kKernels) {
      ASSERT_EQ(encode(v64, kernel), scalar64) << "trial " << trial << lumora::kernel_name(kernel);
      ASSERT_EQ(encode(v32, kernel), scalar32) << "trial " << trial << lumora::kernel_name(kernel);
    }
    // Decoding the scalar stream is enough, since the loop above has already stopped the test if
    // another kernel's bytes differ.
    ASSERT_EQ(decode<std::int64_t>(scalar64, n), v64) << "trial " << trial;
    ASSERT_EQ(decode<std::int32_t>(scalar32, n), v32) << "trial " << trial;
  }
}

TEST(ByteOffsetEncode, EmptyInput) {
  for (Kernel kernel : kKernels) {
    // The bound is 0 here, so the buffer is all guard bytes and a single write would be caught.
    EXPECT_TRUE(encode(std::vector<std::int64_t>{}, kernel).empty());
    EXPECT_TRUE(encode(std::vector<std::int32_t>{}, kernel).empty());
  }
}

}  // namespace
