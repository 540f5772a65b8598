/*
 * Opens an existing file for appending, checks by its identity that it is the file the caller
 * holds, and then hands bytes to the system until all are accepted. Windows and the other systems
 * each have their own open, write and close with the same contract. open must have returned ok
 * before write, which uses the stored handle or descriptor unchecked. Failures to open or close
 * leave their number in error_number_, while write reports through its own argument.
 */
#include "ext/zarvex/pck_output_file.hpp"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zarvex {

#if defined(_WIN32)

namespace {

// The error number a C library would report for a failed file call.
int error_number_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

// Two handles name the same file when the volume serial number and both halves of the file index
// agree. A failed query counts as a different file.
bool same_regular_file(HANDLE ours, HANDLE expected) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!GetFileInformationByHandle(ours, &a) || !GetFileInformationByHandle(expected, &b)) {
    return false;
  }
  if (a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  if (GetFileType(ours) != FILE_TYPE_DISK) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

PckOpenStatus PckOutputFile::open(const PckPathChar* path,
                                  const PckExpectedFile& expected) noexcept {
  // Append access without general write access makes the system put each write at the end of the
  // file. Reading attributes is needed for the identity query.
  HANDLE opened =
      CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error_number_ = error_number_of(GetLastError());
    return PckOpenStatus::cannot_open;
  }
  // The comparison uses the opened handle, not the path, so replacing the path afterwards cannot
  // change its result.
  if (!same_regular_file(opened, static_cast<HANDLE>(expected.handle))) {
    CloseHandle(opened);
    return PckOpenStatus::not_the_file;
  }
  handle_ = opened;
  return PckOpenStatus::ok;
}

bool PckOutputFile::write(const std::uint8_t* bytes, std::size_t count,
                          int& error_number) noexcept {
  while (count > 0) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD now = count < 0x40000000u ? static_cast<DWORD>(count) : 0x40000000u;
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes, now, &done, nullptr) || done == 0) {
      error_number = error_number_of(GetLastError());
      return false;
    }
    bytes += done;
    count -= done;
  }
  return true;
}

bool PckOutputFile::close() noexcept {
  if (!handle_) return true;
  const bool closed = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
  handle_ = nullptr;
  if (!closed) error_number_ = error_number_of(GetLastError());
  return closed;
}

#else

PckOpenStatus PckOutputFile::open(const PckPathChar* path,
                                  const PckExpectedFile& expected) noexcept {
  // No O_CREAT: the caller's file exists, and a dangling link must not make one. O_NONBLOCK:
  // a path swapped for a pipe must not block; it has no effect on a regular file.
  const int opened = ::open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) {
    error_number_ = errno;
    return PckOpenStatus::cannot_open;
  }
  struct stat status {};
  const bool same = ::fstat(opened, &status) == 0 && S_ISREG(status.st_mode) &&
                    static_cast<std::uint64_t>(status.st_dev) == expected.device &&
                    static_cast<std::uint64_t>(status.st_ino) == expected.inode;
  if (!same) {
    ::close(opened);
    return PckOpenStatus::not_the_file;
  }
  descriptor_ = opened;
  return PckOpenStatus::ok;
}

bool PckOutputFile::write(const std::uint8_t* bytes, std::size_t count,
                          int& error_number) noexcept {
  while (count > 0) {
    const ssize_t done = ::write(descriptor_, bytes, count);
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A return of 0 sets no errno, so EIO is reported.
      error_number = done < 0 ? errno : EIO;
      return false;
    }
    // The system may accept fewer bytes: 60 of 100 leaves 40 for the next turn.
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

bool PckOutputFile::close() noexcept {
  if (descriptor_ < 0) return true;
  const bool closed = ::close(descriptor_) == 0;
  // Forgotten even when closing failed, because the number may already belong to another open
  // file; the destructor's close then does nothing.
  descriptor_ = -1;
  if (!closed) error_number_ = errno;
  return closed;
}

#endif

PckOutputFile::~PckOutputFile() { close(); }

}  // namespace zarvex
