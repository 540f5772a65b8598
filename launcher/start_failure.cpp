#include "launcher/start_failure.hpp"

#include "launcher/command_line.hpp"

namespace orvane_launcher {

namespace {

std::u16string decimal(std::size_t value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

std::optional<std::uint32_t> loader_failure_error(std::uint32_t exit_code) {
  // The statuses with which the loader ends a process whose imports it could not resolve, and
  // the system error codes that stand for them.
  switch (exit_code) {
    case 0xC0000135: return 126;   // DLL not found: ERROR_MOD_NOT_FOUND
    case 0xC0000139: return 127;   // entry point not found: ERROR_PROC_NOT_FOUND
    case 0xC0000138: return 182;   // ordinal not found: ERROR_INVALID_ORDINAL
    case 0xC000007B: return 193;   // invalid image format: ERROR_BAD_EXE_FORMAT
    case 0xC0000142: return 1114;  // DLL initialisation failed: ERROR_DLL_INIT_FAILED
    default: return std::nullopt;
  }
}

std::u16string start_failure_message(std::u16string_view file, std::u16string_view reason) {
  std::u16string message = u"The application could not be started.\n\n";
  message += file;
  message += u"\n";
  message += reason;
  return message;
}

std::u16string command_line_too_long_message(std::u16string_view module_path,
                                             std::u16string_view arguments) {
  const Variant variant = choose_variant(arguments);
  const std::size_t units = child_command_line(variant, arguments).size();
  return start_failure_message(interpreter_path(executable_directory(module_path), variant),
                               u"The command line is too long: " + decimal(units) +
                                   u" characters, at most " + decimal(kCommandLineCapacity - 1) +
                                   u".");
}

}  // namespace orvane_launcher
