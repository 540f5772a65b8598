// What differs between the CPython versions the tracer builds for (3.11, the interpreter of the
// application, and 3.12 to 3.15), as far as the public C interface reaches: the version check,
// the monitoring switch, shims of public calls that changed, and the critical sections of the
// free-threaded build. Nothing here sees the interpreter's private headers: the frame internals
// that CTracer needs are in tracer/settrace/frame_internals.hpp.
#pragma once

#include <Python.h>
#include <opcode.h>  // the opcode numbers, for the code shape
#include <structmember.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x03100000
#error "tallyra.tracer knows the frame layout of CPython 3.11 to 3.15 only"
#endif

namespace tallyra::compat {

// A plain object attribute: reads as None while unset, deleting it unsets it.
constexpr int kObjectMember = T_OBJECT;

// PyArg_ParseTupleAndKeywords takes `char **` before 3.13 and `char * const *` from 3.13 on;
// a non-const array satisfies both.
using KeywordList = char*[];

inline PyObject* code_filename(PyCodeObject* code) { return code->co_filename; }
inline int code_first_line(PyCodeObject* code) { return code->co_firstlineno; }

// The interpreter's monitoring API (sys.monitoring), on which CMonitor receives its events,
// exists from 3.12 on.
#define TALLYRA_HAS_MONITORING (PY_VERSION_HEX >= 0x030C0000)

}  // namespace tallyra::compat

// Free-threaded CPython (3.13t on) runs threads at once: a look-up and the store that depends
// on it go together, under the interpreter's critical section of the object they touch (its
// per-object lock there; nothing on a build with the lock, and before 3.13 the lock is all).
// The section is suspended while the thread blocks or runs Python code, so it never deadlocks
// but is only whole across C work.
#if PY_VERSION_HEX >= 0x030D0000
#define TALLYRA_BEGIN_CRITICAL_SECTION(object) Py_BEGIN_CRITICAL_SECTION(object)
#define TALLYRA_END_CRITICAL_SECTION() Py_END_CRITICAL_SECTION()
#else
#define TALLYRA_BEGIN_CRITICAL_SECTION(object) {
#define TALLYRA_END_CRITICAL_SECTION() }
#endif

namespace tallyra::compat {

// dict[key] as a new reference (a borrowed one may be dropped by another thread at once):
// 1 found, 0 missing, -1 failed with an exception pending.
inline int dict_get_ref(PyObject* dict, PyObject* key, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyDict_GetItemRef(dict, key, result);
#else
  *result = Py_XNewRef(PyDict_GetItemWithError(dict, key));
  return *result != nullptr ? 1 : (PyErr_Occurred() ? -1 : 0);
#endif
}

// dict.setdefault(key, value) as one step, with a new reference to what the dict then holds:
// 0 if `value` was stored, 1 if the key was there already, -1 failed with an exception pending.
inline int dict_set_default_ref(PyObject* dict, PyObject* key, PyObject* value, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyDict_SetDefaultRef(dict, key, value, result);
#else
  *result = Py_XNewRef(PyDict_SetDefault(dict, key, value));
  return *result == nullptr ? -1 : (*result == value ? 0 : 1);
#endif
}

}  // namespace tallyra::compat
