// An owned reference to a Python object, released when the holder goes out of scope.
#pragma once

#include <Python.h>

namespace tallyra {

// Holds one strong reference, or null, and gives it up on destruction. The constructor takes over
// a reference the caller owns, while borrow adds its own; moving transfers the reference, and
// copying is disabled.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) noexcept : object_(owned) {}
  static PyRef borrow(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return PyRef(borrowed);
  }
  ~PyRef() { Py_XDECREF(object_); }

  PyRef(PyRef&& other) noexcept : object_(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    // Releasing first makes a self-move harmless: the pointer is taken out, then put back.
    reset(other.release());
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  PyObject* release() noexcept {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(PyObject* owned = nullptr) noexcept {
    PyObject* old = object_;
    // Stored before the old reference is dropped, because that drop may run Python code.
    object_ = owned;
    Py_XDECREF(old);
  }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace tallyra
