// The frame internals: what CTracer needs of a frame, a thread and a generator that the
// interpreter's C interface does not offer, for CPython 3.11 to 3.15. The one header of the
// tracer that sees the interpreter's private frame layout; only the settrace sources include it.
//
// Everything else in the tracer reads frames and code objects through the interpreter's own
// accessors: PyFrame_GetCode, PyFrame_GetBack, PyFrame_GetLineNumber, PyFrame_GetLasti and
// PyCode_GetCode. What has no C accessor at all is reached here directly:
//   - f_lineno, the raw line-number field. While the interpreter reports an event it holds the
//     event's line; otherwise it is 0 and the line is computed from the instruction offset.
//     Saving and restoring the raw field (not the computed line) leaves the frame reading as
//     before once an event with an explicit line number is over.
//   - f_trace, the frame's local trace function (what `frame.f_trace = x` sets from Python).
//   - the state of the generator that owns a frame (suspended or not), through f_frame.
//   - the calling thread's trace object (c_traceobj of the thread state).
#pragma once

#include <Python.h>
#include <opcode.h>

#include <cstdint>

#include "tracer/core/python_compat.hpp"

// The frame object's layout (struct _frame) is private to the interpreter; its header is
// only visible with Py_BUILD_CORE. f_trace and f_lineno sit at the same place in 3.11-3.15.
// From 3.14 on pycore_frame.h leaves the interpreter frame (_PyInterpreterFrame) incomplete;
// nothing here reads it there.
#ifndef Py_BUILD_CORE
#define Py_BUILD_CORE 1
#define TALLYRA_UNDEF_BUILD_CORE
#endif
// 3.13's internal headers are not written for -Wpedantic C++; they are the interpreter's, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wshadow"
#include <internal/pycore_frame.h>
#pragma GCC diagnostic pop
#ifdef TALLYRA_UNDEF_BUILD_CORE
#undef Py_BUILD_CORE
#undef TALLYRA_UNDEF_BUILD_CORE
#endif

#include "pyglue/ref.hpp"

namespace tallyra::compat {

inline int raw_line_field(PyFrameObject* frame) { return frame->f_lineno; }
inline void set_raw_line_field(PyFrameObject* frame, int line) { frame->f_lineno = line; }

inline void set_local_trace(PyFrameObject* frame, PyObject* trace) {
  Py_INCREF(trace);
  Py_XSETREF(frame->f_trace, trace);
}

// Only generator, coroutine and async-generator code can suspend and resume.
inline bool code_can_suspend(PyCodeObject* code) {
  return (code->co_flags & (CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR)) != 0;
}

// The bits of RESUME's argument that say where it stands (function start 0, after a yield,
// a yield from or an await; 3.15 adds the start of a generator expression's prologue); the
// bit above them marks an exception depth of 1 (3.13 on; 3.11 and 3.12 set only the low bits).
#if PY_VERSION_HEX >= 0x030F0000
constexpr unsigned kResumeWhereMask = 0x7;
#else
constexpr unsigned kResumeWhereMask = 0x3;
#endif

// A call event of generator, coroutine or async-generator code "starts now" when the frame
// has not got past the RESUME that opens its code: either it stands on that RESUME (the call
// event of a first `next`, `send(None)` or `await`) or before it (a `throw` or `close` into a
// generator that never ran, whose frame still stands on RETURN_GENERATOR or POP_TOP). Every
// re-entry of a suspended frame stands beyond it, whatever the path: on the RESUME after a
// yield or await (`next`, `send`, `await`, `yield from`, `asend`), on the YIELD_VALUE itself
// (`throw` and `close` into a plain yield, `athrow`, `aclose`), or on the last instruction of
// the SEND loop when a sub-iterator passed a thrown exception on (3.11). So the decision reads
// only the frame's position and the code's opening, not which instruction a resumption uses.
// The bytecode is the code's unspecialised copy (PyCode_GetCode, cached by the code object).
// Returns false with an exception pending if the bytecode cannot be had.
inline bool starts_now(PyFrameObject* frame, PyCodeObject* code, bool& fresh) {
  fresh = true;
  const int offset = PyFrame_GetLasti(frame);
  if (offset < 0) {
    return true;
  }
  const pyglue::Ref bytecode = pyglue::Ref::steal(PyCode_GetCode(code));
  if (!bytecode) {
    return false;
  }
  const Py_ssize_t size = PyBytes_GET_SIZE(bytecode.get());
  const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode.get()));
  // A code unit is two bytes, opcode first. The opening RESUME (the one whose argument says
  // "function start") follows a handful of prologue instructions (cells, free variables,
  // RETURN_GENERATOR), none with inline caches. 3.15 opens a generator expression's prologue
  // with a RESUME of its own, which is not it.
  for (Py_ssize_t at = 0; at + 1 < size && at <= offset; at += 2) {
    if (bytes[at] == RESUME && (bytes[at + 1] & kResumeWhereMask) == 0) {
      fresh = at == offset;
      return true;
    }
  }
  return true;
}

