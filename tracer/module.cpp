// tallyra.tracer: the module with the CTracer and CFileDisposition types, and CMonitor on
// interpreters with the monitoring API.
#include <Python.h>

#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"
#include "tracer/core/file_disposition.hpp"
#include "tracer/core/plugins.hpp"
#include "tracer/monitoring/cmonitor.hpp"
#include "tracer/settrace/ctracer.hpp"

namespace {

PyModuleDef tracer_module = {
    PyModuleDef_HEAD_INIT,
    "tallyra.tracer",
    "Fast tallyra tracer.",
    -1,  // no per-module state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int add_type(PyObject* module, const char* name, PyObject* type) {
  return type != nullptr ? PyModule_AddObjectRef(module, name, type) : -1;
}

}  // namespace

PyMODINIT_FUNC PyInit_tracer() {
  // The tracer's shared objects are reached under the interpreter's critical sections, so a
  // free-threaded interpreter may leave its lock off for the module.
  pyglue::Ref module = pyglue::create_module(tracer_module);
  if (!module || !tallyra::prepare_attribute_names()) {
    return nullptr;
  }
  const pyglue::Ref tracer_type = pyglue::Ref::steal(tallyra::create_ctracer_type());
  if (add_type(module.get(), "CTracer", tracer_type.get()) < 0) {
    return nullptr;
  }
  const pyglue::Ref disposition_type = pyglue::Ref::steal(tallyra::create_file_disposition_type());
  if (add_type(module.get(), "CFileDisposition", disposition_type.get()) < 0) {
    return nullptr;
  }
#if TALLYRA_HAS_MONITORING
  const pyglue::Ref monitor_type = pyglue::Ref::steal(tallyra::create_cmonitor_type());
  if (add_type(module.get(), "CMonitor", monitor_type.get()) < 0) {
    return nullptr;
  }
#endif
  return module.release();
}
