// The launcher's decisions, checked on the host: variant choice, directory cut, interpreter
// path, child command line, the command-line limit and the growing read of the module path.
#include "launcher/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane_launcher::choose_variant;
using orvane_launcher::executable_directory;
using orvane_launcher::kCommandLineCapacity;
using orvane_launcher::LaunchPlan;
using orvane_launcher::plan_launch;
using orvane_launcher::read_with_growing_buffer;
using orvane_launcher::Variant;

// The directory holds a blank, so the plans below also show that the application path is passed
// without quotes.
constexpr std::u16string_view launcher_path = u"C:\\Program Files\\Orvane\\orvane_launcher.exe";

struct VariantCase {
  std::u16string_view arguments;
  Variant expected;
};

class VariantChoice : public ::testing::TestWithParam<VariantCase> {};

// The rule behind the table: console when '-' and 'c' stand next to each other anywhere in the
// text, windowless otherwise. "--config" counts through its second dash, while "- c" does not
// because of the blank.
TEST_P(VariantChoice, FollowsPlainSubstringSearch) {
  EXPECT_EQ(choose_variant(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VariantChoice,
    ::testing::Values(VariantCase{u"", Variant::windowless},
                      VariantCase{u"-c \"print('hi')\"", Variant::console},
                      VariantCase{u"--command run.py", Variant::console},
                      VariantCase{u"--config app.ini", Variant::console},          // holds "-c"
                      VariantCase{u"D:\\scans\\run-c7\\a.img", Variant::console},  // inside a path
                      VariantCase{u"\"x\"-c", Variant::console},        // quotes play no part
                      VariantCase{u"-C app.ini", Variant::windowless},  // case-sensitive
                      VariantCase{u"- c", Variant::windowless},
                      VariantCase{u"\u2014c \u2013c",
                                  Variant::windowless},  // dashes that are not '-'
                      VariantCase{u"D:\\scans\\image.img", Variant::windowless},
                      VariantCase{u"\u0424\u0430\u0439\u043b -c", Variant::console},
                      VariantCase{u"\u0424\u0430\u0439\u043b.img", Variant::windowless}));

// The numbers are written out, so a changed flag in the launcher fails here instead of changing
// both sides of the comparison.
TEST(InterpreterChoice, EachVariantHasItsFileAndFlag) {
  EXPECT_EQ(orvane_launcher::interpreter_file(Variant::console), u"orvane.exe");
  EXPECT_EQ(orvane_launcher::creation_flag(Variant::console), 0x00000010u);
  EXPECT_EQ(orvane_launcher::interpreter_file(Variant::windowless), u"orvanew.exe");
  EXPECT_EQ(orvane_launcher::creation_flag(Variant::windowless), 0x08000000u);
}

struct DirectoryCase {
  std::u16string_view module_path;
  std::u16string_view expected;
};

class DirectoryCut : public ::testing::TestWithParam<DirectoryCase> {};

// Whichever of the two separators comes last decides, and it is dropped with the file name. A
// launcher in the drive root therefore gives "C:" without a backslash; the tail that plan_launch
// appends starts with one, so the joined path is absolute again.
TEST_P(DirectoryCut, CutsBeforeTheLaterSeparator) {
  EXPECT_EQ(executable_directory(GetParam().module_path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryCut,
    ::testing::Values(
        DirectoryCase{u"C:\\App\\orvane_launcher.exe", u"C:\\App"},
        DirectoryCase{u"C:/Apps/Orvane/orvane_launcher.exe", u"C:/Apps/Orvane"},
        DirectoryCase{u"C:\\a/b\\orvane_launcher.exe", u"C:\\a/b"},
        DirectoryCase{u"C:/a\\b/orvane_launcher.exe", u"C:/a\\b"},
        DirectoryCase{u"\\\\server\\share\\orvane_launcher.exe", u"\\\\server\\share"},
        DirectoryCase{u"C:\\orvane_launcher.exe", u"C:"},
        DirectoryCase{u"orvane_launcher.exe", u"orvane_launcher.exe"},  // no separator
        DirectoryCase{u"", u""}));

// The whole plan for one launch: the program, its command line and its creation flags.
void expect_plan(std::u16string_view path, std::u16string_view arguments,
                 std::u16string_view application, std::u16string_view command_line,
                 std::uint32_t creation_flags) {
  const auto plan = plan_launch(path, arguments);
  // A failed ASSERT returns from this helper alone, which must be void for that, and keeps the
  // empty plan from being read below.
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->application, application);
  EXPECT_EQ(plan->command_line, command_line);
  EXPECT_EQ(plan->creation_flags, creation_flags);
}

// The blank after the file name is there even when nothing follows it.
TEST(PlanLaunch, NoArgumentsStartsWindowlessWithOneBlank) {
  expect_plan(launcher_path, u"", u"C:\\Program Files\\Orvane\\orvane\\orvanew.exe",
              u"orvanew.exe ", 0x08000000u);
}

// The double blank and the trailing tab would be lost if the arguments were split and joined
// again; they must arrive unit for unit.
TEST(PlanLaunch, CommandKeepsItsQuotesExactly) {
  const std::u16string arguments = u"-c \"import sys; print(sys.argv[1:])\"  \"a b\"\t";
  expect_plan(launcher_path, arguments, u"C:\\Program Files\\Orvane\\orvane\\orvane.exe",
              u"orvane.exe " + arguments, 0x00000010u);
}

TEST(PlanLaunch, ConfigOptionSelectsTheConsoleInterpreter) {
  expect_plan(launcher_path, u"--config=site.ini", u"C:\\Program Files\\Orvane\\orvane\\orvane.exe",
              u"orvane.exe --config=site.ini", 0x00000010u);
}

TEST(PlanLaunch, ForwardSlashPathGetsABackslashTail) {
  const auto plan = plan_launch(u"C:/Apps/Orvane/orvane_launcher.exe", u"scan.img");
  ASSERT_TRUE(plan);
  // The cut keeps the slashes of the directory as they came, and the appended tail brings its own
  // backslashes, so the result mixes both.
  EXPECT_EQ(plan->application, u"C:/Apps/Orvane\\orvane\\orvanew.exe");
}

// Follows from the directory cut, which returns a path without a separator unchanged: the file
// name then stands where the directory would.
TEST(PlanLaunch, PathWithoutSeparatorIsUsedWhole) {
  const auto plan = plan_launch(u"orvane_launcher.exe", u"");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->application, u"orvane_launcher.exe\\orvane\\orvanew.exe");
}

TEST(PlanLaunch, ArgumentsAboveLatin1AndOfAnyLengthPassUnchanged) {
  // Cyrillic, CJK, a surrogate pair and a lone low surrogate: UTF-16 units go through as they are.
  const std::u16string piece =
      u"\"D:\\\u0414\u0430\u043d\u043d\u044b\u0435\\\u6587\u4ef6 \U0001F600\xDC00.img\" ";
  std::u16string arguments;
  while (arguments.size() < 6000) arguments += piece;
  // One short text and one of at least 6000 units. Neither holds "-c", so both expect the
  // windowless file name in front.
  for (const std::u16string& text : {piece, arguments}) {
    const auto plan = plan_launch(launcher_path, text);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->command_line, u"orvanew.exe " + text);
  }
}

TEST(PlanLaunch, LongInstallPathIsKeptWhole) {
  // Each turn adds 8 units to the first 2, so the loop ends at 2002, far above the 260 units with
  // which the module path read starts in the tests below.
  std::u16string directory = u"C:";
  while (directory.size() < 2000) directory += u"\\\u0433\u043b\u0443\u0431\u043e\u043a\u043e";
  const auto plan = plan_launch(directory + u"\\orvane_launcher.exe", u"-c pass");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->application, directory + u"\\orvane\\orvane.exe");
}

