// The ten attributes by which the Python side configures a recorder, shared by CTracer and
// CMonitor, and the one member table that publishes them on either type.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "interpreter_compat.hpp"

namespace tallyra {

// Set by the Python side; null while unset (reads as None).
struct RecorderSettings {
  PyObject* should_trace;
  PyObject* check_include;
  PyObject* warn;
  PyObject* concur_id_func;
  PyObject* data;
  PyObject* file_tracers;
  PyObject* should_trace_cache;
  PyObject* trace_arcs;
  PyObject* should_start_context;
  PyObject* switch_context;
};

inline int visit_settings(const RecorderSettings& settings, visitproc visit, void* arg) {
  Py_VISIT(settings.should_trace);
  Py_VISIT(settings.check_include);
  Py_VISIT(settings.warn);
  Py_VISIT(settings.concur_id_func);
  Py_VISIT(settings.data);
  Py_VISIT(settings.file_tracers);
  Py_VISIT(settings.should_trace_cache);
  Py_VISIT(settings.trace_arcs);
  Py_VISIT(settings.should_start_context);
  Py_VISIT(settings.switch_context);
  return 0;
}

inline void clear_settings(RecorderSettings& settings) {
  Py_CLEAR(settings.should_trace);
  Py_CLEAR(settings.check_include);
  Py_CLEAR(settings.warn);
  Py_CLEAR(settings.concur_id_func);
  Py_CLEAR(settings.data);
  Py_CLEAR(settings.file_tracers);
  Py_CLEAR(settings.should_trace_cache);
  Py_CLEAR(settings.trace_arcs);
  Py_CLEAR(settings.should_start_context);
  Py_CLEAR(settings.switch_context);
}

// The recorders' published methods, start(), stop() and get_stats(), ending with the
// interpreter's empty entry. Each docstring opens with the method's runtime signature (up to
// "--"), which the interpreter strips from __doc__ and keeps for inspect.signature: positional
// arguments, all ignored.
inline std::array<PyMethodDef, 4> recorder_methods(PyCFunction start, PyCFunction stop,
                                                   PyCFunction stats) {
  return {{
      {"start", start, METH_VARARGS, PyDoc_STR("start($self, /, *args)\n--\n\nStart the tracer")},
      {"stop", stop, METH_VARARGS, PyDoc_STR("stop($self, /, *args)\n--\n\nStop the tracer")},
      {"get_stats", stats, METH_VARARGS,
       PyDoc_STR("get_stats($self, /, *args)\n--\n\nGet statistics about the tracing")},
      {nullptr, nullptr, 0, nullptr},
  }};
}

// The attributes' member table for an object whose settings start `base` bytes into it, in
// the published order, ending with the interpreter's empty entry.
inline std::array<PyMemberDef, 11> settings_members(std::size_t base) {
  const auto member = [base](const char* name, std::size_t offset, const char* doc) {
    return PyMemberDef{name, compat::kObjectMember, static_cast<Py_ssize_t>(base + offset), 0, doc};
  };
  return {{
      member("should_trace", offsetof(RecorderSettings, should_trace),
             "Function indicating whether to trace a file."),
      member("check_include", offsetof(RecorderSettings, check_include),
             "Function indicating whether to include a file."),
      member("warn", offsetof(RecorderSettings, warn), "Function for issuing warnings."),
      member("concur_id_func", offsetof(RecorderSettings, concur_id_func),
             "Function for determining concurrency context"),
      member("data", offsetof(RecorderSettings, data), "The raw dictionary of trace data."),
      member("file_tracers", offsetof(RecorderSettings, file_tracers),
             "Mapping from file name to plugin name."),
      member("should_trace_cache", offsetof(RecorderSettings, should_trace_cache),
             "Dictionary caching should_trace results."),
      member("trace_arcs", offsetof(RecorderSettings, trace_arcs),
             "Should we trace arcs, or just lines?"),
      member("should_start_context", offsetof(RecorderSettings, should_start_context),
             "Function for starting contexts."),
      member("switch_context", offsetof(RecorderSettings, switch_context),
             "Function for switch to a new context."),
      PyMemberDef{nullptr, 0, 0, 0, nullptr},
  }};
}

}  // namespace tallyra
