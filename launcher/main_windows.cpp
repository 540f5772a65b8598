// The launcher's platform layer: reads its own path, starts the interpreter that the plan
// names and waits for it. Once the interpreter has run, the launcher ends with exit code 0
// whatever the interpreter's own code; when it could not be started, the launcher says why in
// a message box and ends with a non-zero code. All choices are made by command_line.cpp and
// start_failure.cpp; text stays in UTF-16 from the entry point to process creation.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/command_line.hpp"
#include "launcher/start_failure.hpp"
#include "launcher/utf16_file_windows.hpp"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
static_assert(sizeof(STARTUPINFOW) == 104, "x86-64 STARTUPINFOW");

// A path holds at most 32767 units, plus its terminator.
constexpr std::size_t kModulePathCapacity = 32768;

// Names a file that receives the failure message instead of the message box, for tests that
// have no one to dismiss a box. Unset in normal use.
constexpr const wchar_t* kMessageFileVariable = L"ORVANE_LAUNCHER_MESSAGE_FILE";

std::u16string to_utf16(std::wstring_view text) { return {text.begin(), text.end()}; }
std::wstring to_wide(std::u16string_view text) { return {text.begin(), text.end()}; }

std::optional<std::wstring> own_executable_path() {
  return orvane_launcher::read_with_growing_buffer<wchar_t>(
      [](wchar_t* buffer, std::size_t capacity) -> std::size_t {
        return GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(capacity));
      },
      MAX_PATH, kModulePathCapacity);
}

std::optional<std::wstring> environment_value(const wchar_t* name) {
  return orvane_launcher::read_with_growing_buffer<wchar_t>(
      [name](wchar_t* buffer, std::size_t capacity) -> std::size_t {
        const DWORD needed = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(capacity));
        return needed < capacity ? needed : capacity;  // too small: asks for a larger buffer
      },
      256, kModulePathCapacity);
}

// The system's own text for an error code, without its trailing line break.
std::u16string system_error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result = length != 0 ? to_utf16({text, length}) : u"";
  LocalFree(text);
  while (!result.empty() && (result.back() == u'\n' || result.back() == u'\r')) result.pop_back();
  if (result.empty()) result = u"System error " + to_utf16(std::to_wstring(error)) + u".";
  return result;
}

int report_start_failure(std::u16string_view message) {
  const std::wstring text = to_wide(message);
  const std::optional<std::wstring> message_file = environment_value(kMessageFileVariable);
  if (!message_file || !orvane_launcher::write_utf16_file(*message_file, text)) {
    const std::wstring caption = to_wide(orvane_launcher::kMessageCaption);
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  }
  return orvane_launcher::kStartFailedExitCode;
}

int launch_interpreter(const wchar_t* arguments) {
  using orvane_launcher::start_failure_message;
  const std::optional<std::wstring> module_path = own_executable_path();
  if (!module_path) {
    const DWORD error = GetLastError();
    return report_start_failure(
        start_failure_message(u"orvane_launcher", system_error_text(error)));
  }
  const std::optional<orvane_launcher::LaunchPlan> plan =
      orvane_launcher::plan_launch(to_utf16(*module_path), to_utf16(arguments));
  if (!plan) {
    return report_start_failure(orvane_launcher::command_line_too_long_message(
        to_utf16(*module_path), to_utf16(arguments)));
  }

  const std::wstring application = to_wide(plan->application);
  std::wstring command_line = to_wide(plan->command_line);  // CreateProcessW may write to it
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      plan->creation_flags, nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();  // e.g. the interpreter or its folder is missing
    return report_start_failure(start_failure_message(plan->application, system_error_text(error)));
  }
  // Nothing between creation and the two closes can fail, so plain calls keep their order.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  const bool have_exit_code = GetExitCodeProcess(process.hProcess, &exit_code) != 0;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // The loader ends a process whose DLLs it cannot load (python313.dll missing) with a status
  // of its own before the interpreter runs; any other code is the interpreter's.
  const std::optional<std::uint32_t> loader_error =
      have_exit_code ? orvane_launcher::loader_failure_error(exit_code) : std::nullopt;
  if (loader_error) {
    return report_start_failure(
        start_failure_message(plan->application, system_error_text(*loader_error)));
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
  try {
    return launch_interpreter(arguments != nullptr ? arguments : L"");
  } catch (...) {
    // Out of memory while building the strings: nothing was started.
    MessageBoxW(nullptr, L"The application could not be started: out of memory.", L"Orvane",
                MB_OK | MB_ICONERROR);
    return orvane_launcher::kStartFailedExitCode;
  }
}
