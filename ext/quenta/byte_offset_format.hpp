// The byte-offset stream: each value is its difference from the previous one (the first from 0),
// in a 1-, 3-, 7- or 15-byte form. A form's first field holding its escape value announces the
// next wider form: 0x80 in the first byte, 0x8000 in the 16-bit field, 0x80000000 in the 32-bit
// one. Multi-byte fields are little-endian two's complement. One definition for encoder and
// decoder.
#pragma once
#include <cstdint>

namespace quenta::byte_offset {

inline constexpr std::uint8_t kEscape8 = 0x80;
inline constexpr std::uint16_t kEscape16 = 0x8000;
inline constexpr std::uint32_t kEscape32 = 0x80000000u;

inline constexpr int kForm1 = 1;    // d
inline constexpr int kForm3 = 3;    // 80, d16
inline constexpr int kForm7 = 7;    // 80, 00 80, d32
inline constexpr int kForm15 = 15;  // 80, 00 80, 00 00 00 80, d64

// Largest magnitude the encoders put in each narrower form (the escape value stays out).
inline constexpr std::int64_t kMax8 = 127;
inline constexpr std::int64_t kMax16 = 32767;
inline constexpr std::int64_t kMax32 = 2147483647;

// The fields are read and written with lumora::load_le16/32/64 and store_le64
// (little_endian.hpp).

}  // namespace quenta::byte_offset
