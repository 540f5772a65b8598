// The launcher's platform layer: reads its own path, starts the interpreter that the plan
// names, waits for it and ends with exit code 0 whatever happened. All choices are made by
// command_line.cpp; text stays in UTF-16 from the entry point to process creation.
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.hpp"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");
static_assert(sizeof(STARTUPINFOW) == 104, "x86-64 STARTUPINFOW");

// A path holds at most 32767 units, plus its terminator.
constexpr std::size_t kModulePathCapacity = 32768;

std::u16string to_utf16(std::wstring_view text) { return {text.begin(), text.end()}; }
std::wstring to_wide(std::u16string_view text) { return {text.begin(), text.end()}; }

std::optional<std::wstring> own_executable_path() {
  return orvane_launcher::read_with_growing_buffer<wchar_t>(
      [](wchar_t* buffer, std::size_t capacity) -> std::size_t {
        return GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(capacity));
      },
      MAX_PATH, kModulePathCapacity);
}

void launch_interpreter(const wchar_t* arguments) {
  const std::optional<std::wstring> module_path = own_executable_path();
  if (!module_path) return;
  const std::optional<orvane_launcher::LaunchPlan> plan =
      orvane_launcher::plan_launch(to_utf16(*module_path), to_utf16(arguments));
  if (!plan) return;

  const std::wstring application = to_wide(plan->application);
  std::wstring command_line = to_wide(plan->command_line);  // CreateProcessW may write to it
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      plan->creation_flags, nullptr, nullptr, &startup, &process)) {
    return;  // e.g. the interpreter is missing: end quietly
  }
  // Nothing between creation and the two closes can fail, so plain calls keep their order.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
  try {
    launch_interpreter(arguments != nullptr ? arguments : L"");
  } catch (...) {
    // Out of memory while building the strings: nothing was started, and none is shown.
  }
  return 0;
}
