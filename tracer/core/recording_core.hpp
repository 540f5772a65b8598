// The recording core that CTracer and CMonitor share: the attributes the Python side sets, the
// calls of the attribute functions, the key objects of lines and arcs, the records themselves,
// and the statistics. The per-file decision builds on it (measurement.hpp).
//
// Every routine returns true on success, or false with a Python exception pending.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "pyglue/ref.hpp"
#include "tracer/core/record_keys.hpp"
#include "tracer/core/recorder_settings.hpp"

namespace tallyra {

// Counted on the slow paths only (a per-file decision), never per line; atomic, since a
// CMonitor decides on every thread (zeroed memory is a zero count).
struct RecorderStats {
  std::atomic<uint64_t> should_trace_calls;  // cache misses answered by should_trace
  std::atomic<uint64_t> files_opened;        // file records created in `data`
};

// Lives inside the recorder's Python object, zeroed by the generic allocation.
struct RecordingCore {
  RecorderSettings settings;
  RecordKeys* record_keys;  // made at the first record, freed with the recorder
  RecorderStats stats;
};

int visit_core(const RecordingCore& core, visitproc visit, void* arg);
// Drops every reference; the recorder stays usable (attributes unset).
void clear_core(RecordingCore& core);

// The TypeError of an attribute that is not a dictionary; false.
[[gnu::cold]] bool fail_not_a_dict(const char* name);

// A TypeError naming the attribute unless `object` is a dictionary. Inline, with the failure
// out of line: every call event's disposition look-up passes here.
[[nodiscard]] inline bool require_dict(PyObject* object, const char* name) {
  return (object != nullptr && PyDict_Check(object)) || fail_not_a_dict(name);
}

// The dictionary an attribute holds now, held for a look-up or a store: a key's __eq__ or
// __hash__ is Python code, which may replace the attribute and so drop the dictionary's last
// other reference while the dictionary is still being searched. Null (TypeError naming the
// attribute) unless it is a dictionary.
inline pyglue::Ref hold_dict(PyObject* object, const char* name) {
  return require_dict(object, name) ? pyglue::Ref::borrow(object) : pyglue::Ref();
}

// Calls an attribute function; fails with TypeError instead of crashing when it is unset.
PyObject* call_attribute(PyObject* function, const char* name, PyObject* const* args, size_t count);

namespace detail {

inline PyObject* frame_argument(PyFrameObject* frame) {
  return reinterpret_cast<PyObject*>(frame != nullptr ? frame : PyEval_GetFrame());
}

inline RecordKeys* record_keys(RecordingCore& core) {
  if (core.record_keys == nullptr) {
    core.record_keys = new (std::nothrow) RecordKeys();
    if (core.record_keys == nullptr) {
      PyErr_NoMemory();
    }
  }
  return core.record_keys;
}

// Sets key: None in the file dictionary. Most records repeat one already made, so the key is
// looked up first and stored only when absent (or holding another value): the same dictionary
// either way, for about half the cost of an unconditional store.
inline bool store_key(PyObject* file_dict, PyObject* key) {
  if (key == nullptr) {
    return false;
  }
  bool stored = true;
  PyObject* value = PyDict_GetItemWithError(file_dict, key);
  if (value != Py_None) {
    stored = (value == nullptr && PyErr_Occurred()) ? false
                                                    : PyDict_SetItem(file_dict, key, Py_None) == 0;
  }
  Py_DECREF(key);
  return stored;
}

}  // namespace detail

// Record the line n: the int n as a key, with the value None.
[[nodiscard]] inline bool record_line(RecordingCore& core, PyObject* file_dict, int32_t line) {
  RecordKeys* keys = detail::record_keys(core);
  return keys != nullptr && detail::store_key(file_dict, keys->line(line));
}

// Record the arc (from, to): the 2-tuple of ints, the value of Py_BuildValue("(ii)", from, to).
[[nodiscard]] inline bool record_arc(RecordingCore& core, PyObject* file_dict, int32_t from,
                                     int32_t to) {
  RecordKeys* keys = detail::record_keys(core);
  return keys != nullptr && detail::store_key(file_dict, keys->arc(from, to));
}

}  // namespace tallyra
