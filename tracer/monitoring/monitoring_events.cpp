// CMonitor's way of receiving events: callbacks registered with the interpreter's monitoring
// API. Each returns DISABLE wherever the location can never matter again, so that it costs
// nothing from then on.
//
// Lines mode listens to LINE alone: a line is recorded at its first execution and its
// location is switched off. Arcs mode follows no frames: per code object it notes where the
// code was started and resumed, which jumps and branches went where, where it returned,
// yielded, raised and unwound, which line starts and calls ran and which delegates returned,
// each location once (a branch until both of its ways were seen; the exception events cannot be
// switched off). stop() completes the arcs from these and the code's bytecode
// (arc_completion.hpp).
#include "tracer/monitoring/cmonitor.hpp"

#if TALLYRA_HAS_MONITORING

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "pyglue/ref.hpp"
#include "pyglue/saved_exception.hpp"
#include "tracer/core/arc_completion.hpp"
#include "tracer/core/back_link.hpp"
#include "tracer/core/code_shape.hpp"
#include "tracer/core/file_disposition.hpp"
#include "tracer/core/measurement.hpp"
#include "tracer/core/process_state.hpp"
#include "tracer/core/recording_core.hpp"
#include "tracer/monitoring/opcode_table.hpp"

namespace tallyra {

namespace {

using pyglue::Ref;

// The monitor behind a callback's link, held for the callback: the Python code it may run
// (should_trace, warn) may drop the monitor's last other reference. Null once it is gone.
class CallbackMonitor {
 public:
  explicit CallbackMonitor(PyObject* link)
      : monitor_(static_cast<CMonitor*>(back_link_owner(link))),
        hold_(Ref::borrow(reinterpret_cast<PyObject*>(monitor_))) {}
  CMonitor* get() const { return monitor_; }

