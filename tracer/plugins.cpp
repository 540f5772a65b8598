// File-tracer plug-ins: dynamic source names, line ranges, and the shut-off of a plug-in.
#include "plugins.hpp"

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "ctracer.hpp"
#include "py_ref.hpp"

namespace tallyra {

// Asks a plug-in's file tracer for a frame's source name and for the lines of a line event, and
// switches the plug-in off when an answer cannot be used. The calls go through the interned names
// held here, so prepare_attribute_names must succeed first. Verdicts on names are kept in
// should_trace_cache, where this code stores the disposition for an included source and None for
// an excluded one. Failures take two routes: some return to the caller with the exception pending,
// others go to shut_off_plugin, which prints it and disables the plug-in.
AttributeNames attribute_names = {};

int prepare_attribute_names() {
  struct Entry {
    PyObject** slot;
    const char* text;
  };
  const Entry entries[] = {
      {&attribute_names.trace, "trace"},
      {&attribute_names.file_tracer, "file_tracer"},
      {&attribute_names.tallyra_enabled, "_tallyra_enabled"},
      {&attribute_names.tallyra_plugin, "_tallyra_plugin"},
      {&attribute_names.tallyra_plugin_name, "_tallyra_plugin_name"},
      {&attribute_names.dynamic_source_filename, "dynamic_source_filename"},
      {&attribute_names.line_number_range, "line_number_range"},
  };
  for (const Entry& entry : entries) {
    // Filled slots are skipped, so a call after a failure makes just the names still absent and
    // leaks no reference.
    if (*entry.slot == nullptr) {
      *entry.slot = PyUnicode_InternFromString(entry.text);
      if (*entry.slot == nullptr) {
        return -1;
      }
    }
  }
  return 0;
}

PyRef fetch_plugin_name(PyObject* file_tracer) {
  const PyRef plugin(PyObject_GetAttr(file_tracer, attribute_names.tallyra_plugin));
  if (!plugin) {
    return PyRef();
  }
  return PyRef(PyObject_GetAttr(plugin.get(), attribute_names.tallyra_plugin_name));
}

DynamicName resolve_dynamic_name(CTracer* self, PyFrameObject* frame, PyObject* disposition,
                                 PyObject* file_tracer, PyObject* trace_name, PyRef& name) {
  PyObject* args[] = {file_tracer, trace_name, reinterpret_cast<PyObject*>(frame)};
  // The count of 3 includes the file tracer itself, which is args[0] and serves as the method's
  // self.
  PyRef source(PyObject_VectorcallMethod(attribute_names.dynamic_source_filename, args,
                                         3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!source) {
    shut_off_plugin(self, disposition);
    return DynamicName::shut_off;
  }
  if (source.get() == Py_None) {
    return DynamicName::not_measured;
  }
  if (self->should_trace_cache == nullptr || !PyDict_Check(self->should_trace_cache)) {
    PyErr_SetString(PyExc_TypeError, "the tracer's 'should_trace_cache' must be a dictionary");
    return DynamicName::failed;
  }
  bool included = false;
  // The result is a borrowed reference, so it is compared with None at once and not kept.
  PyObject* cached = PyDict_GetItemWithError(self->should_trace_cache, source.get());
  if (cached != nullptr) {
    included = cached != Py_None;
  } else {
    // Null means either an absent key or a failed hash or comparison; the pending exception tells
    // them apart.
    if (PyErr_Occurred()) {
      return DynamicName::failed;
    }
    PyObject* include_args[] = {source.get(), reinterpret_cast<PyObject*>(frame)};
    const PyRef verdict(call_attribute(self->check_include, "check_include", include_args, 2));
    if (!verdict) {
      return DynamicName::failed;
    }
    // The test is for the True object itself, so another truthy answer such as 1 counts as
    // excluded.
    included = verdict.get() == Py_True;
    if (PyDict_SetItem(self->should_trace_cache, source.get(),
                       included ? disposition : Py_None) < 0) {
      return DynamicName::failed;
    }
  }
  if (!included) {
    return DynamicName::not_measured;
  }
  // The caller's name is written on this path alone; every other outcome leaves it as it was.
  name = std::move(source);
  return DynamicName::named;
}

namespace {

// One item of a line range: an integer that fits the signed 32-bit range.
bool line_from_item(PyObject* item, int32_t& line) {
  const long value = PyLong_AsLong(item);
  // -1 is also a valid value, so the pending exception decides whether the conversion failed.
  if (value == -1 && PyErr_Occurred()) {
    return false;
  }
  // Where long has 64 bits, 2147483648 converts without error and is refused here; where it has
  // 32, the conversion above already raised.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "line number does not fit a signed 32-bit integer");
    return false;
  }
  line = static_cast<int32_t>(value);
  return true;
}

bool parse_line_range(PyObject* range, int32_t& first, int32_t& last) {
  if (!PyTuple_Check(range) || PyTuple_GET_SIZE(range) != 2) {
    PyErr_SetString(PyExc_TypeError, "line_number_range must return 2-tuple");
    return false;
  }
  // The items convert in order, so (5, "x") sets first to 5 and then fails; the outputs count only
  // when this returns true.
  return line_from_item(PyTuple_GET_ITEM(range, 0), first) &&
         line_from_item(PyTuple_GET_ITEM(range, 1), last);
}

}  // namespace

LineRange read_line_range(CTracer* self, PyFrameObject* frame, int32_t& first, int32_t& last) {
  // Both held for the call: the plug-in's Python code may change the tracer's state.
  const PyRef file_tracer = PyRef::borrow(self->current.file_tracer);
  const PyRef disposition = PyRef::borrow(self->current.disposition);
  PyObject* args[] = {file_tracer.get(), reinterpret_cast<PyObject*>(frame)};
  PyRef range(PyObject_VectorcallMethod(attribute_names.line_number_range, args,
                                        2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  // An exception raised by the plug-in's method stays pending for the caller; only an unusable
  // return value leads to the shut-off below.
  if (!range) {
    return LineRange::failed;
  }
  const bool parsed = parse_line_range(range.get(), first, last);
  range.reset();
  if (!parsed) {
    shut_off_plugin(self, disposition.get());
    return LineRange::skip;
  }
  return LineRange::range;
}

namespace {

// Steps 2 to 6 of a shut-off; false with an exception pending if one of them fails.
bool disable_plugin(CTracer* self, PyObject* disposition) {
  const PyRef file_tracer(PyObject_GetAttr(disposition, attribute_names.file_tracer));
  if (!file_tracer) {
    return false;
  }
  // Without a file tracer there is no plug-in to disable, which counts as success.
  if (file_tracer.get() == Py_None) {
    return true;
  }
  const PyRef plugin(PyObject_GetAttr(file_tracer.get(), attribute_names.tallyra_plugin));
  if (!plugin) {
    return false;
  }
  const PyRef plugin_name(PyObject_GetAttr(plugin.get(), attribute_names.tallyra_plugin_name));
  if (!plugin_name) {
    return false;
  }
  // The text belongs to plugin_name, which must stay alive until the message is built.
  const char* name_text = PyUnicode_AsUTF8(plugin_name.get());
  if (name_text == nullptr) {
    return false;
  }
  const PyRef message(
      PyUnicode_FromFormat("Disabling plugin '%s' due to previous exception", name_text));
  if (!message) {
    return false;
  }
  PyObject* warn_args[] = {message.get()};
  const PyRef ignored(call_attribute(self->warn, "warn", warn_args, 1));
  if (!ignored) {
    return false;
  }
  return PyObject_SetAttr(plugin.get(), attribute_names.tallyra_enabled, Py_False) == 0 &&
         PyObject_SetAttr(disposition, attribute_names.trace, Py_False) == 0;
}

}  // namespace

void shut_off_plugin(CTracer* self, PyObject* disposition) {
  // Needs a pending exception, since PyErr_Print is fatal without one. It also clears the
  // exception, so the Python calls that follow start clean.
  PyErr_Print();
  if (!disable_plugin(self, disposition)) {
    // Straight to the process's standard error: the interpreter's own may be what failed.
    std::fputs("Error occurred while disabling plugin:\n", stderr);
    PyErr_Print();
  }
}

}  // namespace tallyra
