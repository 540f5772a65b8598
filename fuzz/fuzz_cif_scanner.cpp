// libFuzzer target for the CIF scanner.
//
// Input: the text, except that each byte 0x01 stands for the whole binary-section marker,
// so that binary sections (closed, unclosed, back to back, near the end) are reached often.
//
// Invariant: every field lies inside the text (begin <= end <= size), fields come in order
// and do not overlap (each begins at or after the end of the one before), only the last one
// may run to the end of the text, the stripped range lies inside its field and neither
// begins nor ends with ASCII whitespace; the empty text gives exactly one empty field; and
// the fields are exactly those of the step-by-step scan, with every scan kernel. The text is
// an exact-size heap copy, so AddressSanitizer reports any read past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ext/_strell/cif_scanner.hpp"
#include "tests/cpp/support/step_by_step_scan.hpp"

namespace {

using namespace strell;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_ascii_whitespace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string expand_markers(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t k = 0; k < size; ++k) {
    if (data[k] == 0x01) {
      text += kBinaryMarker;
    } else {
      text += static_cast<char>(data[k]);
    }
  }
  return text;
}

// The invariants above, and the step-by-step scan's fields, for one kernel.
void check_kernel(const std::uint8_t* text, std::size_t n, lumora::Kernel kernel,
                  const std::vector<FieldBounds>& expected) {
  std::vector<FieldBounds> fields;
  CifScanner scanner(n == 0 ? nullptr : text, n, kernel);
  FieldBounds field;
  std::size_t previous_end = 0;
  while (scanner.next(field)) {
    check(field.begin <= field.end && field.end <= n);
    check(field.begin >= previous_end);
    check(fields.empty() || fields.back().end < n);
    if (n > 0) {
      const FieldBounds stripped = strip_ascii_whitespace(text, field);
      check(field.begin <= stripped.begin && stripped.begin <= stripped.end &&
            stripped.end <= field.end);
      check(stripped.begin == stripped.end || (!is_ascii_whitespace(text[stripped.begin]) &&
                                               !is_ascii_whitespace(text[stripped.end - 1])));
    }
    previous_end = field.end;
    fields.push_back(field);
  }
  check(!scanner.next(field));
  if (n == 0) check(fields.size() == 1 && fields[0].begin == 0 && fields[0].end == 0);

  check(expected.size() == fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    check(expected[k].begin == fields[k].begin && expected[k].end == fields[k].end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string expanded = expand_markers(data, size);
  const std::size_t n = expanded.size();
  std::unique_ptr<std::uint8_t[]> text(new std::uint8_t[n == 0 ? 1 : n]);
  std::memcpy(text.get(), expanded.data(), n);

  const std::vector<FieldBounds> expected = testing::step_by_step_scan(text.get(), n);
  for (const lumora::Kernel kernel : lumora::kKernels) {
    check_kernel(text.get(), n, kernel, expected);
  }
  return 0;
}
