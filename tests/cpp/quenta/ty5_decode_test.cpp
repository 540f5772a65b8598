/*
 * Checks the TY5 decoder, which turns a byte stream into running 32-bit sums and reports each
 * escaped difference to a sink. A plain byte b stands for the difference b - 127, while 0xFE opens
 * a three-byte exception form. The tests go through decode_with, which keeps the raw result next
 * to the decoded values, and RecordingSink, which stores the reports and can refuse one to stop
 * the decoder. Fixed streams cover the forms, the stopping rules and the 32-bit wrap, and random
 * ones compare the kernels with the scalar one.
 */
#include "ext/quenta/ty5_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/cpp/support/kernel_params.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the exceptions it accepts in the order they are reported, so a test can compare them one
// by one.
class RecordingSink final : public quenta::Ty5ExceptionSink {
 public:
  explicit RecordingSink(int refuse_at = -1) : refuse_at_(refuse_at) {}
  bool report(const quenta::Ty5Exception& exception) override {
    // The number already stored is the index of this report, so refuse_at 1 accepts the first and
    // refuses the second. The default -1 matches no index and nothing is refused.
    if (static_cast<int>(seen.size()) == refuse_at_) return false;
    seen.push_back(exception);
    return true;
  }
  std::vector<quenta::Ty5Exception> seen;

 private:
  int refuse_at_;
};

struct Decoded {
  std::int32_t result;
  std::vector<std::int32_t> values;
};

Decoded decode_with(lumora::Kernel kernel, const Bytes& stream, std::int32_t capacity,
                    RecordingSink& sink) {
  // The stream lives in a buffer of its exact size, so a read past it is a sanitizer error.
  std::vector<std::uint8_t> exact(stream);
  std::vector<std::int32_t> values(static_cast<std::size_t>(capacity), 0);
  const std::int32_t n = quenta::decode_ty5(exact.data(), static_cast<std::int32_t>(exact.size()),
                                            values.data(), capacity, sink, kernel);
  // A negative result means decoding was stopped and leaves no values; the result itself is
  // returned unchanged so that a test can tell this from an empty stream.
  values.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  return {n, values};
}

// Every test runs once per kernel.
class Ty5Decode : public ::testing::TestWithParam<lumora::Kernel> {
 protected:
  Decoded decode(const Bytes& stream, std::int32_t capacity, RecordingSink& sink) const {
    return decode_with(GetParam(), stream, capacity, sink);
  }
};

struct Example {
  Bytes stream;
  std::vector<std::int32_t> values;
  std::vector<std::vector<std::int32_t>> exceptions;  // lo, hi, difference
};

TEST_P(Ty5Decode, Examples) {
  // Traced: 7F, 80, 81 are 0, +1, +2 and sum to 0, 1, 3. In FE 80 01 the low byte gives 0x80 - 127
  // = 1 and the high byte 1 * 256, together 257. The high byte is signed, so FF gives -256. In FE
  // 00 05 the high part is reported as 1280, yet the difference is -127, the low part alone.
  const Example examples[] = {
      {{0x7F, 0x80, 0x81}, {0, 1, 3}, {}},
      {{0x00, 0xFF}, {-127, 1}, {}},
      {{0xFE, 0x80, 0x01}, {257}, {{1, 256, 257}}},
      {{0xFE, 0x00, 0x05}, {-127}, {{-127, 1280, -127}}},
      {{0xFE, 0xFF, 0x02}, {640}, {{128, 512, 640}}},
      {{0xFE, 0x90, 0xFF}, {-239}, {{17, -256, -239}}},
      {{0x7F, 0x7F, 0x7F, 0xFE, 0x80, 0x01, 0x80}, {0, 0, 0, 257, 258}, {{1, 256, 257}}},
      {{}, {}, {}},
  };
  for (const Example& example : examples) {
    RecordingSink sink;
    const Decoded got =
        decode(example.stream, static_cast<std::int32_t>(example.stream.size()), sink);
    EXPECT_EQ(got.values, example.values);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(sink.seen.size(), example.exceptions.size());
    for (std::size_t k = 0; k < sink.seen.size(); ++k) {
      EXPECT_EQ(sink.seen[k].lo, example.exceptions[k][0]);
      EXPECT_EQ(sink.seen[k].hi, example.exceptions[k][1]);
      EXPECT_EQ(sink.seen[k].difference, example.exceptions[k][2]);
    }
  }
}

TEST_P(Ty5Decode, StopsAtCapacity) {
  RecordingSink sink;
  EXPECT_EQ(decode({0x7F, 0x80, 0x81}, 2, sink).values, (std::vector<std::int32_t>{0, 1}));
  // The second form would begin after the capacity is used up, so it must be neither decoded nor
  // reported; the count of one below relies on that.
  EXPECT_EQ(decode({0xFE, 0x80, 0x01, 0xFE, 0x80, 0x01}, 1, sink).values,
            (std::vector<std::int32_t>{257}));
  EXPECT_EQ(sink.seen.size(), 1u);
  EXPECT_TRUE(decode({0x7F}, 0, sink).values.empty());
}

