// What the launcher tells the user when the interpreter could not be started: the message
// text, and how to tell from an ended child's exit code that the system's loader gave up on it
// before any of its own code ran. Plain text work, built and tested on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_launcher {

inline constexpr std::u16string_view kMessageCaption = u"Orvane";

// The launcher's exit code when nothing ran; 0 once the interpreter has run, whatever its code.
inline constexpr int kStartFailedExitCode = 1;

// The system error code that describes a loader status (a missing or damaged executable or
// DLL, a missing import, a DLL whose start-up failed), for the system's own error text. Empty
// for any other exit code: then the interpreter ran, however it ended.
std::optional<std::uint32_t> loader_failure_error(std::uint32_t exit_code);

// "The application could not be started." with the file concerned and the system's text.
std::u16string start_failure_message(std::u16string_view file, std::u16string_view reason);

// The message when plan_launch refuses: the interpreter's command line for these arguments is
// longer than process creation accepts.
std::u16string command_line_too_long_message(std::u16string_view module_path,
                                             std::u16string_view arguments);

}  // namespace orvane_launcher
