// File-tracer plug-ins: dynamic source names, line ranges, and the shut-off of a plug-in.
#include "tracer/core/plugins.hpp"

#include <Python.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "pyglue/ref.hpp"
#include "tracer/core/process_state.hpp"
#include "tracer/core/recording_core.hpp"

namespace tallyra {

using pyglue::Ref;

namespace {

// Calls the methods of a file's plug-in object and turns the plug-in off when they go wrong.
// resolve_dynamic_name asks for the source name of one frame and read_line_range for the lines a
// frame stands for; both hand some failures to shut_off_plugin, which reports the pending
// exception and has disable_plugin mark the plug-in and the disposition. The attribute names used
// throughout live in the process state, and prepare_attribute_names must have succeeded before any
// other function here runs.
const AttributeNames& names = process_state.attribute_names;

}  // namespace

// Can be called again: names already made are kept, and after a failure the next call goes on with
// those still null.
bool prepare_attribute_names() {
  struct Entry {
    // A pointer to member lets one loop fill the differently named fields.
    PyObject* AttributeNames::*member;
    const char* text;
  };
  static constexpr Entry kEntries[] = {
      {&AttributeNames::trace, "trace"},
      {&AttributeNames::file_tracer, "file_tracer"},
      {&AttributeNames::tallyra_enabled, "_tallyra_enabled"},
      {&AttributeNames::tallyra_plugin, "_tallyra_plugin"},
      {&AttributeNames::tallyra_plugin_name, "_tallyra_plugin_name"},
      {&AttributeNames::dynamic_source_filename, "dynamic_source_filename"},
      {&AttributeNames::line_number_range, "line_number_range"},
  };
  for (const Entry& entry : kEntries) {
    PyObject*& name = process_state.attribute_names.*entry.member;
    if (name == nullptr) {
      name = PyUnicode_InternFromString(entry.text);
      if (name == nullptr) {
        return false;
      }
    }
  }
  return true;
}

// An empty Ref means that one of the two look-ups failed and its exception is pending.
Ref fetch_plugin_name(PyObject* file_tracer) {
  const Ref plugin = Ref::steal(PyObject_GetAttr(file_tracer, names.tallyra_plugin));
  if (!plugin) {
    return Ref();
  }
  return Ref::steal(PyObject_GetAttr(plugin.get(), names.tallyra_plugin_name));
}

DynamicName resolve_dynamic_name(RecordingCore& core, PyFrameObject* frame, PyObject* disposition,
                                 PyObject* file_tracer, PyObject* trace_name, Ref& name) {
  RecorderSettings& settings = core.settings;
  PyObject* args[] = {file_tracer, trace_name, detail::frame_argument(frame)};
  // The count of 3 includes file_tracer, the object the method is called on. The flag lets the
  // call use the args[0] slot for a moment, which a local array allows.
  Ref source = Ref::steal(PyObject_VectorcallMethod(names.dynamic_source_filename, args,
                                                    3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!source) {
    // Prints and clears the exception, so shut_off, unlike failed, returns with none pending.
    shut_off_plugin(core, disposition);
    return DynamicName::shut_off;
  }
  if (source.get() == Py_None) {
    return DynamicName::not_measured;
  }
  Ref cache = hold_dict(settings.should_trace_cache, "should_trace_cache");
  if (!cache) {
    return DynamicName::failed;
  }
  bool included = false;
  // A borrowed reference, compared at once and not kept. Null means either a miss or an error,
  // hence the PyErr_Occurred check; here a failed look-up is an error, not a miss as in
  // find_disposition.
  PyObject* cached = PyDict_GetItemWithError(cache.get(), source.get());
  if (cached != nullptr) {
    included = cached != Py_None;
  } else {
    if (PyErr_Occurred()) {
      return DynamicName::failed;
    }
    PyObject* include_args[] = {source.get(), detail::frame_argument(frame)};
    const Ref verdict =
        Ref::steal(call_attribute(settings.check_include, "check_include", include_args, 2));
    if (!verdict) {
      return DynamicName::failed;
    }
    // Only True itself includes the source; another true value such as 1 does not.
    included = verdict.get() == Py_True;
    // check_include is Python code: it may have replaced the cache.
    cache = hold_dict(settings.should_trace_cache, "should_trace_cache");
    // Later frames that give the same source name find this entry and skip check_include: None
    // stands for excluded, the disposition for included.
    if (!cache || PyDict_SetItem(cache.get(), source.get(), included ? disposition : Py_None) < 0) {
      return DynamicName::failed;
    }
  }
  if (!included) {
    return DynamicName::not_measured;
  }
  name = std::move(source);
  return DynamicName::named;
}

namespace {

// One item of a line range: an integer that fits the signed 32-bit range.
bool line_from_item(PyObject* item, int32_t& line) {
  // -1 is also a valid result, so only a pending exception makes it a failure.
  const long value = PyLong_AsLong(item);
  if (value == -1 && PyErr_Occurred()) {
    return false;
  }
  // Matters where long has 64 bits: 2147483648 passes PyLong_AsLong but would change its value in
  // the cast below.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "line number does not fit a signed 32-bit integer");
    return false;
  }
  line = static_cast<int32_t>(value);
  return true;
}

// A list is refused even with two items. For (3, "x") `first` is already 3 when the second item
// fails, so neither number counts unless this returns true.
bool parse_line_range(PyObject* range, int32_t& first, int32_t& last) {
  if (!PyTuple_Check(range) || PyTuple_GET_SIZE(range) != 2) {
    PyErr_SetString(PyExc_TypeError, "line_number_range must return 2-tuple");
    return false;
  }
  return line_from_item(PyTuple_GET_ITEM(range, 0), first) &&
         line_from_item(PyTuple_GET_ITEM(range, 1), last);
}

}  // namespace

// The two kinds of failure part here. An exception from line_number_range itself goes to the
// caller as failed, still pending; a result of the wrong form shuts the plug-in off and gives skip
// with nothing pending. `first` and `last` are meaningful only with LineRange::range.
LineRange read_line_range(RecordingCore& core, PyObject* file_tracer_object,
                          PyObject* disposition_object, PyFrameObject* frame, int32_t& first,
                          int32_t& last) {
  // Both held for the call: the plug-in's Python code may change the recorder's state.
  const Ref file_tracer = Ref::borrow(file_tracer_object);
  const Ref disposition = Ref::borrow(disposition_object);
  PyObject* args[] = {file_tracer.get(), detail::frame_argument(frame)};
  Ref range = Ref::steal(PyObject_VectorcallMethod(names.line_number_range, args,
                                                   2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!range) {
    return LineRange::failed;
  }
  const bool parsed = parse_line_range(range.get(), first, last);
  // The numbers are copied out by now, so the tuple can go before the shut-off runs Python code.
  range.reset();
  if (!parsed) {
    shut_off_plugin(core, disposition.get());
    return LineRange::skip;
  }
  return LineRange::range;
}

namespace {

// Steps 2 to 6 of a shut-off; false with an exception pending if one of them fails.
bool disable_plugin(RecordingCore& core, PyObject* disposition) {
  const Ref file_tracer = Ref::steal(PyObject_GetAttr(disposition, names.file_tracer));
  if (!file_tracer) {
    return false;
  }
  if (file_tracer.get() == Py_None) {
    // Without a file tracer there is no plug-in to turn off: no warning is sent and `trace` keeps
    // its value.
    return true;
  }
  const Ref plugin = Ref::steal(PyObject_GetAttr(file_tracer.get(), names.tallyra_plugin));
  if (!plugin) {
    return false;
  }
  const Ref plugin_name = Ref::steal(PyObject_GetAttr(plugin.get(), names.tallyra_plugin_name));
  if (!plugin_name) {
    return false;
  }
  // The text belongs to plugin_name, which must stay held until the message is built. A name that
  // is not a string gives null.
  const char* name_text = PyUnicode_AsUTF8(plugin_name.get());
  if (name_text == nullptr) {
    return false;
  }
  const Ref message = Ref::steal(
      PyUnicode_FromFormat("Disabling plugin '%s' due to previous exception", name_text));
  if (!message) {
    return false;
  }
  PyObject* warn_args[] = {message.get()};
  const Ref ignored = Ref::steal(call_attribute(core.settings.warn, "warn", warn_args, 1));
  if (!ignored) {
    return false;
  }
  // With `trace` False, decide_measurement no longer measures through this disposition, even when
  // it comes from the cache.
  return PyObject_SetAttr(plugin.get(), names.tallyra_enabled, Py_False) == 0 &&
         PyObject_SetAttr(disposition, names.trace, Py_False) == 0;
}

}  // namespace

// Needs an exception pending, since PyErr_Print has to have one to print. Printing also clears it,
// so that disable_plugin can call into Python and tell its own failures apart.
void shut_off_plugin(RecordingCore& core, PyObject* disposition) {
  PyErr_Print();
  if (!disable_plugin(core, disposition)) {
    // Through sys.stderr, where PyErr_Print writes too (on Windows the C runtime's stderr is
    // another stream); PySys_WriteStderr keeps the pending exception for the print below and
    // falls back to the C runtime's stream only if sys.stderr cannot be written.
    PySys_WriteStderr("Error occurred while disabling plugin:\n");
    PyErr_Print();
  }
}

}  // namespace tallyra
