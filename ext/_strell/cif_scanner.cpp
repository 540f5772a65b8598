#include "ext/_strell/cif_scanner.hpp"

#include <array>
#include <cstring>

namespace strell {

namespace {

constexpr bool is_end_of_line(std::uint8_t c) { return c == '\r' || c == '\n'; }
constexpr bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t' || is_end_of_line(c); }

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(bool (*member)(std::uint8_t)) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c)
    set[static_cast<std::size_t>(c)] = member(static_cast<std::uint8_t>(c));
  return set;
}

// The bytes whose step can change anything, per mode. A '#' or ';' matters only at the
// start of a line, but testing those two bytes anywhere is cheaper than tracking line ends.
constexpr std::array<ByteSet, CifScanner::mode_count> kMatters = {
    byte_set([](std::uint8_t c) { return !is_blank(c); }),                       // between fields
    byte_set(is_blank),                                                          // in a word
    byte_set([](std::uint8_t c) { return c == '\'' || c == '#' || c == ';'; }),  // '...'
    byte_set([](std::uint8_t c) { return c == '"' || c == '#' || c == ';'; }),   // "..."
    byte_set([](std::uint8_t c) { return c == '#' || c == ';'; }),               // quote, no field
    byte_set([](std::uint8_t c) { return c == '-' || c == '#' || c == ';'; }),   // text field
    byte_set(is_end_of_line),                                                    // comment
};

// Between fields, these bytes simply open a word wherever they stand.
constexpr ByteSet kOpensWord = byte_set(
    [](std::uint8_t c) { return !is_blank(c) && c != '#' && c != ';' && c != '\'' && c != '"'; });

}  // namespace

CifScanner::CifScanner(const std::uint8_t* text, std::size_t size, lumora::Kernel kernel) noexcept
    : text_(text), size_(size), mask_block_(block_masker(kernel)) {
  // An empty text is one empty field.
  if (size_ == 0) {
    field_open_ = true;
    mode_ = in_word;
  }
}

bool CifScanner::scan_on(FieldBounds& field) noexcept {
  const std::uint8_t* const end = text_ + size_;
  for (;;) {
    if (taken_ < queued_) {
      field = queue_[taken_++];
      return true;
    }
    if (position_ >= size_) break;
    if (mask_block_ != nullptr && (mode_ == between_fields || mode_ == in_word) &&
        size_ - position_ >= kBlockBytes && scan_block()) {
      continue;
    }
    const ByteSet& matters = kMatters[mode_];
    const std::uint8_t* p = text_ + position_;
    while (p != end && !matters[*p]) ++p;
    position_ = static_cast<std::size_t>(p - text_);
    if (p == end) break;
    // The two commonest steps, done without the general step: a blank ends the word, and an
    // ordinary byte between fields opens one.
    if (mode_ == in_word) {
      field = {start_, position_++};
      field_open_ = false;
      mode_ = between_fields;
      return true;
    }
    if (mode_ == between_fields && kOpensWord[*p]) {
      start_ = position_++;
      field_open_ = true;
      mode_ = in_word;
      continue;
    }
    if (step(field)) return true;
  }
  if (!finished_) {
    finished_ = true;
    if (field_open_) {
      field_open_ = false;
      field = {start_, size_};
      return true;
    }
  }
  return false;
}

// Between fields and in a word only blanks matter, until a quote, '#' or ';' (which may open
// a string, a comment or a text field): the words of the 64 bytes from position_ up to the
// first of those are cut from the blank mask at once and queued. False when that byte is the
// first one, so the byte-wise steps must take it.
bool CifScanner::scan_block() noexcept {
  const std::size_t base = position_;
  const BlockMasks masks = mask_block_(text_ + base);
  const std::size_t length =
      masks.special == 0 ? kBlockBytes : static_cast<std::size_t>(__builtin_ctzll(masks.special));
  if (length == 0) return false;
  const std::uint64_t valid =
      length == kBlockBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
  const std::uint64_t blank = masks.blank & valid;
  const std::uint64_t word = ~masks.blank & valid;
  // The byte before the block counts as a blank between fields, as a word byte in a word.
  const std::uint64_t word_before = mode_ == in_word ? 1 : 0;
  std::uint64_t starts = word & ((blank << 1) | (word_before ^ 1));
  std::uint64_t ends = blank & ((word << 1) | word_before);
  bool open = word_before != 0;
  std::size_t begin = start_;
  unsigned count = 0;
  for (; ends != 0; ends &= ends - 1) {
    if (!open) {
      begin = base + static_cast<std::size_t>(__builtin_ctzll(starts));
      starts &= starts - 1;
    }
    queue_[count++] = {begin, base + static_cast<std::size_t>(__builtin_ctzll(ends))};
    open = false;
  }
  if (starts != 0) {
    begin = base + static_cast<std::size_t>(__builtin_ctzll(starts));
    open = true;
  }
  start_ = begin;
  field_open_ = open;
  mode_ = open ? in_word : between_fields;
  position_ = base + length;
  queued_ = count;
  taken_ = 0;
  return true;
}

