// The temporary file of one compress_pck call: its descriptor and path from
// tempfile.mkstemp(), closed and removed on every path.
#pragma once
#include <Python.h>

#include "frame/ref.hpp"
#include "pck_codec.hpp"

namespace zarvex {

// A path object (str, bytes or os.PathLike) in the form the packer's C library opens:
// wide characters on Windows, the file-system encoding elsewhere, so any path the
// interpreter can name works, whatever its letters.
class NativePath {
 public:
  NativePath() = default;
  NativePath(const NativePath&) = delete;
  NativePath& operator=(const NativePath&) = delete;
  ~NativePath();

  // False with an exception (a path with a null character, say).
  bool assign(PyObject* path);
  const PckPathChar* get() const noexcept;

 private:
#if defined(_WIN32)
  wchar_t* wide_ = nullptr;  // from PyUnicode_AsWideCharString, freed with PyMem_Free
#else
  frame::Ref encoded_;  // bytes
#endif
};

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // A failing call leaves its exception in place: the file is closed and removed anyway,
  // and errors of that clean-up are dropped.
  ~TemporaryFile();

  // (fd, fname) = tempfile.mkstemp() through the module's tempfile. False with an exception.
  bool create();
  PyObject* path() const { return path_.get(); }

  // os.close(fd), then os.unlink(fname), reporting their errors. False with an exception.
  bool close_and_remove();

 private:
  frame::Ref descriptor_;
  frame::Ref path_;
};

}  // namespace zarvex
