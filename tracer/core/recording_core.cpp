// The recording core: the attribute checks and calls, and the life of the core's references.
#include "tracer/core/recording_core.hpp"

#include <Python.h>

#include "pyglue/ref.hpp"

namespace tallyra {

using pyglue::Ref;

// A nonzero result from the visitor ends the walk at once and is passed on to the collector.
int visit_core(const RecordingCore& core, visitproc visit, void* arg) {
  if (const int status = visit_settings(core.settings, visit, arg)) {
    return status;
  }
  return core.record_keys != nullptr ? core.record_keys->traverse(visit, arg) : 0;
}

void clear_core(RecordingCore& core) {
  clear_settings(core.settings);
  RecordKeys* keys = core.record_keys;
  // Detached before the delete, so the core never points at freed keys; the next record finds null
  // and makes a new table.
  core.record_keys = nullptr;
  delete keys;
}

bool fail_not_a_dict(const char* name) {
  PyErr_Format(PyExc_TypeError, "the tracer's '%s' must be a dictionary", name);
  return false;
}

// Only null counts as unset here: None goes on to the call, which raises its own TypeError.
PyObject* call_attribute(PyObject* function, const char* name, PyObject* const* args,
                         size_t count) {
  if (function == nullptr) {
    PyErr_Format(PyExc_TypeError, "the tracer's '%s' is not set", name);
    return nullptr;
  }
  return PyObject_Vectorcall(function, args, count, nullptr);
}

}  // namespace tallyra
