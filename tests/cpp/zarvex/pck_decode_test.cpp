#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ext/zarvex/pck_decode.hpp"
#include "tests/cpp/support/pck_test_support.hpp"

namespace {

using zarvex_test::GuardedBytes;
using zarvex_test::StreamBuilder;

std::vector<std::uint32_t> unpack(int version, const std::vector<std::uint8_t>& stream,
                                  std::size_t dim1, std::size_t dim2) {
  // The slots start out as garbage: every one must be written.
  std::vector<std::uint32_t> out(dim1 * dim2, 0xDEADBEEFu);
  const GuardedBytes guarded(stream);
  (version == 1 ? zarvex::pck_unpack_v1 : zarvex::pck_unpack_v2)(
      out.data(), guarded.data(), stream.size(), static_cast<std::int32_t>(dim1),
      static_cast<std::int32_t>(dim2));
  return out;
}

const std::vector<std::uint8_t> kWorkedStream = {0x29, 0xD9, 0x80, 0x42, 0x3B, 0x91, 0x08, 0xA7,
                                                 0x98, 0xB1, 0xE8, 0x2E, 0xAC, 0xC0, 0x09};
const std::vector<std::uint32_t> kWorkedImage = {100, 103, 107,   102, 105, 105,
                                                 106, 101, 65535, 0,   9,   40000};

TEST(PckUnpack, WorkedExampleDecodesToItsImage) {
  EXPECT_EQ(unpack(1, kWorkedStream, 4, 3), kWorkedImage);
}

TEST(PckUnpack, EmptyImageReadsAndWritesNothing) {
  std::uint32_t slot = 7;
  zarvex::pck_unpack_v1(&slot, nullptr, 0, 0, 5);
  zarvex::pck_unpack_v2(&slot, nullptr, 0, 5, 0);
  EXPECT_EQ(slot, 7u);
}

// Four neighbours of 65535 (each -1) and d = 0 give S = -2: version 1 truncates to 0,
// version 2 rounds down to -1, which is 65535.
TEST(PckUnpack, NegativeSumRoundsByVersion) {
  // 2 x 2: pixel 0 = 65535 (d = -1), pixels 1 and 2 repeat it (d = 0), pixel 3 predicts.
  StreamBuilder v1, v2;
  v1.header(1, 0, 1).put(0xF, 4).header(1, 1, 0).header(1, 0, 0);
  v2.header(2, 0, 1).put(0xF, 4).header(2, 1, 0).header(2, 0, 0);
  // Pixel 3 sums pixels 0, 1 and 2 (upper-left, upper, upper-right by raster index) and 2 (left).
  EXPECT_EQ(unpack(1, v1.bytes(), 2, 2), (std::vector<std::uint32_t>{65535, 65535, 65535, 0}));
  EXPECT_EQ(unpack(2, v2.bytes(), 2, 2), (std::vector<std::uint32_t>{65535, 65535, 65535, 65535}));
}

TEST(PckUnpack, Width32DifferenceAddsItsLow16Bits) {
  StreamBuilder stream;
  stream.header(1, 0, 5).put(10, 8).header(1, 0, 7).put(0x10005, 32);
  EXPECT_EQ(unpack(1, stream.bytes(), 2, 1), (std::vector<std::uint32_t>{10, 15}));
}

TEST(PckUnpack, Version2WidthCode15CarriesNoBits) {
  StreamBuilder stream;
  stream.header(2, 0, 5).put(42, 8).header(2, 2, 15).header(2, 0, 13).put(0xFFFF, 16);
  EXPECT_EQ(unpack(2, stream.bytes(), 3, 2), (std::vector<std::uint32_t>{42, 42, 42, 42, 42, 41}));
}

TEST(PckUnpack, FirstPixelOfRowOneTakesTheLeftRule) {
  // 3 x 2 with differences 1, 1, 1 (row 0 = 1, 2, 3), then 5 for pixel 3: 3 + 5.
  StreamBuilder stream;
  stream.header(1, 1, 1).put(1, 4).put(1, 4).header(1, 0, 1).put(1, 4).header(1, 0, 2).put(8, 5);
  stream.header(1, 1, 0);
  const auto image = unpack(1, stream.bytes(), 3, 2);
  EXPECT_EQ(image[3], 3u + 8u);
}

TEST(PckUnpack, ChunkBeyondTheLastPixelIsCutShort) {
  StreamBuilder stream;
  stream.header(1, 7, 1);  // 128 differences of 4 bits for a 3 x 3 image
  for (int k = 0; k < 128; ++k) stream.put(1, 4);
  std::vector<std::uint32_t> out(9 + 4, 0xDEADBEEFu);
  zarvex::pck_unpack_v1(out.data(), stream.bytes().data(), stream.bytes().size(), 3, 3);
  for (std::size_t k = 9; k < out.size(); ++k) EXPECT_EQ(out[k], 0xDEADBEEFu);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[3], 4u);
}

// A one-pixel-wide image: pixel i > 1 would need itself as upper-right neighbour; the
// decoder takes its upper neighbour instead, and reads no slot it has not written.
TEST(PckUnpack, OnePixelWideImageUsesTheUpperNeighbourForTheMissingOne) {
  StreamBuilder stream;
  stream.header(1, 2, 5).put(100, 8).put(8, 8).put(0, 8).put(static_cast<std::uint8_t>(-4), 8);
  // Pixel 2: S = 100 + 108 + 108 + 108 + 2 = 426, P = 106; pixel 3: 108 + 106 + 106 + 106 + 2 =
  // 428, P = 107.
  EXPECT_EQ(unpack(1, stream.bytes(), 1, 4), (std::vector<std::uint32_t>{100, 108, 106, 103}));
}

