// The tracer's process state: what it keeps once per process rather than per recorder.
//
// Per process, because the module is made once per process and never unloaded or made again
// (no per-module state): the type and the names below are the same for every recorder, and
// sys.monitoring.DISABLE is one object of the interpreter's. Each is written once and only read
// afterwards, until the process ends (never released: a release from a static destructor would
// run after the interpreter has gone). The type and the names are written by module
// initialisation, before any recorder exists, so a free-threaded interpreter reads them without
// a lock. The DISABLE object is written by the first CMonitor start(), before the monitor
// claims the tool id; every callback that reads it runs after that start.
#pragma once

#include <Python.h>

namespace tallyra {

// The attribute names the plug-in steps use, interned once.
struct AttributeNames {
  PyObject* trace;
  PyObject* file_tracer;
  PyObject* tallyra_enabled;
  PyObject* tallyra_plugin;
  PyObject* tallyra_plugin_name;
  PyObject* dynamic_source_filename;
  PyObject* line_number_range;
};

struct ProcessState {
  // The CFileDisposition type, against which should_trace's answers are checked.
  PyTypeObject* file_disposition_type;
  AttributeNames attribute_names;
  // sys.monitoring.DISABLE, which a CMonitor callback returns to switch a location off; kept
  // by the first start().
  PyObject* monitoring_disable;
};

extern ProcessState process_state;

}  // namespace tallyra
