// The CMonitor type: attributes, life cycle, and start/stop, which claim and free the
// monitoring tool id and register the event callbacks.
#include "tracer/monitoring/cmonitor.hpp"

#if TALLYRA_HAS_MONITORING

#include <Python.h>

#include <cstddef>
#include <new>

#include "pyglue/ref.hpp"
#include "pyglue/saved_exception.hpp"
#include "tracer/core/back_link.hpp"
#include "tracer/core/measurement.hpp"
#include "tracer/core/process_state.hpp"

namespace tallyra {
namespace {

using pyglue::Ref;

constexpr const char* kToolName = "tallyra";
constexpr const char* kLinkName = "tallyra.tracer.monitor_link";

// What start() cannot honour: each needs work at every frame, which a location switched off
// with DISABLE never gets. Refused rather than recorded wrongly.
bool refuse_unsupported(const CMonitor* self) {
  const RecorderSettings& settings = self->core.settings;
  const char* refused = nullptr;
  if (settings.concur_id_func != nullptr && settings.concur_id_func != Py_None) {
    refused = "concur_id_func";
  } else if (settings.should_start_context != nullptr && settings.should_start_context != Py_None) {
    refused = "should_start_context";
  } else if (settings.should_trace_cache != nullptr && PyDict_Check(settings.should_trace_cache)) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* disposition = nullptr;
    while (PyDict_Next(settings.should_trace_cache, &position, &key, &disposition)) {
      if (measures_through_plugin(disposition)) {
        refused = "file_tracer";
        break;
      }
    }
  }
  if (refused == nullptr) {
    return true;
  }
  PyErr_Format(PyExc_ValueError,
               "CMonitor cannot honour '%s' (it needs work at every frame, which the "
               "monitoring API switches off): use CTracer",
               refused);
  return false;
}

// What every event needs: refused at start() rather than raised at every line.
bool require_settings(const CMonitor* self) {
  const RecorderSettings& settings = self->core.settings;
  if (settings.should_trace == nullptr || !PyCallable_Check(settings.should_trace)) {
    PyErr_SetString(PyExc_TypeError, "the tracer's 'should_trace' must be callable");
    return false;
  }
  return require_dict(settings.data, "data") &&
         require_dict(settings.should_trace_cache, "should_trace_cache");
}

// Sets up what a subclass whose __init__ skips the base one would lack.
bool ensure_initialised(CMonitor* self) {
  if (self->codes == nullptr) {
    self->codes = new (std::nothrow) MonitoredCodes();
    if (self->codes == nullptr) {
      PyErr_NoMemory();
      return false;
    }
  }
  if (!ensure_back_link(self->link, kLinkName, self)) {
    return false;
  }
  if (self->refused_files == nullptr) {
    self->refused_files = PySet_New(nullptr);
  }
  if (self->failed_files == nullptr) {
    self->failed_files = PySet_New(nullptr);
  }
  return self->refused_files != nullptr && self->failed_files != nullptr;
}

int init_monitor(PyObject* object, PyObject* /*args*/, PyObject* /*kwds*/) {
  return ensure_initialised(reinterpret_cast<CMonitor*>(object)) ? 0 : -1;
}

Ref monitoring_api() {
  PyObject* monitoring = PySys_GetObject("monitoring");  // borrowed
  if (monitoring == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "sys.monitoring is not available");
  }
  return Ref::borrow(monitoring);
}

Ref call_method(PyObject* object, const char* name, PyObject* const* args, size_t count) {
  const Ref method = Ref::steal(PyObject_GetAttrString(object, name));
  return method ? Ref::steal(PyObject_Vectorcall(method.get(), args, count, nullptr)) : Ref();
}

Ref tool_id() { return Ref::steal(PyLong_FromLong(kMonitorToolId)); }

// The bit of an event in sys.monitoring.events.
bool event_bit(PyObject* monitoring, const char* event, Ref& bit) {
  const Ref events = Ref::steal(PyObject_GetAttrString(monitoring, "events"));
  bit = events ? Ref::steal(PyObject_GetAttrString(events.get(), event)) : Ref();
  return static_cast<bool>(bit);
}