struct RandomCase {
  int version;
  std::size_t dim1, dim2;
};

class RandomStreams : public ::testing::TestWithParam<RandomCase> {};

// Random bytes are a valid stream of some image: the decoder agrees with the model decoder,
// truncated streams included, and writes every slot.
TEST_P(RandomStreams, AgreeWithTheModelDecoder) {
  const RandomCase c = GetParam();
  std::mt19937 random(
      static_cast<unsigned>(c.dim1 * 131 + c.dim2 * 7 + static_cast<std::size_t>(c.version)));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::uint8_t> stream(random() % (c.dim1 * c.dim2 * 3 + 40));
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(random());
    EXPECT_EQ(unpack(c.version, stream, c.dim1, c.dim2),
              zarvex_test::model_decode(stream, c.version, c.dim1, c.dim2))
        << "round " << round << ", " << stream.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RandomStreams,
                         ::testing::Values(RandomCase{1, 1, 1}, RandomCase{1, 1, 37},
                                           RandomCase{2, 1, 37}, RandomCase{1, 2, 9},
                                           RandomCase{1, 7, 5}, RandomCase{2, 7, 5},
                                           RandomCase{1, 40, 30}, RandomCase{2, 40, 30},
                                           RandomCase{1, 300, 2}, RandomCase{2, 13, 1}));

// Runs without differences among zeros stay zero, but one nonzero pixel anywhere in the
// window of a run (left neighbour, row above from upper-left to upper-right) spreads into it.
TEST(PckUnpack, ZeroRunsSeeEveryNeighbour) {
  const std::size_t dim1 = 12, dim2 = 4;
  for (const int version : {1, 2}) {
    for (const unsigned count_code : {0u, 2u, 3u, 4u}) {
      for (std::size_t nonzero = 0; nonzero < dim1 * dim2; ++nonzero) {
        StreamBuilder stream;
        for (std::size_t k = 0; k < nonzero; ++k) stream.header(version, 0, 0);
        stream.header(version, 0, 1).put(5, 4);
        for (std::size_t k = nonzero + 1; k < dim1 * dim2; k += std::size_t{1} << count_code)
          stream.header(version, count_code, 0);
        EXPECT_EQ(unpack(version, stream.bytes(), dim1, dim2),
                  zarvex_test::model_decode(stream.bytes(), version, dim1, dim2))
            << "version " << version << ", runs of " << (1u << count_code) << ", pixel " << nonzero;
      }
    }
  }
}

struct NarrowCase {
  int version;
  unsigned width_code;  // widths 4 to 7
};

class NarrowRuns : public ::testing::TestWithParam<NarrowCase> {};

// Long runs of one narrow width, read eight fields per load, around pixel values of 32768
// where sums turn negative and the versions round apart; whole and cut short, the decoder
// agrees with the model decoder.
TEST_P(NarrowRuns, AgreeWithTheModelDecoder) {
  const NarrowCase c = GetParam();
  const std::size_t dim1 = 37, dim2 = 29;
  const unsigned width = c.width_code + 3;
  std::mt19937 random(c.width_code * 10 + static_cast<unsigned>(c.version));
  StreamBuilder stream;
  stream.header(c.version, 0, c.version == 1 ? 6 : 13).put(32760, 16);  // pixel 0
  for (std::size_t pixel = 1; pixel < dim1 * dim2; pixel += 16) {
    stream.header(c.version, 4, c.width_code);
    for (int k = 0; k < 16; ++k) stream.put(random(), width);
  }
  const std::vector<std::uint8_t>& whole = stream.bytes();
  for (const std::size_t length : {whole.size(), whole.size() - 9, whole.size() / 2 + 3}) {
    const std::vector<std::uint8_t> prefix(whole.begin(),
                                           whole.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(unpack(c.version, prefix, dim1, dim2),
              zarvex_test::model_decode(prefix, c.version, dim1, dim2))
        << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowRuns,
                         ::testing::Values(NarrowCase{1, 1}, NarrowCase{1, 2}, NarrowCase{1, 3},
                                           NarrowCase{1, 4}, NarrowCase{2, 1}, NarrowCase{2, 2},
                                           NarrowCase{2, 3}, NarrowCase{2, 4}));

// Every prefix of a real stream: the pixels of the whole chunks it holds are right, those
// after them are 0, and no byte past the prefix is read (the guard page would fault).
TEST(PckUnpack, TruncatedStreamsGiveZerosAndStayInside) {
  const std::size_t dim1 = 37, dim2 = 23;
  std::mt19937 random(5);
  std::vector<std::uint16_t> pixels(dim1 * dim2);
  for (auto& p : pixels) p = static_cast<std::uint16_t>(1000 + random() % 300);
  const auto stream = zarvex_test::stream_of(zarvex_test::pack(pixels, dim1, dim2));
  for (std::size_t length = 0; length <= stream.size(); ++length) {
    const std::vector<std::uint8_t> prefix(stream.begin(),
                                           stream.begin() + static_cast<std::ptrdiff_t>(length));
    const auto image = unpack(1, prefix, dim1, dim2);
    ASSERT_EQ(image, zarvex_test::model_decode(prefix, 1, dim1, dim2)) << length;
    std::size_t decoded = 0;
    while (decoded < image.size() && image[decoded] == pixels[decoded]) ++decoded;
    for (std::size_t k = decoded; k < image.size(); ++k)
      ASSERT_EQ(image[k], 0u) << length << " " << k;
  }
}

}  // namespace
