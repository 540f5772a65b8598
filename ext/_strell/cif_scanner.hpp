// Cuts CIF and CBF text into the byte ranges of its fields: words, quoted strings and
// semicolon text fields; comments are dropped and binary sections inside text fields are
// passed over without being looked at. Plain memory in, field boundaries out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ext/_strell/cif_block_masks.hpp"

namespace strell {

inline constexpr std::string_view kBinaryMarker = "--CIF-BINARY-FORMAT-SECTION--";

// A field as the scan delimits it, before stripping: [begin, end). A field that runs to the
// end of the text has end == text size.
struct FieldBounds {
  std::size_t begin;
  std::size_t end;
};

// Yields the fields of one text in order, one per call of next(). Reads only
// text[0, size); the text must outlive the scanner and stay unchanged while it is used.
class CifScanner {
 public:
  CifScanner(const std::uint8_t* text, std::size_t size,
             lumora::Kernel kernel = lumora::process_kernel()) noexcept;

  // The next field, or false once the text is exhausted.
  bool next(FieldBounds& field) noexcept {
    // Inline, as most fields are handed out from the queue.
    if (taken_ < queued_) {
      field = queue_[taken_++];
      return true;
    }
    return scan_on(field);
  }

  // Which kinds of byte can change the scan in each situation; every other byte is passed
  // over in a tight loop.
  enum Mode : std::uint8_t {
    between_fields,
    in_word,
    in_single_quoted,
    in_double_quoted,
    quote_without_field,  // a quote flag left set by a text field that opened inside a string
    in_text_field,
    in_comment,
    mode_count
  };

 private:
  // One step of the scan at position_; true when it completed a field into `field`.
  bool scan_on(FieldBounds& field) noexcept;
  bool step(FieldBounds& field) noexcept;
  bool scan_block() noexcept;
  bool start_of_line() const noexcept;
  void skip_binary_section() noexcept;
  enum class QuoteStep { passed, opened, closed };
  QuoteStep quote(bool& mine, bool other, std::size_t i, bool blank_before,
                  bool blank_after) noexcept;
  bool finish_quote(QuoteStep quoted, std::size_t i, FieldBounds& field) noexcept;
  void update_mode() noexcept;

  const std::uint8_t* text_;
  std::size_t size_;
  std::size_t position_ = 0;
  std::size_t start_ = 0;  // start of the open field, when field_open_
  bool field_open_ = false;
  bool in_comment_ = false;
  bool in_single_quote_ = false;
  bool in_double_quote_ = false;
  bool in_text_field_ = false;
  bool finished_ = false;
  Mode mode_ = between_fields;
  BlockMasker mask_block_;
  // Words cut by scan_block(), handed out before the scan goes on.
  FieldBounds queue_[kBlockBytes / 2];
  unsigned queued_ = 0;
  unsigned taken_ = 0;
};

// The range left after removing leading and trailing ASCII whitespace (" \t\n\r\v\f"), as
// the byte strings' strip() without arguments does. Inline: it runs once per field.
inline FieldBounds strip_ascii_whitespace(const std::uint8_t* text, FieldBounds field) noexcept {
  // '\t', '\n', '\v', '\f' and '\r' are 9 to 13.
  const auto is_space = [](std::uint8_t c) { return c == ' ' || static_cast<unsigned>(c - 9) < 5; };
  while (field.begin < field.end && is_space(text[field.begin])) ++field.begin;
  while (field.end > field.begin && is_space(text[field.end - 1])) --field.end;
  return field;
}

}  // namespace strell
