// The packer's file: the caller's temporary file, opened again by its path for appending, and
// written only while what the path opened is the very file the caller holds. A path replaced
// meanwhile (by a link to someone else's file, a device, another file) is refused before the
// first byte, and nothing is created or changed through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ext/zarvex/bit_io.hpp"

namespace zarvex {

// A path in the form the platform's C library opens: wide characters on Windows (any name
// the file system allows), bytes in the file-system encoding elsewhere.
#if defined(_WIN32)
using PckPathChar = wchar_t;
#else
using PckPathChar = char;
#endif

// The file the caller holds. On Windows its own handle: the packer asks the system about both
// handles, so no descriptor passes between the caller's C runtime and the packer's. Elsewhere
// the device and inode numbers of the caller's descriptor.
struct PckExpectedFile {
#if defined(_WIN32)
  void* handle = nullptr;
#else
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
#endif
};

enum class PckOpenStatus { ok, cannot_open, not_the_file };

class PckOutputFile final : public PckByteSink {
 public:
  PckOutputFile() = default;
  PckOutputFile(const PckOutputFile&) = delete;
  PckOutputFile& operator=(const PckOutputFile&) = delete;
  ~PckOutputFile();  // closes, dropping a close error; call close() to see it

  // Opens the existing file at `path` for appending (never creating it) and keeps it open only
  // when it is the regular file `expected` names. error_number() tells why it could not open.
  PckOpenStatus open(const PckPathChar* path, const PckExpectedFile& expected) noexcept;
  bool write(const std::uint8_t* bytes, std::size_t count, int& error_number) noexcept override;
  // False with error_number() set when closing failed.
  bool close() noexcept;
  int error_number() const noexcept { return error_number_; }

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int descriptor_ = -1;
#endif
  int error_number_ = 0;
};

}  // namespace zarvex
