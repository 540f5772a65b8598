// CMonitor: the recorder that receives its events through the interpreter's monitoring API
// (sys.monitoring, 3.12 on), process-wide, over the same recording core as CTracer.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "tracer/core/python_compat.hpp"

#if TALLYRA_HAS_MONITORING

#include "tracer/core/recording_core.hpp"
#include "tracer/monitoring/monitored_codes.hpp"

namespace tallyra {

// The monitoring tool id CMonitor claims: the one the interpreter reserves for tools that
// record which code ran (sys.monitoring.COVERAGE_ID).
constexpr int kMonitorToolId = 1;

struct CMonitor {
  PyObject_HEAD
      // The attributes, the decisions and the records, shared with CTracer.
      RecordingCore core;

  int32_t running;
  int32_t arcs_mode;
  MonitoredCodes* codes;  // made by init (or the first start), freed with the monitor
  // Owned capsule whose context points back at this monitor: the registered callbacks hold
  // it, not the monitor, so that a running monitor can still be released (which empties it).
  PyObject* link;
  PyObject* refused_files;  // owned set of trace names refused for their file tracer
  PyObject* failed_files;   // owned set of file names whose decision raised once
  PyObject* tool_name;      // owned name object of the last claim of the tool id
};

// Makes the CMonitor type (a heap type, subclassable, made with the generic new).
PyObject* create_cmonitor_type();

// The event callbacks (monitoring_events.cpp), called by the interpreter with `link` as their
// self; each returns a new reference (None or the monitoring API's DISABLE) or null with an
// exception pending, which the interpreter raises in the monitored code.
enum class MonitorMode { lines, arcs };
struct MonitorCallback {
  const char* event;  // the name in sys.monitoring.events
  MonitorMode mode;   // registered in this mode only
  PyMethodDef definition;
};
extern MonitorCallback monitor_callbacks[];
extern const std::size_t kMonitorCallbackCount;

// Arcs mode: completes the arcs of every code object met since start() into `data` and
// forgets them (monitoring_events.cpp). Called by stop() once no event can arrive.
[[nodiscard]] bool complete_monitored_arcs(CMonitor* self);

}  // namespace tallyra

#endif  // TALLYRA_HAS_MONITORING
