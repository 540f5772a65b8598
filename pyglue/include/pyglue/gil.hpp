// Scoped release of the interpreter lock around a compute loop over plain memory.
#pragma once
#include <Python.h>

namespace pyglue {

// While an instance lives, other Python threads may run: touch no Python object,
// create none and raise nothing until it is destroyed.
class ReleasedGil {
 public:
  ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;
  ~ReleasedGil() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

}  // namespace pyglue