TEST(PlanLaunch, CommandLineUpToThePlatformLimitAndNoFurther) {
  // The limit counts the terminator, so the longest line holds capacity - 1 units.
  for (const auto& [file, filler] : {std::pair{std::u16string_view(u"orvanew.exe "), u'x'},
                                     std::pair{std::u16string_view(u"orvane.exe "), u'c'}}) {
    // Fills the line to exactly capacity - 1 together with the file name and its blank: 12 units
    // for the windowless interpreter, 11 for the console one.
    std::u16string arguments(kCommandLineCapacity - 1 - file.size(), filler);
    // Followed by the filler 'c', this dash forms "-c" and selects the console interpreter without
    // changing the length.
    if (filler == u'c') arguments.front() = u'-';
    const auto longest = plan_launch(launcher_path, arguments);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->command_line.size(), kCommandLineCapacity - 1);
    // Shows that the intended interpreter was chosen; with the other file name the length would
    // have been worked out from the wrong prefix.
    EXPECT_EQ(std::u16string_view(longest->command_line).substr(0, file.size()), file);
    // One more unit makes the line as long as the capacity, which leaves no place for the
    // terminator, so there must be no plan.
    arguments += filler;
    EXPECT_FALSE(plan_launch(launcher_path, arguments));
  }
}

