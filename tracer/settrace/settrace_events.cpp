// CTracer's way of receiving events: the interpreter's trace function. The handlers of call,
// line, return and exception events keep a stack of frame slots and hand each line or arc to
// the recording core.
#include <Python.h>

#include <cstdint>
#include <new>
#include <utility>

#include "pyglue/ref.hpp"
#include "tracer/core/measurement.hpp"
#include "tracer/core/plugins.hpp"
#include "tracer/settrace/ctracer.hpp"
#include "tracer/settrace/frame_internals.hpp"
#include "tracer/settrace/frame_stack.hpp"

namespace tallyra {

namespace {

using pyglue::Ref;

PyCodeObject* code_of(const Ref& code) { return reinterpret_cast<PyCodeObject*>(code.get()); }

Ref frame_code(PyFrameObject* frame) {
  return Ref::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
}

// The frame's caller, for identity comparisons only (the caller lives while the frame runs).
PyFrameObject* caller_of(PyFrameObject* frame) {
  PyFrameObject* caller = PyFrame_GetBack(frame);
  Py_XDECREF(caller);
  return caller;
}

// Records line n (lines mode) or the arc from the previous line to n (arcs mode).
inline bool record_step(CTracer* self, int32_t line) {
  FrameSlot& current = self->current;
  const bool recorded = self->arcs_mode
                            ? record_arc(self->core, current.file_dict, current.prev_line, line)
                            : record_line(self->core, current.file_dict, line);
  if (recorded) {
    current.prev_line = line;
  }
  return recorded;
}

// A frame left through an exception gets no return event of its own on some interpreters:
// the next event in its caller records its exit arc and pops its slot.
[[gnu::noinline]] bool close_unreturned_frame(CTracer* self, PyFrameObject* frame) {
  if (frame == self->pending_exit_caller) {
    if (!select_frame_stack(self)) {
      return false;
    }
    FrameStack& stack = *self->active_stack;
    if (stack.top >= 0) {
      if (self->arcs_mode && self->current.file_dict != nullptr &&
          !record_arc(self->core, self->current.file_dict, self->current.prev_line,
                      -self->pending_exit_first_line)) {
        return false;
      }
      pop_slot(stack, self->current);
    }
  }
  self->pending_exit_caller = nullptr;
  return true;
}

[[gnu::noinline]] bool on_exception(CTracer* self, PyFrameObject* frame) {
  PyFrameObject* caller = PyFrame_GetBack(frame);
  if (caller == nullptr && PyErr_Occurred()) {
    return false;
  }
  // Only the identity is kept; the caller's frame object lives while the caller runs.
  self->pending_exit_caller = caller;
  Py_XDECREF(caller);
  const Ref code = frame_code(frame);
  self->pending_exit_first_line = compat::code_first_line(code_of(code));
  return true;
}

// Starts a measurement context at a call event when none is in force. Contexts do not nest.
bool start_context_if_due(CTracer* self, PyFrameObject* frame) {
  FrameSlot& current = self->current;
  if (self->core.settings.should_start_context == nullptr || self->current_context != Py_None) {
    current.opened_context = 0;
    return true;
  }
  PyObject* frame_arg[] = {reinterpret_cast<PyObject*>(frame)};
  const Ref context = Ref::steal(
      PyObject_Vectorcall(self->core.settings.should_start_context, frame_arg, 1, nullptr));
  if (!context) {
    return false;
  }
  if (context.get() == Py_None) {
    current.opened_context = 0;
    return true;
  }
  Py_INCREF(context.get());
  Py_SETREF(self->current_context, context.get());
  current.opened_context = 1;
  PyObject* context_arg[] = {context.get()};
  const Ref ignored = Ref::steal(
      call_attribute(self->core.settings.switch_context, "switch_context", context_arg, 1));
  return static_cast<bool>(ignored);
}

// Ends the context that the current frame's call event started.
bool end_current_context(CTracer* self) {
  self->current.opened_context = 0;
  Py_SETREF(self->current_context, Py_NewRef(Py_None));
  PyObject* none_arg[] = {Py_None};
  const Ref ignored =
      Ref::steal(call_attribute(self->core.settings.switch_context, "switch_context", none_arg, 1));
  return static_cast<bool>(ignored);
}

// prev_line at a call event: minus the first line for a frame that starts now; the current
// line for a generator or coroutine frame that resumes.
bool entry_line(PyFrameObject* frame, PyCodeObject* code, int32_t& line) {
  line = -compat::code_first_line(code);
  if (!compat::code_can_suspend(code)) {
    return true;
  }
  bool fresh = true;
  if (!compat::starts_now(frame, code, fresh)) {
    return false;
  }
  if (!fresh) {
    line = PyFrame_GetLineNumber(frame);
  }
  return true;
}

// Frames whose return event never came. Called as a Python trace function, the tracer gets
// the events of a frame only while the frame's local trace function is set, and an
// unmeasured frame has none: once a Python trace function was saved and put back in such a
// frame (sys.settrace(sys.gettrace())), its return event is lost. An event for a frame further
// down the active stack shows it: the slots above that frame's go, and contexts opened by the
// frames left that way end.
bool drop_unreturned_frames(CTracer* self, PyFrameObject* frame) {
  if (frame == nullptr || frame == self->current.frame) {
    return true;
  }
  int32_t found = -1;
  const FrameStack& stack = *self->active_stack;
  for (int32_t i = stack.top; i >= 0; --i) {
    if (stack.slots[i].frame == frame) {
      found = i;
      break;
    }
  }
  while (found >= 0 && self->active_stack->top >= found) {
    if (self->current.opened_context && !end_current_context(self)) {
      return false;
    }
    pop_slot(*self->active_stack, self->current);
  }
  return true;
}

// `resumed_line`: the line a frame re-entered without its call event resumed from (null for
// a real call event, whose entry line comes from the frame's position).
[[gnu::noinline]] bool on_call(CTracer* self, PyFrameObject* frame, bool python_call,
                               const int32_t* resumed_line) {
  if (!select_frame_stack(self)) {
    return false;
  }
  if (python_call && !drop_unreturned_frames(self, caller_of(frame))) {
    return false;
  }
  if (!push_slot(*self->active_stack, self->current)) {
    PyErr_NoMemory();
    return false;
  }
  FrameSlot& current = self->current;
  // From here on the frame's events belong to this slot, even if the event fails below.
  current.frame = frame;
  if (!start_context_if_due(self, frame)) {
    return false;
  }

  const Ref code = frame_code(frame);
  Ref disposition;
  if (!find_disposition(self->core, compat::code_filename(code_of(code)), frame, disposition)) {
    return false;
  }
  Measurement measurement;
  if (!decide_measurement(self->core, frame, disposition.get(), measurement)) {
    return false;
  }
  int32_t prev_line = 0;
  if (resumed_line != nullptr) {
    prev_line = *resumed_line;
  } else if (!entry_line(frame, code_of(code), prev_line)) {
    return false;
  }
  if (measurement.file_dict) {
    compat::set_local_trace(frame, reinterpret_cast<PyObject*>(self));
  }
  // The slot takes its references before it drops the old ones, whose release may run
  // Python code.
  PyObject* old_file_dict = current.file_dict;
  PyObject* old_disposition = current.disposition;
  PyObject* old_file_tracer = current.file_tracer;
  current.file_dict = measurement.file_dict.release();
  current.file_tracer = measurement.file_tracer.release();
  current.disposition = disposition.release();
  current.prev_line = prev_line;
  Py_XDECREF(old_file_dict);
  Py_XDECREF(old_disposition);
  Py_XDECREF(old_file_tracer);
  return true;
}

// A line or return event for a frame that is not the current one. On 3.11 it is a generator
// or coroutine frame re-entered without a call event (see compat::kReentersWithoutCallEvent)
// when it runs as a callee of the current frame: it is handled as the call event it never
// had, resuming from the line of the SEND loop it left.
[[gnu::noinline]] bool adopt_reentered_frame(CTracer* self, PyFrameObject* frame) {
  const Ref code = frame_code(frame);
  if (!compat::code_can_suspend(code_of(code)) || caller_of(frame) != self->current.frame) {
    return true;
  }
  int32_t line = 0;
  if (!compat::resumed_from_line(frame, code_of(code), line)) {
    return false;
  }
  return on_call(self, frame, false, &line);
}

// The hot path: one test for an unmeasured frame, one key and one look-up for a measured line
// already recorded. It is inlined into on_trace_event; the other handlers are kept out of line
// so that this path pays for no register saves of theirs.
inline bool on_line(CTracer* self, PyFrameObject* frame) {
  FrameSlot& current = self->current;
  if constexpr (compat::kReentersWithoutCallEvent) {
    if (frame != current.frame && !adopt_reentered_frame(self, frame)) {
      return false;
    }
  }
  if (self->active_stack->top < 0 || current.file_dict == nullptr) {
    return true;
  }
  if (current.file_tracer == Py_None) {
    const int line = PyFrame_GetLineNumber(frame);
    return line == -1 || record_step(self, line);
  }
  int32_t first = 0;
  int32_t last = 0;
  switch (
      read_line_range(self->core, current.file_tracer, current.disposition, frame, first, last)) {
    case LineRange::failed: return false;
    case LineRange::skip: return true;
    case LineRange::range: break;
  }
  if (first == -1 || first > last) {
    return true;
  }
  for (int64_t line = first; line <= last; ++line) {
    if (!record_step(self, static_cast<int32_t>(line))) {
      return false;
    }
  }
  return true;
}

[[gnu::noinline]] bool on_return(CTracer* self, PyFrameObject* frame, bool python_call) {
  if constexpr (compat::kReentersWithoutCallEvent) {
    if (frame != self->current.frame && !adopt_reentered_frame(self, frame)) {
      return false;
    }
  }
  if (!select_frame_stack(self)) {
    return false;
  }
  if (python_call && !drop_unreturned_frames(self, frame)) {
    return false;
  }
  if (self->active_stack->top < 0) {
    return true;
  }
  FrameSlot& current = self->current;
  if (self->arcs_mode && current.file_dict != nullptr) {
    bool suspended = false;
    if (!compat::is_suspended(frame, suspended)) {
      return false;
    }
    const Ref code = frame_code(frame);
    if (!suspended && !record_arc(self->core, current.file_dict, current.prev_line,
                                  -compat::code_first_line(code_of(code)))) {
      return false;
    }
  }
  if (current.opened_context && !end_current_context(self)) {
    return false;
  }
  // switch_context ran Python code: take the stack afresh.
  FrameStack& stack = *self->active_stack;
  if (stack.top >= 0) {
    pop_slot(stack, current);
  }
  return true;
}

template <bool kPythonCall>
inline bool handle_event(CTracer* self, PyFrameObject* frame, int event) {
  if (self->pending_exit_caller != nullptr && !close_unreturned_frame(self, frame)) {
    return false;
  }
  switch (event) {
    case PyTrace_LINE:
      if constexpr (kPythonCall) {
        if (!drop_unreturned_frames(self, frame)) {
          return false;
        }
      }
      return on_line(self, frame);
    case PyTrace_CALL: return on_call(self, frame, kPythonCall, nullptr);
    case PyTrace_RETURN: return on_return(self, frame, kPythonCall);
    case PyTrace_EXCEPTION: return on_exception(self, frame);
    default: return true;
  }
}

}  // namespace

int on_trace_event(PyObject* tracer, PyFrameObject* frame, int event, PyObject* /*arg*/) {
  return handle_event<false>(reinterpret_cast<CTracer*>(tracer), frame, event) ? 0 : -1;
}

bool on_python_trace_event(CTracer* self, PyFrameObject* frame, int event) {
  return handle_event<true>(self, frame, event);
}

}  // namespace tallyra
