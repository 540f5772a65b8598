// The recording core that CTracer and CMonitor share: the attributes the Python side sets, the
// per-file decision (the disposition cache and the should_trace call), the look-up of a file's
// record in `data`, the key objects of lines and arcs, and the statistics.
//
// Every routine returns true on success, or false with a Python exception pending.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "pyglue/ref.hpp"
#include "record_keys.hpp"
#include "recorder_settings.hpp"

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

// A TypeError naming the attribute unless `object` is a dictionary.
[[nodiscard]] bool require_dict(PyObject* object, const char* name);

// The dictionary an attribute holds now, held for a look-up or a store: a key's __eq__ or
// __hash__ is Python code, which may replace the attribute and so drop the dictionary's last
// other reference while the dictionary is still being searched. Null (TypeError naming the
// attribute) unless it is a dictionary.
pyglue::Ref hold_dict(PyObject* object, const char* name);

// Calls an attribute function; fails with TypeError instead of crashing when it is unset.
PyObject* call_attribute(PyObject* function, const char* name, PyObject* const* args, size_t count);

// The disposition of a file: cached per file name in should_trace_cache, asked of
// should_trace(filename, frame) once. A null `frame` stands for the frame running now, which
// is then made only if a Python function needs it (the monitoring API hands over no frame).
[[nodiscard]] bool find_disposition(RecordingCore& core, PyObject* filename, PyFrameObject* frame,
                                    pyglue::Ref& disposition);

// Whether a disposition that measures its file does so through a plug-in's file tracer.
bool measures_through_plugin(PyObject* disposition);

// Where a measured frame's records go; file_dict stays null for a frame that is not measured.
// Both are held: the calls between the decision and their use may run Python code.
struct Measurement {
  pyglue::Ref file_dict;
  pyglue::Ref file_tracer = pyglue::Ref::borrow(Py_None);
};

// Decides from a disposition whether the frame is measured and opens its file's record in
// `data` (with the plug-in steps for a file tracer). `frame` as for find_disposition.
[[nodiscard]] bool decide_measurement(RecordingCore& core, PyFrameObject* frame,
                                      PyObject* disposition, Measurement& measurement);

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