// Switches this tool's events off, drops its callbacks and frees its id. Every step is tried;
// false (with the first failure's exception) if one failed.
bool release_tool(PyObject* monitoring) {
  const Ref id = tool_id();
  if (!id) {
    return false;
  }
  bool released = true;
  const auto step = [&released](const Ref& result) {
    if (!result && released) {
      released = false;
      return;
    }
    if (!result) {
      PyErr_Clear();
    }
  };
  {
    PyObject* args[] = {id.get(), PyLong_FromLong(0)};
    const Ref none_events = Ref::steal(args[1]);
    if (none_events) {
      step(call_method(monitoring, "set_events", args, 2));
    }
  }
  for (std::size_t i = 0; i < kMonitorCallbackCount; ++i) {
    Ref bit;
    if (!event_bit(monitoring, monitor_callbacks[i].event, bit)) {
      step(Ref());
      continue;
    }
    PyObject* args[] = {id.get(), bit.get(), Py_None};
    step(call_method(monitoring, "register_callback", args, 3));
  }
  PyObject* args[] = {id.get()};
  step(call_method(monitoring, "free_tool_id", args, 1));
  return released;
}

// What sys.monitoring.get_tool says of the tool id: the name its holder gave, or None.
Ref tool_holder(PyObject* monitoring) {
  const Ref id = tool_id();
  if (!id) {
    return Ref();
  }
  PyObject* args[] = {id.get()};
  return call_method(monitoring, "get_tool", args, 1);
}

// Whether the tool id is still this monitor's: it may have been freed behind its back and
// claimed by another tool, even one of the same name (callbacks survive a free on 3.12, so they
// cannot tell). The interpreter keeps the very name object given to use_tool_id, and each
// claim gives a new one.
bool holds_tool(const CMonitor* self, PyObject* monitoring, bool& ours) {
  const Ref holder = tool_holder(monitoring);
  ours = holder && self->tool_name != nullptr && holder.get() == self->tool_name;
  return static_cast<bool>(holder);
}

// release_tool for a running monitor: only what it still holds.
bool release_own_tool(const CMonitor* self, PyObject* monitoring) {
  bool ours = false;
  if (!holds_tool(self, monitoring, ours)) {
    return false;
  }
  return !ours || release_tool(monitoring);
}

// Claims the tool id under a name object of this claim's own, or fails with RuntimeError
// naming the tool that holds it.
bool claim_tool(CMonitor* self, PyObject* monitoring) {
  const Ref id = tool_id();
  const Ref holder = id ? tool_holder(monitoring) : Ref();
  if (!holder) {
    return false;
  }
  if (holder.get() != Py_None) {
    PyErr_Format(PyExc_RuntimeError,
                 "sys.monitoring tool id %d, which CMonitor uses, is held by %R", kMonitorToolId,
                 holder.get());
    return false;
  }
  Ref name = Ref::steal(PyUnicode_FromString(kToolName));
  if (!name) {
    return false;
  }
  PyObject* use_args[] = {id.get(), name.get()};
  if (!call_method(monitoring, "use_tool_id", use_args, 2)) {
    return false;
  }
  Py_XSETREF(self->tool_name, name.release());
  return true;
}

// Registers the mode's callbacks, each bound to the monitor's link, and switches their events
// on for every thread; locations switched off in an earlier run are switched on again.
bool listen(CMonitor* self, PyObject* monitoring, bool arcs) {
  const Ref id = tool_id();
  if (!id) {
    return false;
  }
  const MonitorMode mode = arcs ? MonitorMode::arcs : MonitorMode::lines;
  unsigned long mask = 0;
  for (std::size_t i = 0; i < kMonitorCallbackCount; ++i) {
    MonitorCallback& callback = monitor_callbacks[i];
    if (callback.mode != mode) {
      continue;
    }
    Ref bit;
    if (!event_bit(monitoring, callback.event, bit)) {
      return false;
    }
    const Ref function = Ref::steal(PyCFunction_New(&callback.definition, self->link));
    if (!function) {
      return false;
    }
    PyObject* args[] = {id.get(), bit.get(), function.get()};
    if (!call_method(monitoring, "register_callback", args, 3)) {
      return false;
    }
    mask |= PyLong_AsUnsignedLong(bit.get());
  }
  const Ref events = Ref::steal(PyLong_FromUnsignedLong(mask));
  if (!events) {
    return false;
  }
  PyObject* args[] = {id.get(), events.get()};
  return call_method(monitoring, "set_events", args, 2) &&
         call_method(monitoring, "restart_events", nullptr, 0);
}

