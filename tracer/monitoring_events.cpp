// CMonitor's way of receiving events: callbacks registered with the interpreter's monitoring
// API. Each returns DISABLE wherever the location can never matter again, so that it costs
// nothing from then on.
//
// Lines mode listens to LINE alone: a line is recorded at its first execution and its
// location is switched off. Arcs mode follows the measured frames on a stack per thread
// (PY_START, PY_RESUME and PY_THROW push; PY_RETURN, PY_YIELD and PY_UNWIND pop) and records
// the arc of every LINE event into the frame's file, as the interpreter's trace function sees
// them: backward jumps within one line count as a new visit of that line (JUMP).
#include "cmonitor.hpp"

#if TALLYRA_HAS_MONITORING

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "file_disposition.hpp"
#include "pyglue/ref.hpp"
#include "recording_core.hpp"

namespace tallyra {

PyObject* monitoring_disable = nullptr;

namespace {

using pyglue::Ref;

// The monitor behind a callback's link, held for the callback: the Python code it may run
// (should_trace, warn) may drop the monitor's last other reference. Null once it is gone.
class CallbackMonitor {
 public:
  explicit CallbackMonitor(PyObject* link)
      : monitor_(static_cast<CMonitor*>(PyCapsule_GetContext(link))),
        hold_(Ref::borrow(reinterpret_cast<PyObject*>(monitor_))) {}
  CMonitor* get() const { return monitor_; }

