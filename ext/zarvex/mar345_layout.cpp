/*
 * Locates the parts of a raw mar345 image as byte offsets and ranges: the pack key with its size
 * digits, the start of the packed stream, the HIGH header line and the overflow records that lie
 * before the pack header. Nothing is copied or converted to numbers here. Offsets are clamped to
 * the data as Python clamps slice bounds, so truncated input yields short or empty ranges.
 */
#include "ext/zarvex/mar345_layout.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ext/zarvex/pck_format.hpp"

namespace zarvex {

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::size_t find(const std::uint8_t* raw, std::size_t begin, std::size_t end,
                 std::string_view key) {
  const std::string_view text(reinterpret_cast<const char*>(raw) + begin, end - begin);
  const std::size_t at = text.find(key);
  return at == std::string_view::npos ? kNotFound : begin + at;
}

// Python's bytes whitespace: space, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(std::uint8_t byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

}  // namespace

// For length 100, -1 gives 99, -200 gives 0 and 150 gives 100.
std::size_t slice_bound(std::int64_t offset, std::size_t length) {
  const std::int64_t size = static_cast<std::int64_t>(length);
  if (offset < 0) offset = std::max<std::int64_t>(offset + size, 0);
  return static_cast<std::size_t>(std::min(offset, size));
}

PckHeaderKey pck_find_header_key(const std::uint8_t* raw, std::size_t length) {
  PckHeaderKey found;
  // The version 2 key is searched for through all the data first, so it wins even where a version
  // 1 key stands earlier.
  std::size_t at = find(raw, 0, length, kPckKeyV2);
  if (at != kNotFound) {
    found.version = 2;
    found.key_length = kPckKeyLengthV2;
  } else {
    at = find(raw, 0, length, kPckKeyV1);
    if (at == kNotFound) return found;
    found.version = 1;
    found.key_length = kPckKeyLengthV1;
  }
  found.sizes_offset = at + static_cast<std::size_t>(found.key_length);
  return found;
}

void pck_size_fields(std::size_t sizes_offset, std::size_t length, ByteRange& dim1,
                     ByteRange& dim2) {
  const std::size_t begin = std::min(sizes_offset, length);
  const std::size_t end = std::min(sizes_offset + kPckSizeCharacters, length);
  constexpr auto kDigits = static_cast<std::size_t>(kPckSizeDigits);
  dim1 = {begin, std::min(begin + kDigits, end)};
  // The second number is measured back from the end. If the data stops within the first number's
  // digits, both ranges cover the same bytes.
  dim2 = {end - std::min(kDigits, end - begin), end};
}

std::size_t pck_stream_start(const std::uint8_t* raw, std::size_t length, std::size_t offset) {
  std::size_t at = std::min(offset, length);
  while (at < length && (raw[at] == ' ' || raw[at] == '\t' || raw[at] == '\r')) ++at;
  // At most one line feed is skipped, because the byte after it belongs to the stream and may
  // itself have the value 0x0A.
  if (at < length && raw[at] == '\n') ++at;
  return at;
}

ByteRange mar345_high_line(const std::uint8_t* raw, std::size_t length) {
  const std::size_t marker = find(raw, 0, length, "END OF HEADER");
  // A missing marker becomes -1, as from Python's find, and slice_bound then leaves out the last
  // byte. A missing HIGH starts the line at the last byte, where stop cannot lie beyond it, so the
  // line is empty.
  const std::int64_t end = marker == kNotFound ? -1 : static_cast<std::int64_t>(marker);
  const std::size_t stop = slice_bound(end, length);
  const std::size_t high = find(raw, 0, stop, "HIGH");
  ByteRange line;
  line.begin = slice_bound(high == kNotFound ? -1 : static_cast<std::int64_t>(high), length);
  line.end = std::max(line.begin, stop);
  const std::size_t line_feed = find(raw, line.begin, line.end, "\n");
  if (line_feed != kNotFound) line.end = line_feed;
  return line;
}

bool second_word(const std::uint8_t* raw, ByteRange line, ByteRange& word) {
  std::size_t at = line.begin;
  // The second pass overwrites the first word: "HIGH 1234" yields 1234. With one word only, the
  // result is false and word still holds the first.
  for (int index = 0; index < 2; ++index) {
    while (at < line.end && is_space(raw[at])) ++at;
    if (at == line.end) return false;
    word.begin = at;
    while (at < line.end && !is_space(raw[at])) ++at;
    word.end = at;
  }
  return true;
}

ByteRange strip_whitespace(const std::uint8_t* raw, ByteRange line) {
  while (line.begin < line.end && is_space(raw[line.begin])) ++line.begin;
  while (line.end > line.begin && is_space(raw[line.end - 1])) --line.end;
  return line;
}

std::int64_t mar345_records_end(std::int64_t normal_offset, int key_length) {
  // Counts back from the stream's offset over the key, the sizes and the header line's opening.
  // The result can be negative for a small offset.
  return normal_offset - key_length - kPckSizeCharacters - kPckHeaderLineOpening;
}

std::int64_t mar345_overflow_records(std::int32_t overflow_count) {
  // Rounds up to whole records, so 0 pairs need 0 records and 1 pair needs 1. Widening first keeps
  // a count near INT32_MAX from overflowing.
  return (std::int64_t{overflow_count} + kMar345PairsPerRecord - 1) / kMar345PairsPerRecord;
}

bool mar345_overflow_block(std::int64_t records_end, std::int32_t overflow_count,
                           std::size_t length, ByteRange& block) {
  const std::int64_t begin =
      records_end - kMar345OverflowRecordBytes * mar345_overflow_records(overflow_count);
  // A negative begin must be rejected before slice_bound, which would count it from the end of the
  // data and pick unrelated bytes.
  if (begin < 0) return false;
  block.begin = slice_bound(begin, length);
  block.end = std::max(block.begin, slice_bound(records_end, length));
  return true;
}

}  // namespace zarvex
