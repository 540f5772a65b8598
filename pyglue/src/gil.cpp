#include "pyglue/gil.hpp"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace pyglue {

#if defined(__linux__)
namespace {

// Safe without the lock: the runtime's own flag, read atomically.
bool runtime_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void wait_for_process_exit() noexcept {
  for (;;) {
    pause();
  }
}

}  // namespace
#endif

// On Linux the interpreter ends a thread that asks for the lock of a finalizing runtime with
// pthread_exit, which unwinds the thread's stack as an exception would (a forced unwind, which
// C++ sees only in a catch-all handler). That unwinding may not go on: it would reach the
// noexcept destructor of ReleasedGil (std::terminate: the process aborts at exit), and the
// cleanups it runs on the way would release Python objects without the lock. So a thread that
// finds the runtime finalizing does not ask: it sleeps until the process ends, holding nothing.
// Asking first matters where the module's C++ runtime is not the system's (the wheels link
// libc++ and its unwinder statically): glibc's forced unwind, driven by the system's unwinder,
// cannot run their handlers. The handler covers a thread that asks in the moment finalizing
// begins: it stops at the first frame the unwinding meets and never leaves, so the unwinding is
// never dropped either. Nothing else can leave the interpreter's C code as an exception. On
// Windows the interpreter ends such a thread without unwinding.
void restore_thread(PyThreadState* state) noexcept {
#if defined(__linux__)
  if (runtime_finalizing()) {
    wait_for_process_exit();
  }
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    wait_for_process_exit();
  }
#else
  PyEval_RestoreThread(state);
#endif
}

}  // namespace pyglue
