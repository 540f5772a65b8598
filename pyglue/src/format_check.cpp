// The element format check: a buffer's struct-style format text against one declared element.
#include <cstddef>

#include "pyglue/buffers.hpp"

namespace pyglue {

namespace {

struct FoundElement {
  char code = 0;  // 0 when the format ended before a type character
  bool complex = false;
};

// Gives the wording for mismatch messages. Code 0 reads "end", for a format that ran out before
// giving an element.
const char* describe(const FoundElement& found) {
  switch (found.code) {
    case 0: return "end";
    case 'c': return "'char'";
    case 'b': return "'signed char'";
    case 'B': return "'unsigned char'";
    case 'h': return "'short'";
    case 'H': return "'unsigned short'";
    case 'i': return "'int'";
    case 'I': return "'unsigned int'";
    case 'l': return "'long'";
    case 'L': return "'unsigned long'";
    case 'q': return "'long long'";
    case 'Q': return "'unsigned long long'";
    case 'f': return found.complex ? "'complex float'" : "'float'";
    case 'd': return found.complex ? "'complex double'" : "'double'";
    case 'g': return found.complex ? "'complex long double'" : "'long double'";
    case 'T': return "a struct";
    case 'O': return "Python object";
    case 'P': return "a pointer";
    case 's':
    case 'p': return "a string";
    default: return "unparseable format string";
  }
}

// Size of one element under the native ('@') or standard ('=', '<', '^') size rules.
std::size_t element_size(char code, bool complex, bool native) {
  // A complex element is two reals, so 'Zd' takes 16 bytes.
  const std::size_t factor = complex ? 2 : 1;
  switch (code) {
    case 'c':
    case 'b':
    case 'B':
    case 's':
    case 'p':
    case 'x': return 1;
    case 'h':
    case 'H': return 2;
    case 'i':
    case 'I': return 4;
    case 'l':
    // Only 'l', 'L' and 'g' depend on the size rules: where long has 8 bytes, "l" is 8 but "=l" is
    // 4.
    case 'L': return native ? sizeof(long) : 4;
    case 'q':
    case 'Q': return 8;
    case 'f': return factor * 4;
    case 'd': return factor * 8;
    case 'g': return factor * (native ? sizeof(long double) : 8);
    case 'O':
    case 'P': return sizeof(void*);
    default: return 0;
  }
}

// Kind and size are judged apart, so codes of equal kind and width are interchangeable: where long
// has 8 bytes, a native 'l' satisfies a declared 8-byte signed integer just as 'q' does.
ElementKind kind_of(char code, bool complex) {
  switch (code) {
    case 'c': return ElementKind::character;
    case 'B':
    case 'H':
    case 'I':
    case 'L':
    case 'Q': return ElementKind::unsigned_int;
    case 'f':
    case 'd':
    case 'g': return complex ? ElementKind::complex : ElementKind::real;
    case 'O': return ElementKind::object;
    case 'P': return ElementKind::pointer;
    case 'T': return ElementKind::structure;
    default: return ElementKind::signed_int;  // b h i l q, and the string codes s p
  }
}

bool is_type_code(char c) {
  switch (c) {
    case 'c':
    case 'b':
    case 'B':
    case 'h':
    case 'H':
    case 'i':
    case 'I':
    case 'l':
    case 'L':
    case 'q':
    case 'Q':
    case 'f':
    case 'd':
    case 'g':
    case 'O':
    case 'P':
    case 's':
    case 'p':
    case 'T': return true;
    default: return false;
  }
}

// `quote` is empty when the expected thing is the end of the format rather than a type name. It
// always returns false, so callers can return its result directly.
bool raise_mismatch(const char* quote, const char* expected, const FoundElement& found) {
  PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", quote,
               expected, quote, describe(found));
  return false;
}

}  // namespace

// Walks the format once, with `p` on the next unread character. Byte-order marks set the size
// rules for what follows, spaces and padding are skipped, and exactly one element must match
// `type`. For "=d" the mark clears `native`, 'd' gives a real of 8 bytes and sets `matched`, and
// the terminator then returns true.
bool check_element_format(const char* format, const ElementType& type) {
  bool native = true;
  bool matched = false;  // the one declared element has been seen
  // A null format is read as an empty one and so fails as "end" instead of being taken for bytes.
  const char* p = format ? format : "";
  while (true) {
    char c = *p;
    if (c == ' ' || c == '\r' || c == '\n') {
      ++p;
      continue;
    }
    if (c == '@') {
      native = true;
      ++p;
      continue;
    }
    if (c == '=' || c == '<' || c == '^') {
      native = false;
      ++p;
      continue;
    }
    // Refused wherever it appears, even before a one-byte element whose byte order would not
    // matter.
    if (c == '>' || c == '!') {
      PyErr_SetString(PyExc_ValueError,
                      "Big-endian buffer not supported on little-endian compiler");
      return false;
    }
    std::size_t count = 1;
    if (c >= '0' && c <= '9') {
      // The digits build the count, so "1d" equals "d" while "2d" is refused further down. `c` is
      // read again because `p` now stands behind them.
      count = 0;
      while (*p >= '0' && *p <= '9') count = count * 10 + static_cast<std::size_t>(*p++ - '0');
      c = *p;
    }
    if (c == 'x') {
      // The whole run, such as "8x", is passed over whatever its count, before or after the
      // element.
      p += 1;
      continue;
    }  // padding carries no element
    FoundElement found;
    if (c == 'Z') {
      // Looking one ahead stays inside the text: if 'Z' is last, this reads the terminator, which
      // is refused.
      const char next = p[1];
      if (next != 'f' && next != 'd' && next != 'g') {
        PyErr_Format(PyExc_ValueError, "Unexpected format string character: '%c'", next);
        return false;
      }
      found.complex = true;
      c = next;
      // Moves onto the letter after 'Z'; the step at the end of the loop then passes the letter
      // itself.
      ++p;
    }
    // `found` is still blank here, so an unmatched format is reported as "end".
    if (c == '\0') {
      if (matched) return true;
      return raise_mismatch("'", type.name, found);
    }
    if (!is_type_code(c)) {
      PyErr_Format(PyExc_ValueError,
                   "Does not understand character buffer dtype format string ('%c')", c);
      return false;
    }
    found.code = c;
    // A second element, or a repeat count above one, is more than one declared element holds.
    if (matched || count != 1) return raise_mismatch("", "end", found);
    const std::size_t size = element_size(c, found.complex, native);
    const ElementKind kind = kind_of(c, found.complex);
    // A char and a one-byte integer of either sign stand for each other, as long as one side is a
    // char. 'b' against a declared unsigned char gains nothing from this and fails on kind.
    const bool one_byte_char =
        (kind == ElementKind::character || type.kind == ElementKind::character) &&
        size == type.size;
    // Size alone would not do: 'Zf' and 'd' both take 8 bytes and only the kind separates them. A
    // struct is refused whatever was declared.
    if (c == 'T' || !(one_byte_char || (kind == type.kind && size == type.size))) {
      return raise_mismatch("'", type.name, found);
    }
    matched = true;
    ++p;
  }
}

}  // namespace pyglue
