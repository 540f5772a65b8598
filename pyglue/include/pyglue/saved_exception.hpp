// Holds the pending exception aside while clean-up code that may itself raise runs, then puts
// it back. Header-only so the tracer, which does not link the glue library, shares it.
#pragma once
#include <Python.h>

namespace pyglue {

class SavedException {
 public:
  SavedException() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
  SavedException(const SavedException&) = delete;
  SavedException& operator=(const SavedException&) = delete;
  // Whatever the clean-up raised is dropped: the saved state (an exception or none) is what
  // the caller sees afterwards.
  ~SavedException() { PyErr_Restore(type_, value_, traceback_); }

  bool holds_exception() const noexcept { return type_ != nullptr; }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

}  // namespace pyglue
