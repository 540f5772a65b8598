// The tokenizer's scan written out step by step, one byte per step, with every state
// variable of the scan kept as such. It is the yardstick the fast scanner is compared with
// in the unit tests and the fuzzer; it is slow on purpose and shares no code with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ext/_strell/cif_scanner.hpp"

namespace strell::testing {

inline std::vector<FieldBounds> step_by_step_scan(const std::uint8_t* text, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  const auto in_eol = [](std::uint8_t c) { return c == '\r' || c == '\n'; };
  const auto in_blank = [&](std::uint8_t c) { return c == ' ' || c == '\t' || in_eol(c); };
  // Past the end there is nothing to read: the empty text's first byte reads as NUL.
  const auto at = [&](std::int64_t k) { return k < n ? text[k] : std::uint8_t{0}; };
  const char* marker = kBinaryMarker.data();
  const std::int64_t lbms = static_cast<std::int64_t>(kBinaryMarker.size());

  std::vector<FieldBounds> fields;
  const auto append = [&](std::int64_t from, std::int64_t to) {
    fields.push_back({static_cast<std::size_t>(from), static_cast<std::size_t>(to)});
  };
  std::int64_t i = -1;
  const std::int64_t imax = n - 1;
  std::int64_t start = -1;
  std::uint8_t prev = '\n', cur = at(0), next = 0;
  bool in_comment = false, in_single_quote = false, in_double_quote = false, multiline = false;
  bool go_on = true;
  while (go_on) {
    ++i;
    if (i < imax) {
      next = text[i + 1];
    } else {
      next = '\n';
      go_on = false;
    }
    bool binary_skip = false;
    do {
      if (in_comment) {
        if (in_eol(cur)) in_comment = false;
        break;
      }
      if (in_eol(prev)) {
        if (cur == '#') {
          in_comment = true;
          break;
        }
        if (cur == ';' && !multiline) {
          multiline = true;
          start = i + 1;
          break;
        }
        if (cur == ';' && multiline) {
          append(start, i);
          multiline = false;
          start = -1;
          break;
        }
      }
      if (multiline) {
        if (cur == '-' && n - i >= lbms &&
            std::memcmp(text + i, marker, kBinaryMarker.size()) == 0) {
          std::int64_t end = -1;
          for (std::int64_t k = i + lbms; k + lbms <= n; ++k) {
            if (std::memcmp(text + k, marker, kBinaryMarker.size()) == 0) {
              end = k - (i + lbms);
              break;
            }
          }
          i = i + end + 2 * lbms;
          binary_skip = true;
        }
        break;
      }
      if (cur == '\'') {
        if (!in_single_quote && !in_double_quote && start < 0 && in_blank(prev)) {
          in_single_quote = true;
          start = i + 1;
          break;
        }
        if (in_single_quote && !in_double_quote && start >= 0 && in_blank(next)) {
          append(start, i);
          in_single_quote = false;
          start = -1;
          break;
        }
      }
      if (in_single_quote) break;
      if (cur == '"') {
        if (!in_double_quote && start < 0 && in_blank(prev)) {
          in_double_quote = true;
          start = i + 1;
          break;
        }
        if (in_double_quote && start >= 0 && in_blank(next)) {
          append(start, i);
          in_double_quote = false;
          start = -1;
          break;
        }
      }
      if (in_double_quote) break;
      if (in_blank(cur)) {
        if (start >= 0) {
          append(start, i);
          start = -1;
        }
      } else if (start < 0) {
        start = i;
      }
    } while (false);
    if (binary_skip) {
      // At or beyond the last byte nothing further is examined.
      if (i >= imax) break;
      prev = text[i];
      cur = text[i + 1];
    } else {
      prev = cur;
      cur = next;
    }
  }
  if (start >= 0) append(start, n);
  return fields;
}

}  // namespace strell::testing
