// A packer written the plain way, step by step from the format's rules: differences pixel by
// pixel, the greedy chunk choice computing each run's cost by scanning it, fields written bit
// by bit. The codec's packer must give the same bytes; this one is kept slow on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/cpp/support/pck_test_support.hpp"

namespace zarvex_test {

inline int reference_width(std::int64_t magnitude) {
  if (magnitude == 0) return 0;
  if (magnitude < 8) return 4;
  if (magnitude < 16) return 5;
  if (magnitude < 32) return 6;
  if (magnitude < 64) return 7;
  if (magnitude < 128) return 8;
  if (magnitude < 32768) return 16;
  return 32;
}

// Cost in bits of `count` differences at their common width.
inline int reference_cost(const std::vector<std::int64_t>& d, std::size_t from, int count) {
  std::int64_t largest = 0;
  for (int k = 0; k < count; ++k)
    largest = std::max(largest, d[from + k] < 0 ? -d[from + k] : d[from + k]);
  return reference_width(largest) * count;
}

inline unsigned reference_width_code(int width) {
  static const int widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};
  unsigned code = 0;
  while (widths[code] != width) ++code;
  return code;
}

// Header line and stream of dim1 * dim2 row-major pixels.
inline std::vector<std::uint8_t> reference_pack(const std::vector<std::uint16_t>& pixels, int dim1,
                                                int dim2) {
  char line[64];
  std::snprintf(line, sizeof line, "\nCCP4 packed image, X: %04d, Y: %04d\n", dim1, dim2);
  std::vector<std::uint8_t> out(line, line + std::string(line).size());
  const std::int64_t total = std::int64_t{dim1} * dim2;
  if (total <= 0) return out;
  auto s = [&](std::int64_t i) {
    return std::int64_t{static_cast<std::int16_t>(pixels[static_cast<std::size_t>(i)])};
  };
  StreamBuilder stream;
  for (std::int64_t first = 0; first < total; first += 16384) {
    std::vector<std::int64_t> d;
    for (std::int64_t i = first; i < std::min(total, first + 16384); ++i) {
      if (i == 0) {
        d.push_back(s(0));
      } else if (i <= dim1) {
        d.push_back(s(i) - s(i - 1));
      } else {
        const std::int64_t sum = s(i - dim1 - 1) + s(i - 1) + s(i - dim1) + s(i - dim1 + 1) + 2;
        d.push_back(s(i) - sum / 4);  // C division truncates toward zero
      }
    }
    const std::size_t last = d.size() - 1;
    for (std::size_t cur = 0; cur <= last;) {
      int n = 1;
      int bits = reference_cost(d, cur, 1);
      while (last - cur > static_cast<std::size_t>(2 * n)) {
        const int second = reference_cost(d, cur + static_cast<std::size_t>(n), n);
        const int merged = 2 * std::max(bits, second);
        if (!(merged < bits + second + 6)) break;
        bits = merged;
        if (n == 64) {
          n = 128;
          break;
        }
        n *= 2;
      }
      const int width = bits / n;
      unsigned count_code = 0;
      while ((1 << count_code) != n) ++count_code;
      stream.put(count_code, 3).put(reference_width_code(width), 3);
      for (int k = 0; k < n && width > 0; ++k) {
        stream.put(static_cast<std::uint64_t>(d[cur + static_cast<std::size_t>(k)]) &
                       ((std::uint64_t{1} << width) - 1),
                   static_cast<unsigned>(width));
      }
      cur += static_cast<std::size_t>(n);
    }
  }
  out.insert(out.end(), stream.bytes().begin(), stream.bytes().end());
  return out;
}

}  // namespace zarvex_test
