/*
 * Checks, on small in-memory strings, how the parts around a packed image are located: the header
 * key, the two size fields, the first stream byte, the HIGH line and the overflow records in front
 * of the header line. The functions take a pointer with a length and hand back offsets or
 * half-open byte ranges, which text_of turns into text for comparison. Results build on each
 * other: the key search gives sizes_offset, from which the end of the records and then their block
 * follow. Other tests apply (address, value) pairs to an image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ext/zarvex/mar345_layout.hpp"
#include "ext/zarvex/mar345_overflow.hpp"

namespace {

using namespace zarvex;

// The pointer borrows the string's storage, so it is valid only while text lives unchanged.
const std::uint8_t* bytes(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::string text_of(const std::string& raw, ByteRange range) {
  return raw.substr(range.begin, range.size());
}

TEST(Mar345Layout, HeaderKeyPrefersVersion2) {
  const std::string both =
      "CCP4 packed image, X: 0001, Y: 0001\nCCP4 packed image V2, X: 0002, Y: 0003\n";
  // The V2 key wins although the other key comes first. The first line takes 36 bytes, so
  // sizes_offset is 36 + 25 = 61.
  const PckHeaderKey key = pck_find_header_key(bytes(both), both.size());
  EXPECT_EQ(key.version, 2);
  EXPECT_EQ(key.key_length, 25);
  EXPECT_EQ(both.substr(key.sizes_offset, 13), "0002, Y: 0003");
  const std::string v1 = "xx\nCCP4 packed image, X: 0004, Y: 0003\n";
  EXPECT_EQ(pck_find_header_key(bytes(v1), v1.size()).version, 1);
  // The key starts at 3 and is 22 bytes long, so the sizes start at 25.
  EXPECT_EQ(pck_find_header_key(bytes(v1), v1.size()).sizes_offset, 25u);
  EXPECT_EQ(pck_find_header_key(bytes("no key"), 6).version, 0);
}

TEST(Mar345Layout, SizeFieldsAreTheFirstAndLastFourOfThirteen) {
  const std::string raw = "KEY0012, Y: 0034rest";
  ByteRange dim1, dim2;
  pck_size_fields(3, raw.size(), dim1, dim2);
  EXPECT_EQ(text_of(raw, dim1), "0012");
  EXPECT_EQ(text_of(raw, dim2), "0034");
  // Both fields now come from the 6 bytes [3, 9): the last four are [5, 9) and overlap the first
  // four.
  pck_size_fields(3, 9, dim1, dim2);  // the bytes end after "0012, "
  EXPECT_EQ(text_of(raw, dim1), "0012");
  EXPECT_EQ(text_of(raw, dim2), "12, ");
}

// Only the end of the header line is skipped: a stream that begins with a whitespace byte
// keeps it.
TEST(Mar345Layout, StreamStartsAfterTheLineEnd) {
  // CR LF LF gives 2 because at most one line feed is taken; the second already belongs to the
  // stream.
  const struct {
    std::string raw;
    std::size_t start;
  } cases[] = {{"\n\x0b\x01", 1}, {"\r\n\n", 2}, {" \t\r\n ", 4}, {"\x0b", 0},
               {"", 0},           {"\n", 1},     {"\r\r", 2}};
  for (const auto& c : cases)
    EXPECT_EQ(pck_stream_start(bytes(c.raw), c.raw.size(), 0), c.start) << c.raw.size();
  // A start past the end is clamped to the size.
  EXPECT_EQ(pck_stream_start(bytes("ab"), 2, 9), 2u);
}

TEST(Mar345Layout, SliceBoundFollowsPythonRules) {
  // A negative index gets the length added, then the result is clamped to 0..length: -20 + 10 =
  // -10 gives 0.
  EXPECT_EQ(slice_bound(-1, 10), 9u);
  EXPECT_EQ(slice_bound(-20, 10), 0u);
  EXPECT_EQ(slice_bound(12, 10), 10u);
  EXPECT_EQ(slice_bound(-1, 0), 0u);
}

TEST(Mar345Layout, HighLine) {
  const std::string raw = "mar345\nHIGH    17\nOTHER 1\nEND OF HEADER\npixels";
  const ByteRange line = mar345_high_line(bytes(raw), raw.size());
  EXPECT_EQ(text_of(raw, line), "HIGH    17");
  ByteRange word;
  ASSERT_TRUE(second_word(bytes(raw), line, word));
  EXPECT_EQ(text_of(raw, word), "17");
  // "HIGH" after the marker is not looked at; without the marker all but the last byte is.
  const std::string late = "END OF HEADER\nHIGH 5\n";
  EXPECT_EQ(mar345_high_line(bytes(late), late.size()).size(), 0u);
  const std::string unmarked = "x HIGH 3";
  EXPECT_EQ(text_of(unmarked, mar345_high_line(bytes(unmarked), unmarked.size())), "HIGH ");
}

TEST(Mar345Layout, LoneWordHasNoSecond) {
  const std::string raw = "  HIGH \t ";
  ByteRange word;
  EXPECT_FALSE(second_word(bytes(raw), {0, raw.size()}, word));
  EXPECT_EQ(text_of(raw, strip_whitespace(bytes(raw), {0, raw.size()})), "HIGH");
}

TEST(Mar345Layout, OverflowBlockEndsBeforeTheHeaderLine) {
  ByteRange block;
  // 10 pixels round up to 2 records of 64 bytes, so the block starts at 200 - 128 = 72.
  ASSERT_TRUE(mar345_overflow_block(200, 10, 300, block));  // 2 records
  EXPECT_EQ(block.begin, 72u);
  EXPECT_EQ(block.end, 200u);
  EXPECT_FALSE(mar345_overflow_block(100, 10, 300, block));  // would begin at -28
  EXPECT_FALSE(mar345_overflow_block(100, 2147483647, 300, block));
  // The record spans 336 to 400; both bounds clip to 300, so the call succeeds with an empty
  // block.
  ASSERT_TRUE(mar345_overflow_block(400, 1, 300, block));  // clipped like a slice
  EXPECT_EQ(block.begin, 300u);
  EXPECT_EQ(block.end, 300u);
}

TEST(Mar345Overflow, EntriesNamePixelsFromZero) {
  // (address, value) pairs: valid 0 <= address < 12, the empty pair ignored.
  const std::int32_t records[] = {5, 65536, 0, 0, 0, 70000, 11, -1, 12, 9, -3, 9, 5, 80000};
  std::vector<std::uint32_t> image(12, 1);
  // The 14 counts single integers, which make 7 pairs; addresses 12 and -3 are out of range.
  EXPECT_EQ(mar345_count_overflow_entries(records, 14, false, 12), 4);
  // Pairs are applied in order, so the later value for pixel 5 wins, and -1 is stored as its
  // unsigned bit pattern.
  mar345_apply_overflow_entries(records, 14, false, 12, 0, image.data());
  EXPECT_EQ(image,
            (std::vector<std::uint32_t>{70000, 1, 1, 1, 1, 80000, 1, 1, 1, 1, 1, 4294967295u}));
  // Only the last two valid entries.
  std::vector<std::uint32_t> last(12, 1);
  // The 2 skips (5, 65536) and (0, 70000), so pixel 0 keeps its 1.
  mar345_apply_overflow_entries(records, 14, false, 12, 2, last.data());
  EXPECT_EQ(last, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 80000, 1, 1, 1, 1, 1, 4294967295u}));
}

// The records end at the line feed that opens the header line, for both versions' keys, and
// one record holds up to eight pixels.
TEST(Mar345Layout, RecordsEndBeforeTheHeaderLine) {
  for (const char* line :
       {"\nCCP4 packed image, X: 0004, Y: 0003\n", "\nCCP4 packed image V2, X: 0004, Y: 0003\n"}) {
    const std::string raw = std::string(128, 'r') + line + "stream";
    const PckHeaderKey key = pck_find_header_key(bytes(raw), raw.size());
    const auto normal_offset = static_cast<std::int64_t>(key.sizes_offset) + 13;
    // For the first key the sizes start at 129 + 22 = 151, so the offset is 164, and 164 - 13 - 22
    // - 1 = 128.
    EXPECT_EQ(mar345_records_end(normal_offset, key.key_length), 128) << line;
    ByteRange block;
    ASSERT_TRUE(mar345_overflow_block(128, 16, raw.size(), block));
    EXPECT_EQ(block.begin, 0u);
    // A 17th pixel needs a third record, 192 bytes, but only 128 precede the header line.
    EXPECT_FALSE(mar345_overflow_block(128, 17, raw.size(), block));
  }
  EXPECT_EQ(mar345_overflow_records(0), 0);
  EXPECT_EQ(mar345_overflow_records(1), 1);
  EXPECT_EQ(mar345_overflow_records(8), 1);
  EXPECT_EQ(mar345_overflow_records(9), 2);
}

TEST(Mar345Overflow, SwappedRecords) {
  // Stored big-endian: 00 00 00 05 and 00 01 00 00.
  const std::uint8_t stored[8] = {0, 0, 0, 5, 0, 1, 0, 0};
  std::int32_t records[2];
  std::memcpy(records, stored, sizeof records);
  std::vector<std::uint32_t> image(8, 0);
  // On a little-endian host the first word reads as 0x05000000, far outside 8 pixels, until the
  // swap makes it 5.
  mar345_apply_overflow_entries(records, 2, true, 8, 0, image.data());
  EXPECT_EQ(image[5], 65536u);
}

}  // namespace
