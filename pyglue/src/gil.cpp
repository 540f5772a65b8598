#include "pyglue/gil.hpp"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace pyglue {

// On Linux the interpreter ends a thread that asks for the lock of a finalizing runtime with
// pthread_exit, which unwinds the thread's stack as an exception would (a forced unwind, which
// C++ sees only in a catch-all handler). That unwinding may not go on: it would reach the
// noexcept destructor of ReleasedGil (std::terminate: the process aborts at exit), and the
// cleanups it runs on the way would release Python objects without the lock. So the thread
// stops at the first frame the unwinding meets and sleeps until the process ends, holding
// nothing; it never leaves the handler, so the unwinding is never dropped either. Nothing else
// can leave the interpreter's C code as an exception. On Windows the interpreter ends such a
// thread without unwinding.
void restore_thread(PyThreadState* state) noexcept {
#if defined(__linux__)
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    for (;;) pause();
  }
#else
  PyEval_RestoreThread(state);
#endif
}

}  // namespace pyglue
