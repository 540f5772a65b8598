// Writes UTF-16 text to a file as UTF-16LE, without a byte order mark: the launcher's failure
// message for tests, and the interpreter stub's record.
#pragma once

#include <windows.h>

#include <string>

namespace orvane_launcher {

inline bool write_utf16_file(const std::wstring& path, const std::wstring& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  const bool ok = WriteFile(file, text.data(), size, &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

}  // namespace orvane_launcher
