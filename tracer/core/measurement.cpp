// The per-file decision and the opening of a file's record.
#include "tracer/core/measurement.hpp"

#include <Python.h>

#include <utility>

#include "pyglue/ref.hpp"
#include "tracer/core/file_disposition.hpp"
#include "tracer/core/plugins.hpp"
#include "tracer/core/python_compat.hpp"
#include "tracer/core/recording_core.hpp"

namespace tallyra {

using pyglue::Ref;

// Decides whether a frame's file is measured and finds the dictionary its records go into.
// find_disposition gets the verdict on a file name, from the cache or from should_trace, and
// decide_measurement acts on it, letting a plug-in rename the source before the record in `data`
// is opened. Both fetch the recorder's dictionaries through hold_dict at the point of use, since
// Python code called on the way may replace them. Not being measured is a success, told apart by a
// null file_dict.
bool find_disposition(RecordingCore& core, PyObject* filename, PyFrameObject* frame,
                      Ref& disposition) {
  RecorderSettings& settings = core.settings;
  Ref cache = hold_dict(settings.should_trace_cache, "should_trace_cache");
  if (!cache) {
    return false;
  }
  // A look-up that fails (a key it cannot hash) is a miss, as with PyDict_GetItem, which
  // would also save and restore the (absent) pending exception around every look-up.
  PyObject* cached = nullptr;
  if (compat::dict_get_ref(cache.get(), filename, &cached) > 0) {
    disposition = Ref::steal(cached);
    return true;
  }
  // should_trace must not start with an exception pending. A key that still cannot be hashed fails
  // at the store below.
  PyErr_Clear();
  PyObject* args[] = {filename, detail::frame_argument(frame)};
  // Counted before the call, so a should_trace that raises is counted too.
  core.stats.should_trace_calls.fetch_add(1, std::memory_order_relaxed);
  disposition = Ref::steal(call_attribute(settings.should_trace, "should_trace", args, 2));
  if (!disposition) {
    return false;
  }
  // should_trace is Python code: it may have replaced the cache.
  cache = hold_dict(settings.should_trace_cache, "should_trace_cache");
  // None is stored as well, so an unmeasured file is not asked about again. A failed store fails
  // the whole look-up, although `disposition` is already set.
  return cache && PyDict_SetItem(cache.get(), filename, disposition.get()) == 0;
}

// Reads the fields without raising: an unset one is null and simply matches neither test.
bool measures_through_plugin(PyObject* disposition) {
  if (!is_file_disposition(disposition)) {
    return false;
  }
  const auto* record = reinterpret_cast<const CFileDisposition*>(disposition);
  return record->trace == Py_True &&
         ((record->file_tracer != nullptr && record->file_tracer != Py_None) ||
          record->has_dynamic_filename == Py_True);
}

namespace {

// Returns false so that a caller can raise and leave in one statement.
bool unset_disposition_field(const char* name) {
  PyErr_Format(PyExc_AttributeError, "the file disposition's '%s' is not set", name);
  return false;
}

}  // namespace

// Each field is checked only when it is needed, so a disposition whose `trace` is False may leave
// the others unset. `measurement` is written only at the very end; each earlier return leaves it
// as the caller passed it.
bool decide_measurement(RecordingCore& core, PyFrameObject* frame, PyObject* disposition,
                        Measurement& measurement) {
  if (disposition == Py_None) {
    return true;
  }
  if (!is_file_disposition(disposition)) {
    PyErr_SetString(PyExc_TypeError, "should_trace must return a CFileDisposition or None");
    return false;
  }
  auto* record = reinterpret_cast<CFileDisposition*>(disposition);
  if (record->trace == nullptr) {
    return unset_disposition_field("trace");
  }
  if (record->trace != Py_True) {
    return true;
  }
  if (record->source_filename == nullptr) {
    return unset_disposition_field("source_filename");
  }
  if (record->file_tracer == nullptr) {
    return unset_disposition_field("file_tracer");
  }
  // Held because the plug-in may assign a new source_filename to the disposition while its code
  // runs.
  Ref trace_name = Ref::borrow(record->source_filename);
  // Held for the event: the plug-in calls below run Python code.
  Ref file_tracer = Ref::borrow(record->file_tracer);
  Ref plugin_name;
  if (file_tracer.get() != Py_None) {
    // Fetched before the record is opened, so a tracer whose plug-in has no name fails with `data`
    // untouched.
    plugin_name = fetch_plugin_name(file_tracer.get());
    if (!plugin_name) {
      return false;
    }
  }
  if (record->has_dynamic_filename == nullptr) {
    return unset_disposition_field("has_dynamic_filename");
  }
  if (record->has_dynamic_filename == Py_True) {
    Ref dynamic_name;
    switch (resolve_dynamic_name(core, frame, disposition, file_tracer.get(), trace_name.get(),
                                 dynamic_name)) {
      case DynamicName::failed: return false;
      case DynamicName::not_measured:
      // A shut-off has already printed the plug-in's exception, so nothing is pending and the
      // frame just goes unmeasured.
      case DynamicName::shut_off: return true;
      // From here on the dynamic name is the record's key in place of source_filename.
      case DynamicName::named: trace_name = std::move(dynamic_name); break;
    }
  }
  if (trace_name.get() == Py_None) {
    return true;
  }

  RecorderSettings& settings = core.settings;
  const Ref data = hold_dict(settings.data, "data");
  if (!data) {
    return false;
  }
  // The record is made with setdefault: of threads that open one file at once, one makes it
  // (and notes its plug-in), and all record into that one.
  PyObject* found = nullptr;
  int present = compat::dict_get_ref(data.get(), trace_name.get(), &found);
  bool made = false;
  if (present == 0) {
    const Ref fresh = Ref::steal(PyDict_New());
    if (!fresh) {
      return false;
    }
    // If another thread stored a record since the look-up, `found` is that one, `made` stays false
    // and `fresh` is dropped.
    present = compat::dict_set_default_ref(data.get(), trace_name.get(), fresh.get(), &found);
    made = present == 0;
  }
  if (present < 0) {
    return false;
  }
  Ref file_dict = Ref::steal(found);
  // An entry that was already there can be any object, since Python code can reach `data`.
  if (!PyDict_Check(file_dict.get())) {
    PyErr_Format(PyExc_TypeError, "the tracer's record of %R must be a dictionary",
                 trace_name.get());
    return false;
  }
  // Only the call that made the record counts the file and notes its plug-in; later frames of the
  // same file skip both.
  if (made) {
    core.stats.files_opened.fetch_add(1, std::memory_order_relaxed);
    if (file_tracer.get() != Py_None) {
      const Ref file_tracers = hold_dict(settings.file_tracers, "file_tracers");
      if (!file_tracers ||
          PyDict_SetItem(file_tracers.get(), trace_name.get(), plugin_name.get()) < 0) {
        return false;
      }
    }
  }
  measurement.file_dict = std::move(file_dict);
  measurement.file_tracer = std::move(file_tracer);
  return true;
}

}  // namespace tallyra