 private:
  CMonitor* monitor_;
  Ref hold_;
};

PyCodeObject* code_argument(PyObject* const* args) {
  return reinterpret_cast<PyCodeObject*>(args[0]);
}

// The interpreter calls a callback with its event's arguments, a code object first; anyone can
// fetch the callback back from sys.monitoring.register_callback and call it by hand.
bool check_arguments(PyObject* const* args, Py_ssize_t count, Py_ssize_t needed) {
  if (count < needed) {
    PyErr_Format(PyExc_TypeError,
                 "a monitoring callback takes a code object and %zd more arguments (%zd given)",
                 needed - 1, count);
    return false;
  }
  if (!PyCode_Check(args[0])) {
    PyErr_Format(PyExc_TypeError, "a monitoring callback takes a code object first, not %.200s",
                 Py_TYPE(args[0])->tp_name);
    return false;
  }
  return true;
}

// The monitoring API calls the callbacks on every thread, at once on a free-threaded build:
// the code table, each entry's events and the key objects are touched under the monitor's
// critical section, and never across a call of Python code (the decisions run outside it).
[[maybe_unused]] PyObject* monitor_object(CMonitor* self) {
  return reinterpret_cast<PyObject*>(self);
}

PyObject* keep_listening() { Py_RETURN_NONE; }
PyObject* stop_listening() { return Py_NewRef(process_state.monitoring_disable); }

// A file measured through a plug-in's file tracer needs per-frame answers that a switched-off
// location never asks for: the file is not measured, and the Python side is told once.
bool refuse_plugin_file(CMonitor* self, PyObject* disposition) {
  // Held: the name's __eq__ and __hash__ are Python code, which may replace it.
  PyObject* field = reinterpret_cast<CFileDisposition*>(disposition)->source_filename;
  const Ref held = Ref::borrow(field != nullptr ? field : Py_None);
  PyObject* name = held.get();
  const int known = PySet_Contains(self->refused_files, name);
  if (known != 0) {
    return known > 0;
  }
  if (PySet_Add(self->refused_files, name) < 0) {
    return false;
  }
  const Ref message = Ref::steal(PyUnicode_FromFormat(
      "CMonitor does not measure %R: its disposition has a 'file_tracer' (use CTracer)", name));
  if (!message) {
    return false;
  }
  PyObject* warn_args[] = {message.get()};
  return static_cast<bool>(
      Ref::steal(call_attribute(self->core.settings.warn, "warn", warn_args, 1)));
}

// The decision for a file: its record in `data`, or a null `file_dict` if it is not measured.
bool decide_record(CMonitor* self, PyObject* filename, Ref& file_dict) {
  PyFrameObject* frame = nullptr;  // the frame running the code, made only if asked for
  Ref disposition;
  if (!find_disposition(self->core, filename, frame, disposition)) {
    return false;
  }
  if (measures_through_plugin(disposition.get())) {
    return refuse_plugin_file(self, disposition.get());
  }
  Measurement measurement;
  if (!decide_measurement(self->core, frame, disposition.get(), measurement)) {
    return false;
  }
  file_dict = std::move(measurement.file_dict);
  return true;
}

// The record of the running code's file in `data`, or a null `file_dict` for code that is not
// measured. A decision that failed (should_trace raising, say) raises once; the file is then
// not measured, since a location whose callback raises is never switched off, and every later
// event of the file, the handler meant to stop the monitor included, would raise again.
bool open_record(CMonitor* self, PyCodeObject* code, Ref& file_dict) {
  const Ref filename = Ref::borrow(compat::code_filename(code));
  // Held across the decision's Python code; gone only once the collector cleared a monitor
  // that still runs.
  const Ref failed = Ref::borrow(self->failed_files);
  const int failed_before = failed ? PySet_Contains(failed.get(), filename.get()) : 0;
  if (failed_before != 0) {
    return failed_before > 0;
  }
  if (decide_record(self, filename.get(), file_dict)) {
    return true;
  }
  const pyglue::SavedException failure;
  if (failed && PySet_Add(failed.get(), filename.get()) < 0) {
    PyErr_Clear();
  }
  return false;
}

// ---- lines mode

PyObject* on_line_once(PyObject* link, PyObject* const* args, Py_ssize_t count) {
  if (!check_arguments(args, count, 2)) {
    return nullptr;
  }
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  if (self == nullptr) {
    return stop_listening();
  }
  Ref file_dict;
  if (!open_record(self, code_argument(args), file_dict)) {
    return nullptr;
  }
  if (file_dict) {
    const long line = PyLong_AsLong(args[1]);
    if (line == -1 && PyErr_Occurred()) {
      return nullptr;
    }
    bool recorded = false;
    TALLYRA_BEGIN_CRITICAL_SECTION(monitor_object(self));
    recorded = record_line(self->core, file_dict.get(), static_cast<int32_t>(line));
    TALLYRA_END_CRITICAL_SECTION();
    if (!recorded) {
      return nullptr;
    }
  }
  return stop_listening();
}

// ---- arcs mode

// What a callback did with its event: nothing more to learn at this location (switched off),
// more to come, or failed with an exception pending.
enum class Heard { enough, more, failed };

// What a code object's event says, given to `listen` with the code's entry under the
// monitor's critical section: the entry lives in the table that stop() takes away, so it is
// used only while the section holds. The entry is made at the code's first event; code that
// is not measured gets none and is not held: its locations are switched off, and the events
// that cannot be (the exception events) ask the decision again, cached per file name.
enum class Entry { found, unmeasured, failed };

template <typename Listen>
Entry listen_to_code(CMonitor* self, PyCodeObject* code, Listen listen, Heard& heard) {
  bool found = false;
  TALLYRA_BEGIN_CRITICAL_SECTION(monitor_object(self));
  MonitoredCode* entry = self->codes->find(code);
  if (entry != nullptr) {
    found = true;
    heard = listen(entry->events);
  }
  TALLYRA_END_CRITICAL_SECTION();
  if (found) {
    return Entry::found;
  }
  Ref file_dict;
  if (!open_record(self, code, file_dict)) {
    return Entry::failed;
  }
  if (!file_dict) {
    return Entry::unmeasured;
  }
  TALLYRA_BEGIN_CRITICAL_SECTION(monitor_object(self));
  MonitoredCode* entry = self->codes->add(code, std::move(file_dict));
  if (entry != nullptr) {
    found = true;
    heard = listen(entry->events);
  }
  TALLYRA_END_CRITICAL_SECTION();
  return found ? Entry::found : Entry::failed;
}

bool offset_argument(PyObject* object, int32_t& offset) {
  const long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) {
    return false;
  }
  offset = static_cast<int32_t>(value);
  return true;
}

// The running frame's own instruction offset (the monitored frame is the current one).
int32_t frame_offset() {
  PyFrameObject* frame = PyEval_GetFrame();
  return frame != nullptr ? PyFrame_GetLasti(frame) : -1;
}

// Runs `listen(events, args)` for an event of measured code, whose callback takes kArguments.
// kCanDisable: whether the event's location may be switched off (not for the exception events).
template <bool kCanDisable, Py_ssize_t kArguments, typename Listen>
PyObject* hear(PyObject* link, PyObject* const* args, Py_ssize_t count, Listen listen) {
  if (!check_arguments(args, count, kArguments)) {
    return nullptr;
  }
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  const auto quiet = [] { return kCanDisable ? stop_listening() : keep_listening(); };
  if (self == nullptr) {
    return quiet();
  }
  Heard heard = Heard::failed;
  const auto listen_here = [&listen, args](CodeEvents& events) { return listen(events, args); };
  switch (listen_to_code(self, code_argument(args), listen_here, heard)) {
    case Entry::failed: return nullptr;
    case Entry::unmeasured: return quiet();
    case Entry::found: break;
  }
  switch (heard) {
    case Heard::enough: return quiet();
    case Heard::more: return keep_listening();
    default: return nullptr;
  }
}

// PY_START, PY_RESUME, PY_RETURN, PY_YIELD, PY_THROW: the offset, into one list.
template <std::vector<int32_t> CodeEvents::*kList, bool kCanDisable>
PyObject* on_offset(PyObject* link, PyObject* const* args, Py_ssize_t count) {
  return hear<kCanDisable, 2>(link, args, count, [](CodeEvents& events, PyObject* const* values) {
    int32_t offset = 0;
    if (!offset_argument(values[1], offset)) {
      return Heard::failed;
    }
    add_once(events.*kList, offset);
    return Heard::enough;
  });
}

PyObject* on_start(PyObject* link, PyObject* const* args, Py_ssize_t count) {
  return hear<true, 2>(link, args, count, [](CodeEvents& events, PyObject* const* /*values*/) {
    events.started = true;
    return Heard::enough;
  });
}

// RAISE, RERAISE and PY_UNWIND, with the frame's offset beside the event's.
template <bool kSeparateStopIteration, std::vector<RaiseSite> CodeEvents::*kList>
PyObject* on_exception(PyObject* link, PyObject* const* args, Py_ssize_t count) {
  return hear<false, 3>(link, args, count, [](CodeEvents& events, PyObject* const* values) {
    RaiseSite site{0, frame_offset()};
    if (!offset_argument(values[1], site.offset)) {
      return Heard::failed;
    }
    const bool stop_iteration =
        kSeparateStopIteration &&
        Py_IS_TYPE(values[2], reinterpret_cast<PyTypeObject*>(PyExc_StopIteration));
    add_once(stop_iteration ? events.stop_iterations : events.*kList, site);
    return Heard::more;
  });
}

// JUMP reports one destination; BRANCH (up to 3.13) reports both of its own, so it stays on
// until both were seen. BRANCH_LEFT and BRANCH_RIGHT (3.14 on) report one way each.
template <bool kBranch>
PyObject* on_transfer(PyObject* link, PyObject* const* args, Py_ssize_t count) {
  return hear<true, 3>(link, args, count, [](CodeEvents& events, PyObject* const* values) {
    int32_t from = 0;
    int32_t to = 0;
    if (!offset_argument(values[1], from) || !offset_argument(values[2], to)) {
      return Heard::failed;
    }
    add_once(events.transfers, std::pair<int32_t, int32_t>{from, to});
    if (!kBranch) {
      return Heard::enough;
    }
    int ways = 0;
    for (const auto& transfer : events.transfers) {
      ways += transfer.first == from ? 1 : 0;
    }
    return ways >= 2 ? Heard::enough : Heard::more;
  });
}

// LINE, once per location: which line starts ran, proof of fall-through past a raise.
PyObject* on_line_seen(PyObject* link, PyObject* const* args, Py_ssize_t count) {
  return hear<true, 2>(link, args, count, [](CodeEvents& events, PyObject* const* /*values*/) {
    add_once(events.line_starts, frame_offset());
    return Heard::enough;
  });
}

ByteSpan bytes_span(PyObject* bytes) {
  return ByteSpan{reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes)),
                  static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

bool complete_code(CMonitor* self, MonitoredCode& entry, CodeShape& shape,
                   CompletionScratch& scratch, ArcList& arcs) {
  auto* code = reinterpret_cast<PyCodeObject*>(entry.code.get());
  const Ref bytecode = Ref::steal(PyCode_GetCode(code));
  if (!bytecode) {
    return false;
  }
  if (!PyBytes_Check(code->co_linetable) || !PyBytes_Check(code->co_exceptiontable) ||
      !decode_code_shape(interpreter_opcodes(), bytes_span(bytecode.get()),
                         bytes_span(code->co_linetable), bytes_span(code->co_exceptiontable),
                         compat::code_first_line(code), shape)) {
    PyErr_Format(PyExc_SystemError, "CMonitor cannot read the bytecode of %R", entry.code.get());
    return false;
  }
  arcs.clear();
  complete_arcs(shape, entry.events, compat::code_first_line(code), PY_VERSION_HEX >= 0x030D0000,
                scratch, arcs);
  bool recorded = true;
  TALLYRA_BEGIN_CRITICAL_SECTION(monitor_object(self));
  for (const auto& arc : arcs) {
    recorded = recorded && record_arc(self->core, entry.file_dict.get(), arc.first, arc.second);
  }
  TALLYRA_END_CRITICAL_SECTION();
  return recorded;
}

}  // namespace

