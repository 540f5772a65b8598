// The ten attributes by which the Python side configures a recorder, shared by CTracer and
// CMonitor, and the one member table that publishes them on either type.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "tracer/core/python_compat.hpp"

namespace tallyra {

// The settings, in the published order: each one's name (the field and the attribute) and its
// documentation string. The fields, the collector's visit and clear, and the member table
// all come from this one list.
#define TALLYRA_RECORDER_SETTINGS(SETTING)                                 \
  SETTING(should_trace, "Function indicating whether to trace a file.")    \
  SETTING(check_include, "Function indicating whether to include a file.") \
  SETTING(warn, "Function for issuing warnings.")                          \
  SETTING(concur_id_func, "Function for determining concurrency context")  \
  SETTING(data, "The raw dictionary of trace data.")                       \
  SETTING(file_tracers, "Mapping from file name to plugin name.")          \
  SETTING(should_trace_cache, "Dictionary caching should_trace results.")  \
  SETTING(trace_arcs, "Should we trace arcs, or just lines?")              \
  SETTING(should_start_context, "Function for starting contexts.")         \
  SETTING(switch_context, "Function for switch to a new context.")

// Set by the Python side; null while unset (reads as None).
struct RecorderSettings {
#define TALLYRA_SETTING_FIELD(name, doc) PyObject* name;
  TALLYRA_RECORDER_SETTINGS(TALLYRA_SETTING_FIELD)
#undef TALLYRA_SETTING_FIELD
};

// One row of the table: where the setting sits and how it is published.
struct SettingField {
  PyObject* RecorderSettings::*member;
  const char* name;
  std::size_t offset;
  const char* doc;
};

inline constexpr SettingField kSettingFields[] = {
#define TALLYRA_SETTING_ROW(name, doc) \
  {&RecorderSettings::name, #name, offsetof(RecorderSettings, name), doc},
    TALLYRA_RECORDER_SETTINGS(TALLYRA_SETTING_ROW)
#undef TALLYRA_SETTING_ROW
};
inline constexpr std::size_t kSettingCount = std::size(kSettingFields);

inline int visit_settings(const RecorderSettings& settings, visitproc visit, void* arg) {
  for (const SettingField& field : kSettingFields) {
    Py_VISIT(settings.*field.member);
  }
  return 0;
}

inline void clear_settings(RecorderSettings& settings) {
  for (const SettingField& field : kSettingFields) {
    Py_CLEAR(settings.*field.member);
  }
}

// Whether start() is to record arcs: the truth of trace_arcs (unset is false). Taken before
// anything is installed, so that a failing __bool__ changes nothing. -1 with the exception.
inline int arcs_requested(const RecorderSettings& settings) {
  return settings.trace_arcs != nullptr ? PyObject_IsTrue(settings.trace_arcs) : 0;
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
inline std::array<PyMemberDef, kSettingCount + 1> settings_members(std::size_t base) {
  std::array<PyMemberDef, kSettingCount + 1> members{};
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    const SettingField& field = kSettingFields[i];
    members[i] = PyMemberDef{field.name, compat::kObjectMember,
                             static_cast<Py_ssize_t>(base + field.offset), 0, field.doc};
  }
  members[kSettingCount] = PyMemberDef{nullptr, 0, 0, 0, nullptr};
  return members;
}

}  // namespace tallyra
