#include "ext/_strell/cif_scanner.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cpp/support/step_by_step_scan.hpp"

namespace strell {
namespace {

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::vector<FieldBounds> scan(std::string_view text,
                              lumora::Kernel kernel = lumora::process_kernel()) {
  std::vector<FieldBounds> fields;
  CifScanner scanner(bytes_of(text), text.size(), kernel);
  FieldBounds field;
  while (scanner.next(field)) fields.push_back(field);
  return fields;
}

// The fields as the module gives them: stripped.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  for (const FieldBounds& field : scan(text)) {
    const FieldBounds s = strip_ascii_whitespace(bytes_of(text), field);
    out.emplace_back(text.substr(s.begin, s.end - s.begin));
  }
  return out;
}

bool same(const std::vector<FieldBounds>& a, const std::vector<FieldBounds>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].begin != b[k].begin || a[k].end != b[k].end) return false;
  }
  return true;
}

const std::string kMarker(kBinaryMarker);

struct Case {
  const char* rule;
  std::string text;
  std::vector<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.rule << ": " << ::testing::PrintToString(c.text);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.rule; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

class CifTokens : public ::testing::TestWithParam<Case> {};

TEST_P(CifTokens, SplitAsTheRulesSay) {
  const Case& c = GetParam();
  EXPECT_EQ(tokens(c.text), c.expected);
  EXPECT_TRUE(same(scan(c.text), testing::step_by_step_scan(bytes_of(c.text), c.text.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CifTokens,
    ::testing::Values(
        Case{"empty text is one empty field", "", {""}},
        Case{"blanks only give nothing", " \t\r\n \n", {}},
        Case{"words and quoted strings", "data_x _a 1 'b c'", {"data_x", "_a", "1", "b c"}},
        Case{"double quotes", "data_x _a 1 'b c' \"d e\"", {"data_x", "_a", "1", "b c", "d e"}},
        Case{"quote before a letter does not close", "_a 'it's'\n", {"_a", "it's"}},
        Case{"quote inside a quoted string", "_a 'x'y z'\n", {"_a", "x'y z"}},
        Case{"other quote is ordinary", "'a \"b' \"c 'd\"", {"a \"b", "c 'd"}},
        Case{"quote after a byte is ordinary", "ab'c' x\"y\"", {"ab'c'", "x\"y\""}},
        Case{"hash in a word", "abc#def ghi", {"abc#def", "ghi"}},
        Case{"comment line", "#comment 'x\nabc", {"abc"}},
        Case{"hash after blank mid-line",
             "abc # not a comment",
             {"abc", "#", "not", "a", "comment"}},
        Case{"comment line inside a string", "'a\n#b' c\nd'", {"a\n#b' c\nd"}},
        Case{"text field", ";\nline one\nline two\n;\n", {"line one\nline two"}},
        Case{"semicolon mid-line stays", ";\na;b\n ;c\n;", {"a;b\n ;c"}},
        Case{"text field right after a word's line", "_t\n;x\n;y", {"_t", "x", "y"}},
        Case{"comment line inside a text field", ";a\n#;\n;", {"a\n#;"}},
        Case{"text field opened inside a string", "'a\n;b\n;c' d\n;e\n;", {"b", "e"}},
        Case{"unterminated word", "abc", {"abc"}},
        Case{"unterminated string", "x 'abc def", {"x", "abc def"}},
        Case{"unterminated text field", ";\nabc\ndef", {"abc\ndef"}},
        Case{"quote at the very end", "a '", {"a", ""}},
        Case{"carriage return line feed", "#c\r\n_a 'b'\r\n;\r\nt\r\n;\r\n", {"_a", "b", "t"}},
        Case{"lone carriage return", "#c\r_a 'b'\r;\rt\r;\r", {"_a", "b", "t"}},
        Case{"strip removes vertical tab and form feed", "\vab\f 'c\v'", {"ab", "c"}}),
    case_name);

TEST(CifBinarySection, ItsBytesAreNotScanned) {
  const std::string binary = "\x01\n;x'y\"\n;\x80\xff";
  const std::string body = kMarker + "\r\n" + binary + kMarker + "--";
  const std::string text = "_d\n;\n" + body + "\n;\n_e";
  EXPECT_EQ(tokens(text), (std::vector<std::string>{"_d", body, "_e"}));
}

TEST(CifBinarySection, MissingClosingMarkerNearTheEndRunsToTheEnd) {
  for (std::size_t tail = 0; tail <= 58 - kMarker.size(); ++tail) {
    const std::string body = kMarker + std::string(tail, ';');
    const std::string text = ";\n" + body;
    EXPECT_EQ(tokens(text), std::vector<std::string>{body}) << tail;
  }
}

TEST(CifBinarySection, MissingClosingMarkerResumes58BytesOn) {
  // The marker starts at 1: the byte at 58 is seen only as the previous byte and the scan
  // resumes at 59, where a semicolon after a line end closes the field.
  const std::string text = ";" + kMarker + std::string(28, 'b') + "\n;\nw";
  ASSERT_EQ(text.find("\n;"), 58u);
  EXPECT_EQ(tokens(text), (std::vector<std::string>{text.substr(1, 57), "w"}));
  // One byte earlier the semicolon is the byte seen only as the previous one.
  const std::string shorter = ";" + kMarker + std::string(27, 'b') + "\n;\nw";
  EXPECT_EQ(tokens(shorter), std::vector<std::string>{shorter.substr(1)});
}

TEST(CifBinarySection, ClosingMarkerAtOrNextToTheEnd) {
  for (const std::string tail : {"", "-", "--", "-\n;"}) {
    const std::string text = ";" + kMarker + "bin" + kMarker + tail;
    const auto fields = scan(text);
    EXPECT_TRUE(same(fields, testing::step_by_step_scan(bytes_of(text), text.size()))) << tail;
  }
  // The byte after the closing marker is only the previous byte: this semicolon closes.
  EXPECT_EQ(tokens(";" + kMarker + kMarker + "\n;x"),
            (std::vector<std::string>{kMarker + kMarker, "x"}));
}

TEST(CifScanner, EmptyTextReadsNoByte) {
  CifScanner scanner(nullptr, 0);
  FieldBounds field{7, 7};
  ASSERT_TRUE(scanner.next(field));
  EXPECT_EQ(field.begin, 0u);
  EXPECT_EQ(field.end, 0u);
  EXPECT_FALSE(scanner.next(field));
}

// Texts drawn from the bytes the rules care about, compared with the step-by-step scan.
TEST(CifScanner, AgreesWithTheStepByStepScan) {
  const std::string alphabet = std::string(" \t\r\n\n'\"#;-ab\v") + kMarker.substr(0, 2);
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const auto length = std::uniform_int_distribution<int>(0, 120)(random);
    for (int k = 0; k < length; ++k) {
      if (random() % 64 == 0) {
        text += kMarker;
      } else {
        text += alphabet[random() % alphabet.size()];
      }
    }
    ASSERT_TRUE(same(scan(text), testing::step_by_step_scan(bytes_of(text), text.size())))
        << "text: " << ::testing::PrintToString(text);
  }
}

using lumora::kKernels;

// Every kernel cuts `text` into the step-by-step scan's fields.
void expect_every_kernel_as_step_by_step(const std::string& text) {
  const std::vector<FieldBounds> expected = testing::step_by_step_scan(bytes_of(text), text.size());
  for (const lumora::Kernel kernel : kKernels) {
    ASSERT_TRUE(same(scan(text, kernel), expected))
        << "kernel " << lumora::kernel_name(kernel) << ", text: " << ::testing::PrintToString(text);
  }
}

// Mostly words and blanks, so that whole 64-byte blocks are cut from their masks, with now and
// then a byte that hands the scan back to the byte-wise steps (a quote, a comment, a text
// field, '\v' that is no blank, a binary marker) at every offset in a block: every kernel
// gives the step-by-step scan's fields.
TEST(CifScanner, EveryKernelAgreesWithTheStepByStepScan) {
  const std::string words = "abcdefgh.?-0123456789";
  const std::string blanks = " \t\r\n";
  const std::string others = std::string("'\"#;\v\f") + "\n;";
  std::mt19937 random(777);
  for (int round = 0; round < 4000; ++round) {
    const unsigned rare = 1u << (round % 9);  // from every second byte to one in 256
    std::string text;
    const auto length = std::uniform_int_distribution<int>(0, 400)(random);
    while (static_cast<int>(text.size()) < length) {
      const auto pick = static_cast<unsigned>(random());
      if (pick % rare == 0) {
        text += pick % 97 == 0 ? kMarker : std::string(1, others[(pick / rare) % others.size()]);
      } else if (pick % 3 == 0) {
        text += blanks[(pick / 3) % blanks.size()];
      } else {
        text += words[(pick / 7) % words.size()];
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_every_kernel_as_step_by_step(text));
  }
}

// A word or a blank run that crosses a block edge, or ends right on it, at the end of the text.
TEST(CifScanner, WordsAcrossBlockEdgesAndAtTheEnd) {
  for (std::size_t length = 60; length <= 200; ++length) {
    for (std::size_t word = 1; word <= 70; word += 3) {
      std::string text;
      while (text.size() < length) text += std::string(word, 'w') + (text.size() % 2 ? " " : "\n");
      text.resize(length);
      ASSERT_NO_FATAL_FAILURE(expect_every_kernel_as_step_by_step(text));
    }
  }
}

}  // namespace
}  // namespace strell
