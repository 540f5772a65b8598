// The byte-offset decoders, each case run through every kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ext/quenta/byte_offset_decode.hpp"
#include "tests/cpp/support/kernel_params.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoder of each output width.
std::int32_t decode_into(const Bytes& s, std::int64_t* out, std::int32_t capacity,
                         lumora::Kernel kernel) {
  return quenta::decode_byte_offset_64(s.data(), static_cast<std::int32_t>(s.size()), out, capacity,
                                       kernel);
}
std::int32_t decode_into(const Bytes& s, std::int32_t* out, std::int32_t capacity,
                         lumora::Kernel kernel) {
  return quenta::decode_byte_offset_32(s.data(), static_cast<std::int32_t>(s.size()), out, capacity,
                                       kernel);
}

class Decode : public ::testing::TestWithParam<lumora::Kernel> {
 protected:
  // At most `capacity` values, with a guard slot after them that must stay untouched.
  template <typename Value>
  std::vector<Value> run(const Bytes& s, std::int32_t capacity) {
    // One element more than the capacity is allocated, so out[capacity] exists even at capacity 0,
    // and a decoder that runs one value too far overwrites the 0x5A5A there.
    std::vector<Value> out(capacity + 1, 0x5A5A);
    // The type of the output pointer selects the decode_into overload, so Value alone decides
    // between the 64-bit and the 32-bit decoder.
    const auto n = decode_into(s, out.data(), capacity, GetParam());
    EXPECT_EQ(out[capacity], 0x5A5A) << "wrote past the capacity";
    out.resize(n);
    return out;
  }
  std::vector<std::int64_t> run64(const Bytes& s, std::int32_t capacity) {
    return run<std::int64_t>(s, capacity);
  }
  std::vector<std::int32_t> run32(const Bytes& s, std::int32_t capacity) {
    return run<std::int32_t>(s, capacity);
  }
  std::vector<std::int64_t> run64(const Bytes& s) {
    // A value takes at least one byte of the stream, so the stream's size is a capacity that never
    // cuts the output short.
    return run64(s, static_cast<std::int32_t>(s.size()));
  }
  std::vector<std::int32_t> run32(const Bytes& s) {
    return run32(s, static_cast<std::int32_t>(s.size()));
  }
};

TEST_P(Decode, WorkedExampleAndCount) {
  // Traced: 05 is +5, FB is -5, 80 E8 03 is a 16-bit +1000, and 80 00 80 A0 86 01 00 is a 32-bit
  // +100000, giving the running sums 5, 0, 1000 and 101000.
  const Bytes s = {0x05, 0xFB, 0x80, 0xE8, 0x03, 0x80, 0x00, 0x80, 0xA0, 0x86, 0x01, 0x00};
  EXPECT_EQ(run64(s), (std::vector<std::int64_t>{5, 0, 1000, 101000}));
  EXPECT_EQ(run32(s), (std::vector<std::int32_t>{5, 0, 1000, 101000}));
  EXPECT_EQ(run64(s, 2), (std::vector<std::int64_t>{5, 0}));
  EXPECT_TRUE(run64(s, 0).empty());
}