 private:
  CMonitor* monitor_;
  Ref hold_;
};

PyCodeObject* code_argument(PyObject* const* args) {
  return reinterpret_cast<PyCodeObject*>(args[0]);
}

PyObject* keep_listening() { Py_RETURN_NONE; }
PyObject* stop_listening() { return Py_NewRef(monitoring_disable); }

// A file measured through a plug-in's file tracer needs per-frame answers that a switched-off
// location never asks for: the file is not measured, and the Python side is told once.
bool refuse_plugin_file(CMonitor* self, PyObject* disposition) {
  PyObject* name = reinterpret_cast<CFileDisposition*>(disposition)->source_filename;
  name = name != nullptr ? name : Py_None;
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

// The record of the running code's file in `data`, or a null `file_dict` for code that is not
// measured.
bool open_record(CMonitor* self, PyCodeObject* code, Ref& file_dict) {
  PyFrameObject* frame = nullptr;  // the frame running `code`, made only if asked for
  Ref disposition;
  if (!find_disposition(self->core, compat::code_filename(code), frame, disposition)) {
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

// For an event of code that no followed frame runs: switched off for good if the code is not
// measured; otherwise it is a frame that started before start(), not measured, as with CTracer.
PyObject* not_followed(CMonitor* self, PyCodeObject* code, bool can_disable) {
  Ref file_dict;
  if (!open_record(self, code, file_dict)) {
    return nullptr;
  }
  return !file_dict && can_disable ? stop_listening() : keep_listening();
}

ThreadFrames* frames_here(CMonitor* self) { return self->frames->of(compat::current_thread()); }

// The index of the top slot of this thread's stack if it follows a frame of `code`, else -1.
// Slots are found again by index after Python code ran: nested events (a finaliser run by a
// collection, say) push and pop in balance but may move the stack.
std::ptrdiff_t followed_top(CMonitor* self, PyCodeObject* code, ThreadFrames*& frames) {
  frames = frames_here(self);
  if (frames == nullptr || frames->slots.empty() || frames->slots.back().code != code) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(frames->slots.size()) - 1;
}

bool push_frame(CMonitor* self, Ref file_dict, PyCodeObject* code, int32_t prev_line) {
  ThreadFrames* frames = frames_here(self);
  if (frames == nullptr) {
    return false;
  }
  try {
    frames->slots.push_back(MonitorSlot{std::move(file_dict), code, prev_line});
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

// prev_line of a frame that resumes at `offset` (PY_RESUME): the line of the instruction it
// resumes at, that of its yield or await.
int32_t resumed_line(PyCodeObject* code, PyObject* offset) {
  return PyCode_Addr2Line(code, static_cast<int>(PyLong_AsLong(offset)));
}

// prev_line of a frame that an exception is thrown into (PY_THROW): minus the first line for
// one that has not started yet, else its current line.
bool thrown_into_line(PyCodeObject* code, int32_t& line) {
  PyFrameObject* frame = PyEval_GetFrame();
  bool fresh = true;
  if (!compat::starts_now(frame, code, fresh)) {
    return false;
  }
  line = fresh ? -compat::code_first_line(code) : PyFrame_GetLineNumber(frame);
  return true;
}

// ---- lines mode

PyObject* on_line_once(PyObject* link, PyObject* const* args, Py_ssize_t /*count*/) {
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
    if (!record_line(self->core, file_dict.get(), static_cast<int32_t>(line))) {
      return nullptr;
    }
  }
  return stop_listening();
}

// ---- arcs mode

PyObject* on_start(PyObject* link, PyObject* const* args, Py_ssize_t /*count*/) {
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  if (self == nullptr) {
    return keep_listening();
  }
  PyCodeObject* code = code_argument(args);
  Ref file_dict;
  if (!open_record(self, code, file_dict)) {
    return nullptr;
  }
  if (!file_dict) {
    return stop_listening();
  }
  if (!push_frame(self, std::move(file_dict), code, -compat::code_first_line(code))) {
    return nullptr;
  }
  return keep_listening();
}

// PY_RESUME (which can be switched off) and PY_THROW (which cannot).
template <bool kCanDisable>
PyObject* on_resume(PyObject* link, PyObject* const* args, Py_ssize_t /*count*/) {
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  if (self == nullptr) {
    return keep_listening();
  }
  PyCodeObject* code = code_argument(args);
  Ref file_dict;
  if (!open_record(self, code, file_dict)) {
    return nullptr;
  }
  if (!file_dict) {
    return kCanDisable ? stop_listening() : keep_listening();
  }
  int32_t line = 0;
  if (kCanDisable) {
    line = resumed_line(code, args[1]);
  } else if (!thrown_into_line(code, line)) {
    return nullptr;
  }
  if (!push_frame(self, std::move(file_dict), code, line)) {
    return nullptr;
  }
  return keep_listening();
}

// PY_RETURN and PY_UNWIND record the exit arc; PY_YIELD (a suspension) does not. The slot goes
// first, so the stack stays balanced even if recording fails.
template <bool kExitArc, bool kCanDisable>
PyObject* on_leave(PyObject* link, PyObject* const* args, Py_ssize_t /*count*/) {
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  if (self == nullptr) {
    return keep_listening();
  }
  PyCodeObject* code = code_argument(args);
  ThreadFrames* frames = nullptr;
  if (followed_top(self, code, frames) < 0) {
    return frames == nullptr ? nullptr : not_followed(self, code, kCanDisable);
  }
  MonitorSlot left = std::move(frames->slots.back());
  frames->slots.pop_back();
  if (kExitArc && !record_arc(self->core, left.file_dict.get(), left.prev_line,
                              -compat::code_first_line(code))) {
    return nullptr;
  }
  return keep_listening();
}

bool record_visit(CMonitor* self, ThreadFrames& frames, std::ptrdiff_t top, int32_t line) {
  const MonitorSlot& slot = frames.slots[static_cast<std::size_t>(top)];
  const Ref file_dict = Ref::borrow(slot.file_dict.get());
  if (!record_arc(self->core, file_dict.get(), slot.prev_line, line)) {
    return false;
  }
  if (top < static_cast<std::ptrdiff_t>(frames.slots.size())) {
    frames.slots[static_cast<std::size_t>(top)].prev_line = line;
  }
  return true;
}

PyObject* on_line_arc(PyObject* link, PyObject* const* args, Py_ssize_t /*count*/) {
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  if (self == nullptr) {
    return stop_listening();
  }
  PyCodeObject* code = code_argument(args);
  ThreadFrames* frames = nullptr;
  const std::ptrdiff_t top = followed_top(self, code, frames);
  if (top < 0) {
    return frames == nullptr ? nullptr : not_followed(self, code, true);
  }
  const long line = PyLong_AsLong(args[1]);
  if (line == -1 && PyErr_Occurred()) {
    return nullptr;
  }
  return record_visit(self, *frames, top, static_cast<int32_t>(line)) ? keep_listening() : nullptr;
}

// A backward jump that stays on its line is a new visit of that line for the trace function;
// every other jump is left to LINE, so its location is switched off.
PyObject* on_jump(PyObject* link, PyObject* const* args, Py_ssize_t /*count*/) {
  const CallbackMonitor monitor(link);
  CMonitor* self = monitor.get();
  if (self == nullptr) {
    return stop_listening();
  }
  PyCodeObject* code = code_argument(args);
  ThreadFrames* frames = nullptr;
  const std::ptrdiff_t top = followed_top(self, code, frames);
  if (top < 0) {
    return frames == nullptr ? nullptr : not_followed(self, code, true);
  }
  const long from = PyLong_AsLong(args[1]);
  const long to = PyLong_AsLong(args[2]);
  if ((from == -1 || to == -1) && PyErr_Occurred()) {
    return nullptr;
  }
  if (to > from) {
    return stop_listening();
  }
  const int to_line = PyCode_Addr2Line(code, static_cast<int>(to));
  if (to_line != PyCode_Addr2Line(code, static_cast<int>(from))) {
    return stop_listening();
  }
  if (to_line < 0) {
    return keep_listening();
  }
  return record_visit(self, *frames, top, to_line) ? keep_listening() : nullptr;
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
    {"PY_RESUME", MonitorMode::arcs, callback_definition("py_resume", on_resume<true>)},
    {"PY_THROW", MonitorMode::arcs, callback_definition("py_throw", on_resume<false>)},
    {"PY_RETURN", MonitorMode::arcs, callback_definition("py_return", on_leave<true, true>)},
    {"PY_YIELD", MonitorMode::arcs, callback_definition("py_yield", on_leave<false, true>)},
    {"PY_UNWIND", MonitorMode::arcs, callback_definition("py_unwind", on_leave<true, false>)},
    {"LINE", MonitorMode::arcs, callback_definition("line", on_line_arc)},
    {"JUMP", MonitorMode::arcs, callback_definition("jump", on_jump)},
};
const std::size_t monitor_callback_count = sizeof(monitor_callbacks) / sizeof(monitor_callbacks[0]);

}  // namespace tallyra

#endif  // TALLYRA_HAS_MONITORING