namespace {

using FastCallback = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t);

PyMethodDef callback_definition(const char* event, FastCallback function) {
  return {event, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
          METH_FASTCALL, nullptr};
}

}  // namespace

MonitorCallback monitor_callbacks[] = {
    {"LINE", MonitorMode::lines, callback_definition("line", on_line_once)},
    {"PY_START", MonitorMode::arcs, callback_definition("py_start", on_start)},
    {"PY_RESUME", MonitorMode::arcs,
     callback_definition("py_resume", on_offset<&CodeEvents::resumes, true>)},
    {"PY_THROW", MonitorMode::arcs,
     callback_definition("py_throw", on_offset<&CodeEvents::throws, false>)},
    {"PY_RETURN", MonitorMode::arcs,
     callback_definition("py_return", on_offset<&CodeEvents::returns, true>)},
    {"PY_YIELD", MonitorMode::arcs,
     callback_definition("py_yield", on_offset<&CodeEvents::yields, true>)},
    {"PY_UNWIND", MonitorMode::arcs,
     callback_definition("py_unwind", on_exception<false, &CodeEvents::unwinds>)},
    {"RAISE", MonitorMode::arcs,
     callback_definition("raise", on_exception<true, &CodeEvents::raises>)},
    {"RERAISE", MonitorMode::arcs,
     callback_definition("reraise", on_exception<false, &CodeEvents::raises>)},
    {"LINE", MonitorMode::arcs, callback_definition("line", on_line_seen)},
    {"CALL", MonitorMode::arcs, callback_definition("call", on_offset<&CodeEvents::calls, true>)},
    {"STOP_ITERATION", MonitorMode::arcs,
     callback_definition("stop_iteration", on_offset<&CodeEvents::sends_ended, true>)},
    {"JUMP", MonitorMode::arcs, callback_definition("jump", on_transfer<false>)},
#if PY_VERSION_HEX >= 0x030E0000
    // From 3.14 on each way of a branch is an event of its own, switched off on its own.
    {"BRANCH_LEFT", MonitorMode::arcs, callback_definition("branch_left", on_transfer<false>)},
    {"BRANCH_RIGHT", MonitorMode::arcs, callback_definition("branch_right", on_transfer<false>)},
#else
    {"BRANCH", MonitorMode::arcs, callback_definition("branch", on_transfer<true>)},
#endif
};
const std::size_t kMonitorCallbackCount = sizeof(monitor_callbacks) / sizeof(monitor_callbacks[0]);

bool complete_monitored_arcs(CMonitor* self) {
  CodeTable codes;
  TALLYRA_BEGIN_CRITICAL_SECTION(monitor_object(self));
  codes = self->codes->take();
  TALLYRA_END_CRITICAL_SECTION();
  CodeShape shape;
  CompletionScratch scratch;
  ArcList arcs;
  for (auto& entry : codes) {
    if (entry.second.file_dict && !complete_code(self, entry.second, shape, scratch, arcs)) {
      return false;
    }
  }
  return true;
}

}  // namespace tallyra

#endif  // TALLYRA_HAS_MONITORING
