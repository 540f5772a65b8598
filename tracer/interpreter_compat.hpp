// The one place for what differs between CPython versions: 3.11, the interpreter of the
// application, and 3.12 and 3.13, which build and pass the same tests with the branches below.
//
// Everything else in the tracer reads frames and code objects through the interpreter's own
// accessors: PyFrame_GetCode, PyFrame_GetBack, PyFrame_GetLineNumber, PyFrame_GetLasti and
// PyCode_GetCode. Two frame fields have no C accessor at all and are reached here directly:
//   - f_lineno, the raw line-number field. While the interpreter reports an event it holds the
//     event's line; otherwise it is 0 and the line is computed from the instruction offset.
//     Saving and restoring the raw field (not the computed line) leaves the frame reading as
//     before once an event with an explicit line number is over.
//   - f_trace, the frame's local trace function (what `frame.f_trace = x` sets from Python).
#pragma once

#include <Python.h>
#include <opcode.h>
#include <structmember.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030E0000
#error "tallyra.tracer knows the frame layout of CPython 3.11 to 3.13 only"
#endif

// The frame object's layout (struct _frame) is private to the interpreter; its header is
// only visible with Py_BUILD_CORE. f_trace and f_lineno sit at the same place in 3.11-3.13.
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

#include "py_ref.hpp"

namespace tallyra::compat {

// A plain object attribute: reads as None while unset, deleting it unsets it.
constexpr int kObjectMember = T_OBJECT;

// PyArg_ParseTupleAndKeywords takes `char **` before 3.13 and `char * const *` from 3.13 on;
// a non-const array satisfies both.
using KeywordList = char*[];

inline int raw_line_field(PyFrameObject* frame) { return frame->f_lineno; }
inline void set_raw_line_field(PyFrameObject* frame, int line) { frame->f_lineno = line; }

inline void set_local_trace(PyFrameObject* frame, PyObject* trace) {
  Py_INCREF(trace);
  Py_XSETREF(frame->f_trace, trace);
}

inline PyObject* code_filename(PyCodeObject* code) { return code->co_filename; }
inline int code_first_line(PyCodeObject* code) { return code->co_firstlineno; }

// Only generator, coroutine and async-generator code can suspend and resume.
inline bool code_can_suspend(PyCodeObject* code) {
  return (code->co_flags & (CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR)) != 0;
}

// Where a frame stands: the opcode and argument of the instruction at its last-instruction
// offset, read from the code's unspecialised bytecode (PyCode_GetCode; cached by the code
// object, so this allocates once per code object). opcode is -1 when the offset lies outside
// the bytecode. Returns -1 with an exception pending if the bytecode cannot be had.
struct Instruction {
  int opcode = -1;
  int oparg = 0;
};

inline int instruction_at_last_offset(PyFrameObject* frame, PyCodeObject* code, Instruction& out) {
  out = Instruction{};
  const int offset = PyFrame_GetLasti(frame);
  if (offset < 0) {
    return 0;
  }
  PyRef bytecode(PyCode_GetCode(code));
  if (!bytecode) {
    return -1;
  }
  const Py_ssize_t size = PyBytes_GET_SIZE(bytecode.get());
  const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytecode.get()));
  // A code unit is two bytes, opcode first, on every byte order.
  if (offset + 1 < size) {
    out.opcode = bytes[offset];
    out.oparg = bytes[offset + 1];
  }
  return 0;
}

// The call event of a suspendable frame is a resumption when it sits on the RESUME after a
// yield or await (RESUME's location argument is 0 only at the start of the code), or on the
// YIELD_VALUE itself, which is where throw() re-enters a suspended frame. 3.13 keeps the
// location in the two low bits of RESUME's argument; 3.11 and 3.12 use only those bits.
inline bool is_resumption(const Instruction& at) {
  return (at.opcode == RESUME && (at.oparg & 0x3) != 0) || at.opcode == YIELD_VALUE;
}

// A return event is a suspension when the frame stops on YIELD_VALUE (await and yield from
// suspend through YIELD_VALUE too). 3.13 reports it with the frame already on the RESUME that
// follows; a real return never stands on a RESUME.
inline bool is_suspension(const Instruction& at) {
#if PY_VERSION_HEX >= 0x030D0000
  return at.opcode == YIELD_VALUE || (at.opcode == RESUME && (at.oparg & 0x3) != 0);
#else
  return at.opcode == YIELD_VALUE;
#endif
}

}  // namespace tallyra::compat
