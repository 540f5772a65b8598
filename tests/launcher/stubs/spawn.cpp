// Test helper that starts a program with an exact command line, which a Unix argument vector
// handed to Wine cannot express (Wine quotes and escapes it). ORVANE_SPAWN_REQUEST names a
// UTF-16LE file: the program's path, a line break, then the full command line. It waits for
// the program and exits with its exit code; 250 and up mean the helper itself failed.
// A graphical program like the desktop shell, so the launcher meets no console it could pass
// on to the interpreter.
#include <windows.h>

#include <string>

namespace {

std::wstring read_utf16_file(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring text(GetFileSize(file, nullptr) / sizeof(wchar_t), L'\0');
  DWORD read = 0;
  const bool ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                           &read, nullptr) != 0;
  CloseHandle(file);
  if (!ok) return {};
  text.resize(read / sizeof(wchar_t));
  return text;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t request_path[4096];
  if (GetEnvironmentVariableW(L"ORVANE_SPAWN_REQUEST", request_path, 4096) == 0) return 250;
  const std::wstring request = read_utf16_file(request_path);
  const std::size_t line_break = request.find(L'\n');
  if (line_break == std::wstring::npos) return 251;
  const std::wstring application = request.substr(0, line_break);
  std::wstring command_line = request.substr(line_break + 1);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 252;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 253;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<int>(exit_code);
}
