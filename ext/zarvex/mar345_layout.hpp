// Finding the pieces of a mar345 file in its bytes: the pack header line, the stream after
// it, the "HIGH" line of the text header and the block of overflow records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvex {

// Bytes raw[begin, end).
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// An offset taken the way a Python slice bound is: negative counts from the end, and the
// result is clamped to 0 .. length.
std::size_t slice_bound(std::int64_t offset, std::size_t length);

// The first "CCP4 packed image V2, X: " key, or else the first version-1 key. Version 0
// when neither occurs.
struct PckHeaderKey {
  int version = 0;
  std::size_t sizes_offset = 0;  // just after the key: "XXXX, Y: YYYY"
  int key_length = 0;
};
PckHeaderKey pck_find_header_key(const std::uint8_t* raw, std::size_t length);

// The 13 size characters at `sizes_offset` (fewer when raw ends earlier): the first four
// and the last four of them.
void pck_size_fields(std::size_t sizes_offset, std::size_t length, ByteRange& dim1,
                     ByteRange& dim2);

// The stream's first byte: past the end of the header line, which is any spaces, tabs and
// carriage returns and then one line feed, if one follows. `offset` is clamped to length.
std::size_t pck_stream_start(const std::uint8_t* raw, std::size_t length, std::size_t offset);

// The text from the first "HIGH" before "END OF HEADER" (the whole of raw but its last byte
// when that marker is absent) up to that marker, cut at its first line feed.
ByteRange mar345_high_line(const std::uint8_t* raw, std::size_t length);

// The words of `line` separated by runs of ASCII whitespace: the second one, if any.
bool second_word(const std::uint8_t* raw, ByteRange line, ByteRange& word);

// `line` without leading and trailing ASCII whitespace.
ByteRange strip_whitespace(const std::uint8_t* raw, ByteRange line);

// Overflow records: 64 bytes each, eight (address, value) pairs of 32-bit integers.
inline constexpr int kMar345OverflowRecordBytes = 64;
inline constexpr int kMar345PairsPerRecord = 8;
// The pack header line opens with one line feed, just after the overflow records.
inline constexpr int kPckHeaderLineOpening = 1;

// Where the overflow records end: before the header line whose size characters end at
// `normal_offset`, its key `key_length` characters long.
std::int64_t mar345_records_end(std::int64_t normal_offset, int key_length);

// How many records hold `overflow_count` pixels.
std::int64_t mar345_overflow_records(std::int32_t overflow_count);

// The records of `overflow_count` pixels end at `records_end`. False when they would begin
// before raw; otherwise the block as a slice of raw.
bool mar345_overflow_block(std::int64_t records_end, std::int32_t overflow_count,
                           std::size_t length, ByteRange& block);

}  // namespace zarvex
