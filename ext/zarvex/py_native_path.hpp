// The path of the packer's file in the form its C library opens.
#pragma once
#include <Python.h>

#include "ext/zarvex/pck_encode.hpp"
#include "pyglue/ref.hpp"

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
  pyglue::Ref encoded_;  // bytes
#endif
};

}  // namespace zarvex
