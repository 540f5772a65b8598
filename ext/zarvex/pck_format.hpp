// The "CCP4 packed image" format, versions 1 and 2: header lines, chunk headers, width
// tables and the predictor. The encoder and both decoders take every format rule from here.
#pragma once

#include <cstdint>

namespace zarvex {

// Header lines, written as "\n" + line + "\n"; a reader finds the key and takes X from the
// first four and Y from the last four of the 13 characters after it.
inline constexpr char kPckHeaderLineV1[] = "\nCCP4 packed image, X: %04d, Y: %04d\n";
inline constexpr char kPckKeyV1[] = "CCP4 packed image, X: ";
inline constexpr char kPckKeyV2[] = "CCP4 packed image V2, X: ";
inline constexpr int kPckKeyLengthV1 = sizeof kPckKeyV1 - 1;  // 22
inline constexpr int kPckKeyLengthV2 = sizeof kPckKeyV2 - 1;  // 25
inline constexpr int kPckSizeCharacters = 13;                 // "XXXX, Y: YYYY"
inline constexpr int kPckSizeDigits = 4;                      // "XXXX" and "YYYY"

// The encoder works in blocks of differences; no chunk spans two blocks.
inline constexpr int kPckBlockLength = 0x4000;
inline constexpr int kPckLargestChunkV1 = 128;

// Pixels are 16-bit; the predictor reads them as two's-complement numbers.
inline std::int32_t pck_signed(std::uint32_t pixel) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pixel));
}

// S = upper-left + upper + upper-right + left + 2, each neighbour read as pck_signed.
inline std::int32_t pck_neighbour_sum(std::int32_t upper_left, std::int32_t upper,
                                      std::int32_t upper_right, std::int32_t left) {
  return upper_left + upper + upper_right + left + 2;
}

// Chunk header: count code in the low bits (count = 2^code), width code above it.
struct PckFormatV1 {
  static constexpr unsigned kCountBits = 3;
  static constexpr unsigned kHeaderBits = 6;
  static constexpr std::uint8_t kWidths[8] = {0, 4, 5, 6, 7, 8, 16, 32};
  // S / 4 truncated toward zero: -2 / 4 gives 0, -5 / 4 gives -1.
  static std::int32_t prediction(std::int32_t sum) { return sum / 4; }
};

struct PckFormatV2 {
  static constexpr unsigned kCountBits = 4;
  static constexpr unsigned kHeaderBits = 8;
  static constexpr std::uint8_t kWidths[16] = {0,  4,  5,  6,  7,  8,  9,  10,
                                               11, 12, 13, 14, 15, 16, 32, 0};
  // S / 4 rounded down: -2 / 4 gives -1 (an arithmetic shift, as every supported compiler does).
  static std::int32_t prediction(std::int32_t sum) { return sum >> 2; }
};

// Width the encoder gives a run whose largest absolute difference has this many significant
// bits (0 to 17): 1..7 -> 4, 8..15 -> 5, ... 64..127 -> 8, 128..32767 -> 16, more -> 32.
inline constexpr std::uint8_t kPckWidthForMagnitudeBits[18] = {0,  4,  4,  4,  5,  6,  7,  8,  16,
                                                               16, 16, 16, 16, 16, 16, 16, 32, 32};

// The version-1 width table read backwards, for the widths the encoder uses.
inline unsigned pck_width_code_v1(unsigned width) {
  switch (width) {
    case 0: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    case 16: return 6;
    default: return 7;  // 32
  }
}

}  // namespace zarvex
