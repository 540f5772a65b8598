// Scoped release of the interpreter lock around a compute loop over plain memory.
#pragma once
#include <Python.h>

namespace pyglue {

// Takes the lock back for `state`. Once the runtime is finalizing, the interpreter ends any
// other thread that asks for the lock; this returns only to a thread that holds it again, and
// a thread the interpreter ends instead waits here until the process exits (see gil.cpp).
void restore_thread(PyThreadState* state) noexcept;

// While an instance lives, other Python threads may run: touch no Python object,
// create none and raise nothing until it is destroyed.
class ReleasedGil {
 public:
  ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;
  ~ReleasedGil() { restore_thread(state_); }

 private:
  PyThreadState* state_;
};

}  // namespace pyglue
