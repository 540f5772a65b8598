/*
 * Pins down the packer's output byte for byte and checks that the decoder reads it back. Images
 * are turned into differences from a prediction, grouped into chunks that share one bit width, and
 * written least significant bit first after a text header line. Small images with hand-worked
 * results cover each of these steps, and generated images are compared with a reference packer for
 * the scalar and vector kernels. The file tests cover the packer's other duty: it appends only to
 * the file whose identity the caller gave, and reports the status, the error number and the count
 * of bytes written.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "ext/zarvex/pck_decode.hpp"
#include "ext/zarvex/pck_encode.hpp"
#include "ext/zarvex/pck_format.hpp"
#include "ext/zarvex/pck_pack_steps.hpp"
#include "tests/cpp/support/pck_reference_packer.hpp"
#include "tests/cpp/support/pck_test_support.hpp"

namespace {

using zarvex_test::pack;
using zarvex_test::stream_of;

// One chunk: count differences, a power of two, each stored in width bits.
struct Chunk {
  unsigned count;
  unsigned width;
};

// The chunk headers of a version-1 stream of `total` pixels, in order.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& stream, std::size_t total) {
  // Indexed by the 3-bit width code of a chunk header, so code 5 means 8 bits per difference.
  static const unsigned widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};
  std::vector<Chunk> chunks;
  // Absolute bit position in the stream, moved on both by field and by the loop that skips the
  // packed differences.
  std::size_t bit = 0;
  // Reads the next width bits, lowest bit first, and advances bit. A stream that ends inside a
  // header makes at() throw instead of reading past the vector.
  auto field = [&](unsigned width) {
    unsigned value = 0;
    for (unsigned k = 0; k < width; ++k, ++bit)
      value |= ((stream.at(bit / 8) >> (bit % 8)) & 1u) << k;
    return value;
  };
  for (std::size_t pixels = 0; pixels < total;) {
    // The count code comes before the width code, and each read moves bit, so these two statements
    // must keep their order. The byte 0x29 has low bits 001 and then 101: 2 differences of 8 bits.
    const unsigned count = 1u << field(3);
    const unsigned width = widths[field(3)];
    // The differences are stepped over unread; the headers alone tell where the next chunk begins.
    bit += std::size_t{count} * width;
    chunks.push_back({count, width});
    pixels += count;
  }
  return chunks;
}

// Lets expected bytes be written as plain integers; each is cut to its low 8 bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(PckPack, WorkedExampleByteForByte) {
  const std::vector<std::uint16_t> image = {100, 103, 107,   102, 105, 105,
                                            106, 101, 65535, 0,   9,   40000};
  const auto packed = pack(image, 4, 3);
  const std::string header = "\nCCP4 packed image, X: 0004, Y: 0003\n";
  ASSERT_EQ(header.size(), 37u);
  EXPECT_EQ(std::string(packed.begin(), packed.begin() + 37), header);
  // The six chunks take 6 * 6 header bits and 80 bits of differences, 116 in all, so the 15th byte
  // is half padding.
  EXPECT_EQ(stream_of(packed), bytes({0x29, 0xD9, 0x80, 0x42, 0x3B, 0x91, 0x08, 0xA7, 0x98, 0xB1,
                                      0xE8, 0x2E, 0xAC, 0xC0, 0x09}));
}

TEST(PckPack, WorkedExampleDifferencesAndChunks) {
  const std::vector<std::uint16_t> image = {100, 103, 107,   102, 105, 105,
                                            106, 101, 65535, 0,   9,   40000};
  std::vector<std::int32_t> d(zarvex::kPckBlockLength);
  // Pixels count as signed 16-bit values, so 65535 is -1. Pixel 9 is 0 and its neighbours are -1,
  // 105, 105 and 106: (315 + 2) / 4 = 79, which gives -79. Pixel 4, the first of row 1, is
  // compared with pixel 3 alone: 105 - 102 = 3.
  ASSERT_EQ(zarvex::pck_block_differences(image.data(), 4, 3, 0, d.data()), 12);
  EXPECT_EQ(std::vector<std::int32_t>(d.begin(), d.begin() + 12),
            (std::vector<std::int32_t>{100, 3, 4, -5, 3, 1, 2, -4, -104, -79, -69, -25590}));
  const auto chunks = chunks_of(stream_of(pack(image, 4, 3)), 12);
  // The chunks hold 100 3 | 4 -5 3 1 | 2 -4 | -104 -79 | -69 | -25590. The 3 is stored in 8 bits
  // because it shares a chunk with 100.
  const std::vector<std::pair<unsigned, unsigned>> expected = {{2, 8}, {4, 4}, {2, 4},
                                                               {2, 8}, {1, 8}, {1, 16}};
  ASSERT_EQ(chunks.size(), expected.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    EXPECT_EQ(chunks[k].count, expected[k].first) << k;
    EXPECT_EQ(chunks[k].width, expected[k].second) << k;
  }
}

TEST(PckPack, AllZero128x128) {
  const std::vector<std::uint16_t> image(128 * 128, 0);
  const auto stream = stream_of(pack(image, 128, 128));
  // 135 chunks of 6 header bits and no difference bits make 810 bits, which need 102 bytes.
  ASSERT_EQ(stream.size(), 102u);
  // A chunk of 128 zeros is count code 7 and width code 0, the bits 111 000; repeated from the
  // lowest bit up they give C7 71 1C and then C7 again.
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 4),
            bytes({0xC7, 0x71, 0x1C, 0xC7}));
  const auto chunks = chunks_of(stream, 128 * 128);
  ASSERT_EQ(chunks.size(), 135u);
  std::vector<unsigned> counts;
  for (const Chunk& c : chunks) {
    EXPECT_EQ(c.width, 0u);
    counts.push_back(c.count);
  }
  // 127 chunks of 128 cover 16256 pixels. The last 128 cannot be one chunk because a block ends in
  // two single differences, so the counts halve down to 1, 1.
  EXPECT_EQ(std::vector<unsigned>(counts.begin() + 127, counts.end()),
            (std::vector<unsigned>{64, 32, 16, 8, 4, 2, 1, 1}));
}

TEST(PckPack, AllZero5x3) {
  const auto stream = stream_of(pack(std::vector<std::uint16_t>(15, 0), 5, 3));
  // The 15 zeros go out as chunks of 8, 4, 1, 1 and 1: five headers, 30 bits, 4 bytes.
  EXPECT_EQ(stream, bytes({0x83, 0x00, 0x00, 0x00}));
}

TEST(PckPack, EmptyImagesGiveOnlyTheHeaderLine) {
  // The size fields still show both dimensions, though their product is 0 and no stream byte
  // follows.
  const auto zero_rows = pack({}, 5, 0);
  EXPECT_EQ(std::string(zero_rows.begin(), zero_rows.end()),
            "\nCCP4 packed image, X: 0005, Y: 0000\n");
  const auto zero_columns = pack({}, 0, 5);
  EXPECT_EQ(std::string(zero_columns.begin(), zero_columns.end()),
            "\nCCP4 packed image, X: 0000, Y: 0005\n");
}

// Pixel 16384 starts a block: its difference comes from the predictor, and no chunk holds
// both pixel 16383 and pixel 16384; the last two differences of a block are single chunks.
TEST(PckPack, BlockBoundary) {
  const int dim1 = 200, dim2 = 100;  // 20000 pixels: a block of 16384 and one of 3616
  std::vector<std::uint16_t> image(dim1 * dim2, 500);
  std::vector<std::int32_t> d(zarvex::kPckBlockLength);
  ASSERT_EQ(zarvex::pck_block_differences(image.data(), dim1, dim2, 0, d.data()), 16384);
  // The second call reuses the buffer, so d[0] below belongs to pixel 16384. That pixel is in row
  // 81, column 184, and has all four neighbours.
  ASSERT_EQ(zarvex::pck_block_differences(image.data(), dim1, dim2, 16384, d.data()), 3616);
  EXPECT_EQ(d[0], 0);  // predicted 500 from its neighbours, not the raw value
  const auto chunks = chunks_of(stream_of(pack(image, dim1, dim2)), dim1 * dim2);
  std::size_t start = 0;
  std::vector<std::size_t> singles_before_boundary;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // One past the chunk's last pixel, so a chunk that ends exactly on the block boundary has end
    // == 16384.
    const std::size_t end = start + chunks[k].count;
    EXPECT_FALSE(start <= 16383 && end > 16384) << "chunk " << k << " spans the block boundary";
    // These ends belong to the chunks that hold pixels 16382 and 16383, the last two of the first
    // block.
    if (end == 16384 || end == 16383) singles_before_boundary.push_back(chunks[k].count);
    start = end;
  }
  EXPECT_EQ(singles_before_boundary, (std::vector<std::size_t>{1, 1}));
}

TEST(PckPack, WidthTableBoundaries) {
  // Each width is tested at the edge of its range, which is symmetric: 7 fits in 4 bits and 8
  // needs 5, 127 fits in 8 and 128 needs 16, 32767 fits in 16 and 32768 needs 32.
  const std::pair<std::int32_t, int> cases[] = {
      {0, 0},  {1, 4},  {-7, 4},   {8, 5},    {-15, 5},     {16, 6},     {31, 6},     {-32, 7},
      {63, 7}, {64, 8}, {-127, 8}, {128, 16}, {-32767, 16}, {32768, 32}, {-65535, 32}};
  for (const auto& [value, width] : cases) {
    EXPECT_EQ(zarvex::pck_bits_needed(&value, 1), width) << value;
    // The result is the size of the whole chunk, not the width: the largest magnitude sets the
    // width for both differences, so the 0 costs as much as its partner.
    const std::int32_t pair[2] = {0, value};
    EXPECT_EQ(zarvex::pck_bits_needed(pair, 2), 2 * width) << value;
  }
}

// With two more differences after them in the block, neighbours of width 16 and 8 stay
// apart (32 is not less than 16 + 8 + 6), and two of width 4 merge (8 < 14).
TEST(PckPack, ChunkMergingRule) {
  // One row of 6 pixels: differences 200, -100 (widths 16, 8), then 0, 0, 0, 0.
  const std::vector<std::uint16_t> apart = {200, 100, 100, 100, 100, 100};
  // Only the first chunk is looked at, so the test does not depend on how the zeros are grouped.
  auto chunks = chunks_of(stream_of(pack(apart, 6, 1)), 6);
  EXPECT_EQ(chunks.front().count, 1u);
  EXPECT_EQ(chunks.front().width, 16u);
  // Differences 3, -2 (both width 4), then 0, 0, 0, 0.
  const std::vector<std::uint16_t> merged = {3, 1, 1, 1, 1, 1};
  chunks = chunks_of(stream_of(pack(merged, 6, 1)), 6);
  EXPECT_EQ(chunks.front().count, 2u);
  EXPECT_EQ(chunks.front().width, 4u);
}

TEST(PckPack, OneRowYieldsOneDifferencePerColumn) {
  const std::vector<std::uint16_t> row = {5, 9, 2, 70, 70};
  std::vector<std::int32_t> d(zarvex::kPckBlockLength);
  // With no row above, each pixel is compared with the one to its left, as in 2 - 9 = -7. The
  // buffer has room for a whole block, but only the returned number of entries is compared.
  ASSERT_EQ(zarvex::pck_block_differences(row.data(), 5, 1, 0, d.data()), 5);
  EXPECT_EQ(std::vector<std::int32_t>(d.begin(), d.begin() + 5),
            (std::vector<std::int32_t>{5, 4, -7, 68, 0}));
}

TEST(PckPack, PutBitsFillsBytesLeastSignificantBitFirst) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    zarvex::PckStreamSink sink(file);
    zarvex::PckBitWriter writer(sink);
    const std::int32_t fields[] = {0x5, -1, 0x1234};
    // Only the low 3 bits of a field are kept, so -1 is written as 111.
    zarvex::pck_put_bits(writer, fields, 2, 3);       // 101, 111
    zarvex::pck_put_bits(writer, fields + 2, 1, 16);  // 0x1234
    // The three fields make 22 bits; the last byte is only partly filled and must be written out
    // by finish before the file is read back.
    ASSERT_TRUE(writer.finish());
  }
  std::rewind(file);
  std::vector<std::uint8_t> written(8);
  // The buffer is larger than the 3 bytes expected, so a surplus byte would show up as a longer
  // vector.
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  // Bits: 101 111 then 0x1234 from bit 6: byte 0 = 0x3D | (0x1234 & 3) << 6, ...
  const std::uint32_t all = 0x5u | 0x7u << 3 | 0x1234u << 6;
  EXPECT_EQ(written, bytes({static_cast<int>(all & 0xFF), static_cast<int>((all >> 8) & 0xFF),
                            static_cast<int>((all >> 16) & 0xFF)}));
}

TEST(PckPack, UnwritableFileIsReportedWithItsErrorNumber) {
  const std::vector<std::uint16_t> image(4, 1);
  // The directory does not exist, so there is no file to compare with the empty identity and the
  // failure is that of opening.
  const zarvex::PckPackResult result =
      zarvex::pck_pack_to_file(image.data(), 2, 2, "/nonexistent-directory/x.pck", {});
  EXPECT_EQ(result.status, zarvex::PckPackStatus::cannot_open);
  EXPECT_EQ(result.error_number, ENOENT);
}

#if !defined(_WIN32)
// A file made like the caller's temporary file, and what the packer expects of it.
struct MadeFile {
  std::string path;
  // The device and inode numbers, which identify the file whatever path leads to it.
  zarvex::PckExpectedFile expected;
};

// Creates a file with the given content and leaves it on disk, closed; the test that asked for it
// removes it. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
MadeFile make_file(const std::string& content) {
  std::string path = ::testing::TempDir() + "pck-file-XXXXXX";
  // mkstemp replaces the X's in place, so it needs the string's own writable buffer.
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  struct stat status {};
  // The identity is taken from the open descriptor, so it is that of the file just written even if
  // the path were to change.
  EXPECT_EQ(::fstat(fd, &status), 0);
  ::close(fd);
  return {path,
          {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}};
}

std::string file_content(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A marker of its own, so that a missing file is told apart from an empty one.
  if (!file) return "<missing>";
  std::string content;
  // c is an int so that a 0xFF byte is not mistaken for EOF.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    content.push_back(static_cast<char>(c));
  std::fclose(file);
  return content;
}

TEST(PckPack, AppendsToTheExpectedFile) {
  const MadeFile made = make_file("head");
  const std::vector<std::uint16_t> image(4, 1);
  const zarvex::PckPackResult result =
      zarvex::pck_pack_to_file(image.data(), 2, 2, made.path.c_str(), made.expected);
  EXPECT_EQ(result.status, zarvex::PckPackStatus::ok);
  const std::string content = file_content(made.path);
  // The count covers what the packer added, not the 4 bytes that were already there.
  EXPECT_EQ(content.size(), 4 + result.bytes_written);
  EXPECT_EQ(content.substr(0, 4), "head");
  std::remove(made.path.c_str());
}

// Another file, a link to another file, a device or a path that names nothing any more: the
// packer writes nothing and creates nothing.
TEST(PckPack, RefusesAPathThatIsNotTheExpectedFile) {
  const MadeFile ours = make_file("");
  const MadeFile other = make_file("keep");
  const std::string link = ours.path + "-link";
  ASSERT_EQ(::symlink(other.path.c_str(), link.c_str()), 0);
  const std::string dangling = ours.path + "-dangling";
  const std::string missing = ours.path + "-missing";
  // The target is never created, so opening through this link fails unless the open itself would
  // create a file.
  ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);
  const std::vector<std::uint16_t> image(4, 1);
  // Each of these paths can be opened but leads to something other than the expected file, so the
  // identity check has to stop the packer before its first byte.
  for (const std::string& path : {other.path, link, std::string("/dev/null")}) {
    const zarvex::PckPackResult result =
        zarvex::pck_pack_to_file(image.data(), 2, 2, path.c_str(), ours.expected);
    EXPECT_EQ(result.status, zarvex::PckPackStatus::not_the_file) << path;
    EXPECT_EQ(result.bytes_written, 0u);
  }
  // A write through the link would show here, since the link leads to the same file as other.path.
  EXPECT_EQ(file_content(other.path), "keep");
  EXPECT_EQ(file_content(ours.path), "");
  const zarvex::PckPackResult result =
      zarvex::pck_pack_to_file(image.data(), 2, 2, dangling.c_str(), ours.expected);
  EXPECT_EQ(result.status, zarvex::PckPackStatus::cannot_open);
  EXPECT_EQ(result.error_number, ENOENT);
  // If the packer had opened with creation allowed, the target of the dangling link would now
  // exist.
  EXPECT_EQ(file_content(missing), "<missing>");
  // Removing a link deletes the link and not its target, so other.path is listed as well.
  for (const std::string& path : {ours.path, other.path, link, dangling}) std::remove(path.c_str());
}
#endif

// The count is what the caller checks a read-back against, so it must be the file's size,
// also when the stream needs several writes of the byte buffer.
TEST(PckPack, CountsTheBytesTheFileAccepted) {
  // Side 700 gives 490000 pixels of noise, which hardly compress and so outgrow the byte buffer;
  // sides 1 and 3 give streams of a few bytes.
  for (const int side : {1, 3, 700}) {
    std::vector<std::uint16_t> image(static_cast<std::size_t>(side) * side);
    std::mt19937 rng(side);
    for (auto& pixel : image) pixel = static_cast<std::uint16_t>(rng());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const zarvex::PckPackResult result = zarvex::pck_pack_to_stream(image.data(), side, side, file);
    // The position must be read before the stream is closed. The temporary file starts empty, so
    // the position is also its size.
    const long size = std::ftell(file);
    std::fclose(file);
    EXPECT_EQ(result.status, zarvex::PckPackStatus::ok);
    EXPECT_EQ(result.bytes_written, static_cast<std::uint64_t>(size)) << side;
  }
}

TEST(PckPack, FailedWriteIsReportedWithItsErrorNumber) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // With buffering, the error could stay hidden until a later flush or the close, after the packer
  // had returned its result.
  std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device and fails there
  const std::vector<std::uint16_t> image(64 * 64, 7);
  const zarvex::PckPackResult result = zarvex::pck_pack_to_stream(image.data(), 64, 64, full);
  // The error number was saved in the result, so closing the stream cannot change what is checked
  // below.
  std::fclose(full);
  EXPECT_EQ(result.status, zarvex::PckPackStatus::write_failed);
  EXPECT_EQ(result.error_number, ENOSPC);
}

// Runs of 32-bit and 16-bit differences side by side, in images of every length up to a few
// vector widths, so that runs of each width meet at every offset from a block's start or end:
// both kernels give the reference packer's bytes.
TEST(PckPack, WideAndNarrowRunsAtEveryOffset) {
  for (int length = 1; length <= 100; ++length) {
    for (const int run : {1, 2, 3, 8, 16}) {
      std::vector<std::uint16_t> row(static_cast<std::size_t>(length));
      for (int k = 0; k < length; ++k) {
        // Both numbers are read as signed 16-bit values: 0x7000 is 28672 and 0x9000 is -28672,
        // hence 57344 and a width of 32. Between 0 and 1000 the difference fits in 16 bits.
        const bool wide = (k / run) % 2 == 0;  // 0x7000 against 0x9000 differ by 57344
        row[static_cast<std::size_t>(k)] =
            static_cast<std::uint16_t>(wide ? (k % 2 ? 0x7000 : 0x9000) : (k % 2 ? 1000 : 0));
      }
      const auto expected = zarvex_test::reference_pack(row, length, 1);
      EXPECT_EQ(pack(row, length, 1, lumora::Kernel::scalar), expected) << length << " " << run;
      EXPECT_EQ(pack(row, length, 1, lumora::Kernel::avx2), expected) << length << " " << run;
    }
  }
}

// dim1 is the number of pixels in a row and dim2 the number of rows.
struct Shape {
  int dim1, dim2;
};

class RoundTrip : public ::testing::TestWithParam<Shape> {};

// Images at least two pixels wide come back exactly; one-pixel-wide images decode to what
// the model decoder makes of their stream.
TEST_P(RoundTrip, RandomImages) {
  const Shape shape = GetParam();
  std::mt19937 random(static_cast<unsigned>(shape.dim1 * 1000 + shape.dim2));
  // The spread bounds the step between successive pixels: nearly flat, moderately rough, and,
  // above 65535, independent noise.
  for (const unsigned spread : {1u, 40u, 70000u}) {
    std::vector<std::uint16_t> image(static_cast<std::size_t>(shape.dim1) * shape.dim2);
    std::uint32_t level = random() % 65536;
    for (auto& p : image) {
      // A step from -spread to spread that wraps within 16 bits; the added 65536 keeps the sum
      // from going below 0 for the small spreads. With spread 1, level 0 and a draw of 0 the next
      // level is 65535.
      level = (level + random() % (2 * spread + 1) + 65536 - spread) % 65536;
      p = static_cast<std::uint16_t>(spread > 65535 ? random() : level);
    }
    const auto stream = stream_of(pack(image, shape.dim1, shape.dim2));
    // The filler is larger than any 16-bit pixel, so a slot the decoder leaves unwritten cannot
    // pass as correct.
    std::vector<std::uint32_t> out(image.size(), 0xDEADBEEFu);
    // Holds the stream so that a read past its last byte faults instead of going unnoticed.
    const zarvex_test::GuardedBytes guarded(stream);
    zarvex::pck_unpack_v1(out.data(), guarded.data(), stream.size(), shape.dim1, shape.dim2);
    // The upper-right neighbour of pixel i has index i - dim1 + 1, which for dim1 = 1 is pixel i
    // itself. The decoder does not know that pixel yet, so an exact return cannot be asked for
    // there.
    if (shape.dim1 >= 2) {
      EXPECT_EQ(out, std::vector<std::uint32_t>(image.begin(), image.end())) << "spread " << spread;
    } else {
      EXPECT_EQ(out, zarvex_test::model_decode(stream, 1, shape.dim1, shape.dim2))
          << "spread " << spread;
    }
  }
}

// Images whose differences change width in every way the chunk choice can meet: smooth
// stretches of each width, zero runs, isolated spikes, noise that flips between neighbouring
// widths, across block boundaries; every kernel of the packer must give the reference
// packer's bytes.
TEST_P(RoundTrip, SameBytesAsThePlainPacker) {
  const Shape shape = GetParam();
  std::mt19937 engine(static_cast<unsigned>(shape.dim1 * 7919 + shape.dim2));
  // The engine's result type may be wider than 32 bits; the cast keeps the arithmetic below at one
  // width.
  auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  const std::size_t total = static_cast<std::size_t>(shape.dim1) * shape.dim2;
  for (int pattern = 0; pattern < 6; ++pattern) {
    std::vector<std::uint16_t> image(total);
    std::uint32_t level = random() % 65536;
    std::uint32_t spread = 1;
    for (std::size_t k = 0; k < total; ++k) {
      // The exponent runs from 0 to 16, so the spread stays at or below 65536 and the sum in
      // pattern 0 cannot go below 0.
      if (random() % 97 == 0) spread = 1u << (random() % 17);  // a new stretch of another width
      switch (pattern) {
        case 0: level = (level + random() % (2 * spread + 1) + 65536 - spread) % 65536; break;
        case 1: level = random() % 3 == 0 ? 0 : level; break;                // zero runs
        case 2: level = random() % 50 == 0 ? random() % 65536 : 100; break;  // spikes
        // The range of values changes every 32 pixels, so the best width keeps moving between two
        // neighbours in the table.
        case 3: level = 1000 + random() % (k % 64 < 32 ? 14u : 18u); break;  // 4/5 flips
        case 4: level = random() % 65536; break;                             // widest
        // The range grows by one value every 700 pixels: the first 700 are all 40, and the largest
        // shape, 36864 pixels, reaches 53 different values.
        default: level = static_cast<std::uint32_t>(40 + random() % (1u + (k / 700) % 300)); break;
      }
      image[k] = static_cast<std::uint16_t>(level);
    }
    // Computed once for each image, so every kernel is held to the same bytes.
    const auto expected = zarvex_test::reference_pack(image, shape.dim1, shape.dim2);
    for (const lumora::Kernel kernel : lumora::kKernels) {
      EXPECT_EQ(pack(image, shape.dim1, shape.dim2, kernel), expected)
          << "pattern " << pattern << lumora::kernel_name(kernel);
    }
  }
}

// Several shapes sit near the block length of 16384: 16385 x 1 leaves a single pixel for the
// second block, 181 x 181 is 7 short of two full blocks, and 4096 x 9 needs three. The 1-wide
// shapes take the model-decoder branch of RandomImages.
INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip,
                         ::testing::Values(Shape{1, 1}, Shape{1, 50}, Shape{2, 2}, Shape{2, 40},
                                           Shape{3, 3}, Shape{50, 1}, Shape{16385, 1},
                                           Shape{17, 1000}, Shape{128, 130}, Shape{300, 61},
                                           Shape{181, 181}, Shape{4096, 9}));

}  // namespace
