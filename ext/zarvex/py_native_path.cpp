/*
 * Turns a Python path object into a character string that NativePath owns: wide characters on
 * Windows, a bytes object elsewhere. A successful assign() must come before get(), whose pointer
 * lasts only until the next successful assign() or the destructor.
 */
#include "ext/zarvex/py_native_path.hpp"

namespace zarvex {

#if defined(_WIN32)

NativePath::~NativePath() { PyMem_Free(wide_); }

bool NativePath::assign(PyObject* path) {
  PyObject* decoded = nullptr;
  if (!PyUnicode_FSDecoder(path, &decoded)) return false;
  const pyglue::Ref text = pyglue::Ref::steal(decoded);
  // Freed only after decoding succeeds; on first use this is a harmless free of null.
  PyMem_Free(wide_);
  wide_ = PyUnicode_AsWideCharString(text.get(), nullptr);  // refuses embedded nulls
  return wide_ != nullptr;
}

const PckPathChar* NativePath::get() const noexcept { return wide_; }

#else

NativePath::~NativePath() = default;

bool NativePath::assign(PyObject* path) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(path, &encoded)) return false;  // refuses embedded nulls
  encoded_ = pyglue::Ref::steal(encoded);
  return true;
}

const PckPathChar* NativePath::get() const noexcept { return PyBytes_AS_STRING(encoded_.get()); }

#endif

}  // namespace zarvex