bool CifScanner::start_of_line() const noexcept {
  return position_ == 0 || is_end_of_line(text_[position_ - 1]);
}

void CifScanner::update_mode() noexcept {
  if (in_comment_) {
    mode_ = in_comment;
  } else if (in_text_field_) {
    mode_ = in_text_field;
  } else if (in_single_quote_ || in_double_quote_) {
    mode_ = !field_open_       ? quote_without_field
            : in_single_quote_ ? in_single_quoted
                               : in_double_quoted;
  } else {
    mode_ = field_open_ ? in_word : between_fields;
  }
}

// Passes over a binary section whose opening marker starts at position_: the scan resumes
// two bytes after the closing marker (the byte right after it is only looked at as the
// previous byte). Without a closing marker it resumes 58 bytes after the opening one.
void CifScanner::skip_binary_section() noexcept {
  const std::string_view text(reinterpret_cast<const char*>(text_), size_);
  const std::size_t closing = text.find(kBinaryMarker, position_ + kBinaryMarker.size());
  const std::size_t after = closing == std::string_view::npos ? position_ + 2 * kBinaryMarker.size()
                                                              : closing + kBinaryMarker.size() + 1;
  position_ = after < size_ ? after : size_;
}

// A quote of the kind whose flag is `mine` opens a string after a blank when no field is open
// and no other string is, and closes its own string before a blank.
CifScanner::QuoteStep CifScanner::quote(bool& mine, bool other, std::size_t i, bool blank_before,
                                        bool blank_after) noexcept {
  if (other) return QuoteStep::passed;
  if (!mine && !field_open_ && blank_before) {
    mine = true;
    field_open_ = true;
    start_ = i + 1;
    return QuoteStep::opened;
  }
  if (mine && field_open_ && blank_after) {
    mine = false;
    field_open_ = false;
    return QuoteStep::closed;
  }
  return QuoteStep::passed;
}

// After a quote opened a string (no field yet) or closed one (the field up to it).
bool CifScanner::finish_quote(QuoteStep quoted, std::size_t i, FieldBounds& field) noexcept {
  update_mode();
  if (quoted == QuoteStep::opened) return false;
  field = {start_, i};
  return true;
}

bool CifScanner::step(FieldBounds& field) noexcept {
  const std::size_t i = position_;
  const std::uint8_t cur = text_[i];
  if (in_comment_) {
    if (is_end_of_line(cur)) {
      in_comment_ = false;
      update_mode();
    }
    ++position_;
    return false;
  }
  if (start_of_line()) {
    if (cur == '#') {
      in_comment_ = true;
      update_mode();
      ++position_;
      return false;
    }
    if (cur == ';') {
      ++position_;
      if (!in_text_field_) {
        in_text_field_ = true;
        field_open_ = true;
        start_ = i + 1;
        update_mode();
        return false;
      }
      field = {start_, i};
      in_text_field_ = false;
      field_open_ = false;
      update_mode();
      return true;
    }
  }
  if (in_text_field_) {
    // Nothing but the closing semicolon and the binary marker is looked at in a text field.
    if (cur == '-' && size_ - i >= kBinaryMarker.size() &&
        std::memcmp(text_ + i, kBinaryMarker.data(), kBinaryMarker.size()) == 0) {
      skip_binary_section();
    } else {
      ++position_;
    }
    return false;
  }
  ++position_;
  // A quote opens a string only after a blank, and closes it only before one; the text
  // begins after a virtual line feed and ends before one.
  const bool blank_before = i == 0 || is_blank(text_[i - 1]);
  const bool blank_after = i + 1 == size_ || is_blank(text_[i + 1]);
  if (cur == '\'') {
    const QuoteStep quoted =
        quote(in_single_quote_, in_double_quote_, i, blank_before, blank_after);
    if (quoted != QuoteStep::passed) return finish_quote(quoted, i, field);
  }
  if (in_single_quote_) return false;
  if (cur == '"') {
    const QuoteStep quoted =
        quote(in_double_quote_, in_single_quote_, i, blank_before, blank_after);
    if (quoted != QuoteStep::passed) return finish_quote(quoted, i, field);
  }
  if (in_double_quote_) return false;
  if (is_blank(cur)) {
    if (!field_open_) return false;
    field = {start_, i};
    field_open_ = false;
    update_mode();
    return true;
  }
  if (!field_open_) {
    field_open_ = true;
    start_ = i;
    update_mode();
  }
  return false;
}

}  // namespace strell
