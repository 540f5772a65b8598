#include "ty5_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class RecordingSink final : public quenta::Ty5ExceptionSink {
 public:
  explicit RecordingSink(int refuse_at = -1) : refuse_at_(refuse_at) {}
  bool report(const quenta::Ty5Exception& exception) override {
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

Decoded decode(const Bytes& stream, std::int32_t capacity, RecordingSink& sink) {
  // The stream lives in a buffer of its exact size, so a read past it is a sanitizer error.
  std::vector<std::uint8_t> exact(stream);
  std::vector<std::int32_t> values(static_cast<std::size_t>(capacity), 0);
  const std::int32_t n = quenta::decode_ty5(exact.data(), static_cast<std::int32_t>(exact.size()),
                                           values.data(), capacity, sink);
  values.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  return {n, values};
}

struct Example {
  Bytes stream;
  std::vector<std::int32_t> values;
  std::vector<std::vector<std::int32_t>> exceptions;  // lo, hi, difference
};

TEST(Ty5Decode, Examples) {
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
    const Decoded got = decode(example.stream, static_cast<std::int32_t>(example.stream.size()), sink);
    EXPECT_EQ(got.values, example.values);
    ASSERT_EQ(sink.seen.size(), example.exceptions.size());
    for (std::size_t k = 0; k < sink.seen.size(); ++k) {
      EXPECT_EQ(sink.seen[k].lo, example.exceptions[k][0]);
      EXPECT_EQ(sink.seen[k].hi, example.exceptions[k][1]);
      EXPECT_EQ(sink.seen[k].difference, example.exceptions[k][2]);
    }
  }
}

TEST(Ty5Decode, StopsAtCapacity) {
  RecordingSink sink;
  EXPECT_EQ(decode({0x7F, 0x80, 0x81}, 2, sink).values, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(decode({0xFE, 0x80, 0x01, 0xFE, 0x80, 0x01}, 1, sink).values, (std::vector<std::int32_t>{257}));
  EXPECT_EQ(sink.seen.size(), 1u);
  EXPECT_TRUE(decode({0x7F}, 0, sink).values.empty());
}

TEST(Ty5Decode, EscapeCutOffByTheEndStopsBeforeIt) {
  for (const Bytes& stream : {Bytes{0xFE}, Bytes{0xFE, 0x80}, Bytes{0x7F, 0xFE}, Bytes{0x7F, 0xFE, 0x80}}) {
    RecordingSink sink;
    const Decoded got = decode(stream, 8, sink);
    EXPECT_EQ(got.values, (stream[0] == 0x7F ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{}));
    EXPECT_TRUE(sink.seen.empty());
  }
}

TEST(Ty5Decode, RefusingSinkStopsDecoding) {
  RecordingSink sink(/*refuse_at=*/1);
  const Decoded got = decode({0x80, 0xFE, 0x80, 0x01, 0x80, 0xFE, 0x80, 0x01, 0x80}, 9, sink);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(sink.seen.size(), 1u);
}

TEST(Ty5Decode, RunningValueWrapsIn32Bits) {
  // 2^24 differences of +128 reach 2^31, which wraps to the most negative value.
  const std::size_t n = std::size_t{1} << 24;
  RecordingSink sink;
  const Decoded got = decode(Bytes(n + 1, 0xFF), static_cast<std::int32_t>(n + 1), sink);
  ASSERT_EQ(got.values.size(), n + 1);
  EXPECT_EQ(got.values[n - 2], 2147483647 - 127);
  EXPECT_EQ(got.values[n - 1], static_cast<std::int32_t>(-2147483647 - 1));
  EXPECT_EQ(got.values[n], -2147483647 - 1 + 128);
}

}  // namespace