// Whether a return event is a suspension (a yield, not a return or an exception leaving the
// frame). Returns false with an exception pending if the frame's bytecode cannot be had.
//
// Up to 3.13: when the frame belongs to a generator, coroutine or async generator that the
// interpreter has marked suspended. Each of those versions sets the state before it reports the
// yield, while a frame left by a return or an exception is still executing. (The instruction
// alone cannot tell there: an exception thrown into a frame standing on its YIELD_VALUE leaves
// the frame from that very instruction.)
//
// From 3.14 on it is the other way round: the yield is reported before the generator is marked
// suspended, and a suspended frame stands past its YIELD_VALUE (on the RESUME after it), so an
// exception thrown in leaves from there. A generator's frame that reports its return on a
// YIELD_VALUE is suspending. The generator comes from the public accessor (null, with no
// exception, for a frame that no generator owns).
inline bool is_suspended(PyFrameObject* frame, bool& suspended) {
  suspended = false;
#if PY_VERSION_HEX >= 0x030E0000
  if (!pyglue::Ref::steal(PyFrame_GetGenerator(frame))) {
    return true;
  }
  const int offset = PyFrame_GetLasti(frame);
  const pyglue::Ref code = pyglue::Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  const pyglue::Ref bytecode =
      pyglue::Ref::steal(PyCode_GetCode(reinterpret_cast<PyCodeObject*>(code.get())));
  if (!bytecode) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode.get()));
  suspended =
      offset >= 0 && offset + 1 < PyBytes_GET_SIZE(bytecode.get()) && bytes[offset] == YIELD_VALUE;
  return true;
#else
  _PyInterpreterFrame* interpreter_frame = frame->f_frame;
  if (interpreter_frame == nullptr || interpreter_frame->owner != FRAME_OWNED_BY_GENERATOR) {
    return true;
  }
  const int state = _PyFrame_GetGenerator(interpreter_frame)->gi_frame_state;
#if PY_VERSION_HEX >= 0x030D0000
  suspended = FRAME_STATE_SUSPENDED(state);
#else
  suspended = state == FRAME_SUSPENDED;
#endif
  return true;
#endif
}

// On 3.11, `throw` into a frame that delegates with `yield from` or `await` re-enters the
// frame without a call event when the sub-iterator answers the exception by finishing
// (StopIteration): the interpreter moves the frame to the end of its SEND loop and sends the
// value in. From 3.12 on the exception always goes through the frame, with its call event.
constexpr bool kReentersWithoutCallEvent = PY_VERSION_HEX < 0x030C0000;

// The line a frame re-entered that way resumed from: that of the SEND loop it was moved to,
// the nearest loop end before where it stands (every instruction run since lies on the
// loop's line, or a line event would have come first). The frame's current line if no loop
// end is found. Returns false with an exception pending if the bytecode cannot be had.
inline bool resumed_from_line(PyFrameObject* frame, PyCodeObject* code, int32_t& line) {
  line = PyFrame_GetLineNumber(frame);
#if PY_VERSION_HEX < 0x030C0000
  const int offset = PyFrame_GetLasti(frame);
  const pyglue::Ref bytecode = pyglue::Ref::steal(PyCode_GetCode(code));
  if (!bytecode) {
    return false;
  }
  const Py_ssize_t size = PyBytes_GET_SIZE(bytecode.get());
  const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode.get()));
  for (Py_ssize_t at = static_cast<Py_ssize_t>(offset) - 2; at >= 0; at -= 2) {
    if (at + 1 < size && bytes[at] == JUMP_BACKWARD_NO_INTERRUPT) {
      line = PyCode_Addr2Line(code, static_cast<int>(at));
      break;
    }
  }
#else
  (void)code;
#endif
  return true;
}

// The calling thread's state; null without one (a release late in the interpreter's
// finalisation).
inline PyThreadState* current_thread() {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

// The calling thread's trace object: what sys.gettrace() returns, whether the tracer was
// installed by start() or as a Python trace function.
inline PyObject* thread_trace_object() {
  PyThreadState* thread = current_thread();
  return thread != nullptr ? thread->c_traceobj : nullptr;
}

}  // namespace tallyra::compat
