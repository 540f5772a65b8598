#include "pyglue/gil.hpp"

#if defined(__GLIBCXX__) && defined(__linux__)
#include <cxxabi.h>
#include <unistd.h>
#define PYGLUE_FORCED_UNWIND 1
#else
#define PYGLUE_FORCED_UNWIND 0
#endif

namespace pyglue {

// On Linux the interpreter ends a thread that asks for the lock of a finalizing runtime with
// pthread_exit, which unwinds the thread's stack as an exception would. That unwinding may not
// go on: it would reach the noexcept destructor of ReleasedGil (std::terminate, the process
// aborts at exit), and the cleanups it runs on the way would release Python objects without
// the lock. So the thread stops at the first frame the unwinding meets and sleeps until the
// process ends, holding nothing. It never leaves the handler, so the unwinding is never
// dropped either. On Windows the interpreter ends such a thread without unwinding.
void restore_thread(PyThreadState* state) noexcept {
#if PYGLUE_FORCED_UNWIND
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    for (;;) pause();
  }
#else
  PyEval_RestoreThread(state);
#endif
}

}  // namespace pyglue