TEST_P(Ty5Decode, EscapeCutOffByTheEndStopsBeforeIt) {
  for (const Bytes& stream :
       {Bytes{0xFE}, Bytes{0xFE, 0x80}, Bytes{0x7F, 0xFE}, Bytes{0x7F, 0xFE, 0x80}}) {
    RecordingSink sink;
    // Capacity 8 is more than these streams can fill, so it is the end of the input that stops the
    // decoder.
    const Decoded got = decode(stream, 8, sink);
    EXPECT_EQ(got.values,
              (stream[0] == 0x7F ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{}));
    EXPECT_TRUE(sink.seen.empty());
  }
}

TEST_P(Ty5Decode, RefusingSinkStopsDecoding) {
  RecordingSink sink(/*refuse_at=*/1);
  // The second FE form is the refused one. The whole call then gives -1, although values before it
  // had been decoded.
  const Decoded got = decode({0x80, 0xFE, 0x80, 0x01, 0x80, 0xFE, 0x80, 0x01, 0x80}, 9, sink);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(sink.seen.size(), 1u);
}

TEST_P(Ty5Decode, RunningValueWrapsIn32Bits) {
  // 2^24 differences of +128 reach 2^31, which wraps to the most negative value.
  const std::size_t n = std::size_t{1} << 24;
  RecordingSink sink;
  const Decoded got = decode(Bytes(n + 1, 0xFF), static_cast<std::int32_t>(n + 1), sink);
  ASSERT_EQ(got.values.size(), n + 1);
  // After n - 1 steps the sum is 128 * (2^24 - 1) = 2^31 - 128, the last value before the wrap.
  EXPECT_EQ(got.values[n - 2], 2147483647 - 127);
  EXPECT_EQ(got.values[n - 1], static_cast<std::int32_t>(-2147483647 - 1));
  EXPECT_EQ(got.values[n], -2147483647 - 1 + 128);
}

// Long streams where plain stretches of every length meet exception forms, escapes cut off by
// the end, and capacities that end inside a vector block: every kernel gives the scalar one's
// values and reports the same forms.
TEST(Ty5Kernels, AgreeOnRandomStreams) {
  std::mt19937 engine(5);
  auto random = [&engine](std::uint32_t bound) {
    return static_cast<std::uint32_t>(engine() % bound);
  };
  for (int round = 0; round < 300; ++round) {
    Bytes stream(random(400));
    // A rate of 1 makes every byte an escape, while a rate of 200 leaves long plain stretches.
    const std::uint32_t escape_rate = 1 + random(200);
    for (auto& b : stream) {
      const std::uint32_t plain = random(255);  // any byte but the escape
      // The 255 plain draws cover every byte but 0xFE: 0 to 253 stand for themselves and 254
      // becomes 0xFF.
      b = static_cast<std::uint8_t>(random(escape_rate) == 0 ? 0xFE : plain < 0xFE ? plain : 0xFF);
    }
    // Leaves an escape without its two bytes at the end, unless an earlier escape already takes
    // this byte as part of its own form.
    if (round % 3 == 0 && !stream.empty()) stream.back() = 0xFE;
    // Ranges from 0 to 39 past the stream's size, so either the capacity or the end of the stream
    // may stop the decoder. The added 40 also keeps the bound above zero for an empty stream.
    const auto capacity =
        static_cast<std::int32_t>(random(static_cast<std::uint32_t>(stream.size()) + 40));
    RecordingSink scalar_sink;
    const Decoded scalar = decode_with(lumora::Kernel::scalar, stream, capacity, scalar_sink);
    for (const lumora::Kernel kernel : lumora::kKernels) {
      RecordingSink sink;
      const Decoded got = decode_with(kernel, stream, capacity, sink);
      ASSERT_EQ(got.result, scalar.result) << "round " << round << lumora::kernel_name(kernel);
      ASSERT_EQ(got.values, scalar.values) << "round " << round << lumora::kernel_name(kernel);
      ASSERT_EQ(sink.seen.size(), scalar_sink.seen.size()) << "round " << round;
      for (std::size_t k = 0; k < sink.seen.size(); ++k) {
        EXPECT_EQ(sink.seen[k].difference, scalar_sink.seen[k].difference);
        EXPECT_EQ(sink.seen[k].lo, scalar_sink.seen[k].lo);
      }
    }
  }
}

// A long plain stream at the extremes of the one-byte form: 0x00 (-127) and 0xFF (+128)
// blocks sum to the most negative and most positive block totals.
TEST_P(Ty5Decode, PlainExtremesInLongRuns) {
  Bytes stream;
  std::vector<std::int32_t> expected;
  std::int32_t current = 0;
  for (int k = 0; k < 1000; ++k) {
    // The sign changes every 48 bytes: 48 * 128 adds 6144, then 48 * -127 takes away 6096, so each
    // pair of runs moves the sum up by only 48.
    const std::uint8_t b = (k / 48) % 2 ? 0x00 : 0xFF;
    stream.push_back(b);
    current += b - 127;
    expected.push_back(current);
  }
  RecordingSink sink;
  EXPECT_EQ(decode(stream, 1000, sink).values, expected);
}

// Covers the TEST_P cases only; the random comparison is a plain TEST because it loops over the
// kernels itself.
INSTANTIATE_TEST_SUITE_P(Kernels, Ty5Decode, lumora_test::kEveryKernel,
                         lumora_test::kernel_test_name);

}  // namespace