TEST_P(Decode, EscapeValuesAndWrap) {
  // The byte 80 is the escape to 16 bits, so -128 cannot use the one-byte form and is spelled 80
  // 80 FF.
  EXPECT_EQ(run64({0x80, 0x80, 0xFF}), (std::vector<std::int64_t>{-128}));
  EXPECT_EQ(run64({0x80, 0x80, 0x00}), (std::vector<std::int64_t>{128}));
  EXPECT_EQ(run64({0x80, 0x01, 0x80}), (std::vector<std::int64_t>{-32767}));
  // 0x8000 in the 16-bit field is likewise the escape to 32 bits, so -32768 needs the seven-byte
  // form with the field 00 80 FF FF.
  EXPECT_EQ(run64({0x80, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF}), (std::vector<std::int64_t>{-32768}));
  const Bytes min32 = {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00,
                       0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(run64(min32), (std::vector<std::int64_t>{-2147483648LL}));
  // The 32-bit decoder takes the first seven bytes as a complete -2^31. The rest is then ordinary
  // data: three 00 bytes repeat the value, 80 FF FF is -1 and wraps to INT32_MAX, and two FF bytes
  // step down twice more.
  EXPECT_EQ(run32(min32), (std::vector<std::int32_t>{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                                                     INT32_MAX, INT32_MAX - 1, INT32_MAX - 2}));
  // A difference of 2^31 - 1 followed by +1: the 64-bit sum goes on to 2^31, the 32-bit sum wraps
  // to INT32_MIN.
  const Bytes over = {0x80, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x01};
  EXPECT_EQ(run64(over), (std::vector<std::int64_t>{2147483647, 2147483648LL}));
  EXPECT_EQ(run32(over), (std::vector<std::int32_t>{INT32_MAX, INT32_MIN}));
  // 64-bit wrap: the largest value plus one.
  Bytes max64 = {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0xFF,
                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01};
  EXPECT_EQ(run64(max64), (std::vector<std::int64_t>{INT64_MAX, INT64_MIN}));
}

// A wider form cut off by the end stops decoding before it, never reading past the end.
TEST_P(Decode, CutOffFormsStopBeforeThem) {
  // The leading 01 must survive in each case. After it come an escape with no field, half a 16-bit
  // field, three of four 32-bit bytes, and one of eight 64-bit bytes.
  const Bytes cases[] = {{0x01, 0x80},
                         {0x01, 0x80, 0x05},
                         {0x01, 0x80, 0x00, 0x80, 0x01, 0x02, 0x03},
                         {0x01, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x01}};
  for (const Bytes& s : cases) {
    EXPECT_EQ(run64(s), (std::vector<std::int64_t>{1}));
  }
  EXPECT_EQ(run32({0x01, 0x80, 0x00, 0x80, 0x01, 0x02, 0x03}), (std::vector<std::int32_t>{1}));
  // The 32-bit decoder has no 15-byte form: 80 00 80 then a full 32-bit field is complete.
  EXPECT_EQ(run32({0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}),
            (std::vector<std::int32_t>{INT32_MIN}));
}

// Long streams mixing runs of one-byte differences with wide forms at every phase of a block
// agree with a plain reference model.
TEST_P(Decode, AgreesWithReferenceOnMixedStreams) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    Bytes s;
    std::vector<std::int64_t> expect64;
    std::int64_t current = 0;
    // At least one value, because the cut below takes a remainder by the number of values.
    const int values = 1 + static_cast<int>(rng() % 600);
    for (int k = 0; k < values; ++k) {
      std::int64_t d;
      const auto pick = static_cast<int>(rng() % 100);
      // The share of one-byte differences falls from 90 in 100 at trial 0 to 12 in 100 at trial
      // 39, and 16-bit forms take up what is freed.
      if (pick < 90 - trial * 2) {
        // The range is -127 to 127; -128 would be written as 80 and read as an escape.
        d = static_cast<std::int64_t>(rng() % 255) - 127;
        s.push_back(static_cast<std::uint8_t>(d));
      } else if (pick < 96) {
        // Small differences land here too, so the decoders must also accept a 16-bit form where
        // one byte would have done.
        d = static_cast<std::int64_t>(rng() % 60000) - 30000;
        s.insert(s.end(), {0x80, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8)});
      } else {
        d = static_cast<std::int32_t>(rng());
        // INT32_MIN in the 32-bit field would send the 64-bit decoder on to an eight-byte field
        // that is not in the stream.
        if (d == INT32_MIN) d = 0;
        s.insert(s.end(), {0x80, 0x00, 0x80});
        for (int b = 0; b < 4; ++b) s.push_back(static_cast<std::uint8_t>(d >> (8 * b)));
      }
      current += d;
      expect64.push_back(current);
    }
    EXPECT_EQ(run64(s), expect64);
    std::vector<std::int32_t> expect32(expect64.begin(), expect64.end());
    // Keeping the low 32 bits of the 64-bit sum gives the same result as a sum that wraps at 32
    // bits at each step.
    for (std::size_t k = 0; k < expect64.size(); ++k)
      expect32[k] = static_cast<std::int32_t>(expect64[k]);
    EXPECT_EQ(run32(s), expect32);
    // Capacity cuts at every block phase.
    const auto cut = static_cast<std::int32_t>(rng() % expect64.size());
    EXPECT_EQ(run64(s, cut), std::vector<std::int64_t>(expect64.begin(), expect64.begin() + cut));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Decode, lumora_test::kEveryKernel, lumora_test::kernel_test_name);

}  // namespace