PyObject* start_monitor(PyObject* object, PyObject* /*args*/) {
  auto* self = reinterpret_cast<CMonitor*>(object);
  if (self->running) {
    return Py_NewRef(object);
  }
  const int arcs = arcs_requested(self->core.settings);
  if (arcs < 0) {
    return nullptr;
  }
  if (!require_settings(self) || !ensure_initialised(self) || !refuse_unsupported(self)) {
    return nullptr;
  }
  const Ref monitoring = monitoring_api();
  if (!monitoring) {
    return nullptr;
  }
  PyObject*& disable = process_state.monitoring_disable;
  if (disable == nullptr) {
    disable = PyObject_GetAttrString(monitoring.get(), "DISABLE");
    if (disable == nullptr) {
      return nullptr;
    }
  }
  if (!claim_tool(self, monitoring.get())) {
    return nullptr;
  }
  self->arcs_mode = arcs;
  PySet_Clear(self->failed_files);  // a new run asks again
  if (!listen(self, monitoring.get(), arcs != 0)) {
    const pyglue::SavedException failure;
    release_tool(monitoring.get());
    return nullptr;
  }
  self->running = 1;
  return Py_NewRef(object);
}

PyObject* stop_monitor(PyObject* object, PyObject* /*args*/) {
  auto* self = reinterpret_cast<CMonitor*>(object);
  if (!self->running) {
    Py_RETURN_NONE;
  }
  self->running = 0;
  const Ref monitoring = monitoring_api();
  if (!monitoring || !release_own_tool(self, monitoring.get())) {
    return nullptr;
  }
  if (self->arcs_mode && !complete_monitored_arcs(self)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* monitor_stats(PyObject* object, PyObject* /*args*/) {
  const RecorderStats& stats = reinterpret_cast<CMonitor*>(object)->core.stats;
  return Py_BuildValue("{sKsK}", "should_trace_calls",
                       static_cast<unsigned long long>(stats.should_trace_calls.load()),
                       "files_opened", static_cast<unsigned long long>(stats.files_opened.load()));
}

int traverse_monitor(PyObject* object, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<CMonitor*>(object);
  Py_VISIT(Py_TYPE(object));  // instances of heap types hold their type
  Py_VISIT(self->link);
  Py_VISIT(self->refused_files);
  Py_VISIT(self->failed_files);
  if (self->codes != nullptr) {
    if (const int status = self->codes->traverse(visit, arg)) {
      return status;
    }
  }
  return visit_core(self->core, visit, arg);
}

int clear_monitor(PyObject* object) {
  auto* self = reinterpret_cast<CMonitor*>(object);
  clear_core(self->core);
  if (self->codes != nullptr) {
    self->codes->take();
  }
  Py_CLEAR(self->refused_files);
  Py_CLEAR(self->failed_files);
  return 0;
}

void dealloc_monitor(PyObject* object) {
  auto* self = reinterpret_cast<CMonitor*>(object);
  PyObject_GC_UnTrack(object);
  cut_back_link(self->link);  // callbacks still registered find no monitor
  if (self->running) {
    self->running = 0;
    const pyglue::SavedException pending;
    const Ref monitoring = monitoring_api();
    if (monitoring) {
      release_own_tool(self, monitoring.get());
    }
    PyErr_Clear();
  }
  clear_monitor(object);
  Py_CLEAR(self->link);
  Py_CLEAR(self->tool_name);
  delete self->codes;
  self->codes = nullptr;
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types hold their type
}

auto monitor_members =
    settings_members(offsetof(CMonitor, core) + offsetof(RecordingCore, settings));

auto monitor_methods = recorder_methods(start_monitor, stop_monitor, monitor_stats);

PyType_Slot monitor_slots[] = {
    // The first line, up to "--", is the signature the interpreter keeps for inspect.signature;
    // __doc__ is what follows. The arguments are accepted and ignored.
    {Py_tp_doc, const_cast<char*>("CMonitor(*args, **kwargs)\n--\n\nCMonitor objects")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(init_monitor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_monitor)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_monitor)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_monitor)},
    {Py_tp_methods, monitor_methods.data()},
    {Py_tp_members, monitor_members.data()},
    {0, nullptr},
};

PyType_Spec monitor_type_spec = {
    "tallyra.CMonitor",
    static_cast<int>(sizeof(CMonitor)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    monitor_slots,
};

}  // namespace

PyObject* create_cmonitor_type() { return PyType_FromSpec(&monitor_type_spec); }

}  // namespace tallyra

#endif  // TALLYRA_HAS_MONITORING
