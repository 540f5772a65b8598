// Owning and borrowed references to Python objects.
#pragma once
#include <Python.h>

#include <utility>

namespace pyglue {

// A strong reference that is dropped when the holder goes away; every path gives it back.
class Ref {
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
  static Ref borrow(PyObject* obj) noexcept {
    Py_XINCREF(obj);
    return Ref(obj);
  }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : obj_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const noexcept { return obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

  // Hands the reference to the caller (for example as a function's result).
  PyObject* release() noexcept { return std::exchange(obj_, nullptr); }
  void reset(PyObject* obj = nullptr) noexcept {
    PyObject* old = std::exchange(obj_, obj);
    Py_XDECREF(old);
  }

 private:
  explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

// Interned name created once at initialisation; null with an exception on failure.
inline Ref intern(const char* text) { return Ref::steal(PyUnicode_InternFromString(text)); }

}  // namespace pyglue
