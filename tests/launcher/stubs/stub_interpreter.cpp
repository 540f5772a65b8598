// Stands in for orvane.exe and orvanew.exe in the launcher's tests. It records what it was
// started with into the file named by ORVANE_STUB_RECORD, as UTF-16LE lines: its own module
// path, "1" or "0" for whether it has a console window, then GetCommandLineW() unchanged (last,
// as it may hold line breaks). It first sleeps ORVANE_STUB_DELAY_MS milliseconds, so a launcher
// that does not wait returns before the record exists, and exits with ORVANE_STUB_EXIT_CODE.
// It imports the stand-in python313.dll (stub_runtime.cpp) beside it.
#include <windows.h>

#include <cwchar>
#include <string>

#include "launcher/utf16_file_windows.hpp"

extern "C" __declspec(dllimport) int stub_runtime_present();

namespace {

std::wstring environment_value(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD needed =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (needed == 0) return {};
    if (needed < value.size()) {
      value.resize(needed);
      return value;
    }
    value.resize(needed);
  }
}

unsigned long environment_number(const wchar_t* name) {
  const std::wstring text = environment_value(name);
  return text.empty() ? 0 : std::wcstoul(text.c_str(), nullptr, 10);
}

std::wstring own_module_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Written beside the record, then renamed over it, so a reader never sees half a record.
bool write_record(const std::wstring& record_path, const std::wstring& text) {
  const std::wstring partial = record_path + L".part";
  return orvane_launcher::write_utf16_file(partial, text) &&
         MoveFileExW(partial.c_str(), record_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain() {
  if (stub_runtime_present() != 1) return 121;
  Sleep(static_cast<DWORD>(environment_number(L"ORVANE_STUB_DELAY_MS")));
  const std::wstring record_path = environment_value(L"ORVANE_STUB_RECORD");
  if (!record_path.empty()) {
    std::wstring text = own_module_path();
    text += GetConsoleWindow() != nullptr ? L"\n1\n" : L"\n0\n";
    text += GetCommandLineW();
    if (!write_record(record_path, text)) return 120;
  }
  return static_cast<int>(environment_number(L"ORVANE_STUB_EXIT_CODE"));
}
