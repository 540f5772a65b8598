// What the launcher reports when the interpreter could not be started, checked on the host:
// which exit codes mean the loader refused the interpreter, and the message text.
#include "launcher/start_failure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/command_line.hpp"

namespace {

using orvane_launcher::command_line_too_long_message;
using orvane_launcher::kCommandLineCapacity;
using orvane_launcher::loader_failure_error;
using orvane_launcher::start_failure_message;

TEST(LoaderFailure, LoaderStatusesMapToTheirSystemErrors) {
  EXPECT_EQ(loader_failure_error(0xC0000135), std::optional<std::uint32_t>(126));
  EXPECT_EQ(loader_failure_error(0xC0000139), std::optional<std::uint32_t>(127));
  EXPECT_EQ(loader_failure_error(0xC0000138), std::optional<std::uint32_t>(182));
  EXPECT_EQ(loader_failure_error(0xC000007B), std::optional<std::uint32_t>(193));
  EXPECT_EQ(loader_failure_error(0xC0000142), std::optional<std::uint32_t>(1114));
}

TEST(LoaderFailure, AnInterpretersOwnEndIsNoFailure) {
  // Exit codes, a crash (access violation) and a stack overflow: the interpreter ran.
  for (const std::uint32_t code : {0U, 1U, 126U, 255U, 0xC0000005U, 0xC00000FDU, 0xFFFFFFFFU}) {
    EXPECT_EQ(loader_failure_error(code), std::nullopt) << code;
  }
}

TEST(StartFailureMessage, NamesTheFileThenTheReason) {
  EXPECT_EQ(start_failure_message(u"C:\\Orvane\\orvane\\orvanew.exe", u"File not found."),
            u"The application could not be started.\n\nC:\\Orvane\\orvane\\orvanew.exe\n"
            u"File not found.");
}

TEST(StartFailureMessage, TooLongCommandLineNamesItsLengthAndTheLimit) {
  const std::u16string arguments(kCommandLineCapacity, u'x');  // with "orvanew.exe ": 32779
  EXPECT_EQ(command_line_too_long_message(u"C:\\Orvane\\orvane_launcher.exe", arguments),
            u"The application could not be started.\n\nC:\\Orvane\\orvane\\orvanew.exe\n"
            u"The command line is too long: 32779 characters, at most 32766.");
  EXPECT_EQ(command_line_too_long_message(u"C:\\Orvane\\orvane_launcher.exe", u"-c " + arguments),
            u"The application could not be started.\n\nC:\\Orvane\\orvane\\orvane.exe\n"
            u"The command line is too long: 32781 characters, at most 32766.");
}

}  // namespace