// Behaves as GetModuleFileNameW does for a module whose path is `text`.
struct FakeModuleFileName {
  std::u16string text;
  // A pointer, so that copies of this callable record into the same vector; the test owns it and
  // must keep it alive during the read.
  std::vector<std::size_t>* capacities;
  std::size_t operator()(char16_t* buffer, std::size_t capacity) const {
    capacities->push_back(capacity);
    // Zero is the failure result, so an empty text plays a failing call. The capacity is recorded
    // before this, so the failed attempt counts too.
    if (text.empty()) return 0;
    const std::size_t copied = std::min(text.size(), capacity - 1);
    std::copy_n(text.begin(), copied, buffer);
    buffer[copied] = u'\0';
    // A text of 259 units in a buffer of 260 fits and returns 259. One of 260 units is cut to 259
    // and returns 260, so a result equal to the capacity tells the reader to try again.
    return text.size() < capacity ? text.size() : capacity;  // the full capacity: cut
  }
};

class GrowingRead : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GrowingRead, ReturnsTheWholeText) {
  std::u16string text;
  // A cycling alphabet, so text shifted by one unit differs, which a constant filler would hide.
  for (std::size_t i = 0; i < GetParam(); ++i) text += static_cast<char16_t>(u'a' + i % 26);
  std::vector<std::size_t> capacities;
  const auto result =
      read_with_growing_buffer<char16_t>(FakeModuleFileName{text, &capacities}, 260, 32768);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, text);
  EXPECT_EQ(capacities.front(), 260u);
  for (std::size_t i = 1; i < capacities.size(); ++i) {
    // Each retry doubles the capacity up to the cap: 260, 520, 1040 and so on to 16640, then 32768
    // instead of 33280.
    EXPECT_EQ(capacities[i], std::min<std::size_t>(2 * capacities[i - 1], 32768));
  }
  // Strictly greater, because the terminator needs a place as well.
  EXPECT_GT(capacities.back(), text.size());
}

// The lengths lie on both sides of a growth step: 259 fits the first buffer and 260 does not, 519
// fits the second and 520 does not. 32767 just fits the largest.
INSTANTIATE_TEST_SUITE_P(Lengths, GrowingRead,
                         ::testing::Values(1, 259, 260, 261, 519, 520, 5000, 32767));

// A failed call must end the read at once: a larger buffer would not help, so one capacity is
// recorded.
TEST(GrowingReadFailure, FailedCallGivesNothing) {
  std::vector<std::size_t> capacities;
  EXPECT_FALSE(
      read_with_growing_buffer<char16_t>(FakeModuleFileName{u"", &capacities}, 260, 32768));
  EXPECT_EQ(capacities.size(), 1u);
}

// With its terminator this text needs 32769 units, one more than the cap. The reader must try the
// largest buffer and then give up, not return the cut text or loop on.
TEST(GrowingReadFailure, TextBeyondTheLargestBufferGivesNothing) {
  std::vector<std::size_t> capacities;
  const std::u16string text(32768, u'p');
  EXPECT_FALSE(
      read_with_growing_buffer<char16_t>(FakeModuleFileName{text, &capacities}, 260, 32768));
  EXPECT_EQ(capacities.back(), 32768u);
}

}  // namespace
