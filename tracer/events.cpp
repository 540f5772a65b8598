// The event handlers: call, line, return and exception, the closing of frames left through
// an exception, and the recording of lines and arcs.
#include <Python.h>

#include <cstdint>
#include <new>
#include <utility>

#include "ctracer.hpp"
#include "file_disposition.hpp"
#include "frame/ref.hpp"
#include "frame_stack.hpp"
#include "interpreter_compat.hpp"
#include "plugins.hpp"

namespace tallyra {

PyObject* call_attribute(PyObject* function, const char* name, PyObject* const* args,
                         size_t count) {
  if (function == nullptr) {
    PyErr_Format(PyExc_TypeError, "the tracer's '%s' is not set", name);
    return nullptr;
  }
  return PyObject_Vectorcall(function, args, count, nullptr);
}

namespace {

using frame::Ref;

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

int require_dict(PyObject* object, const char* name) {
  if (object == nullptr || !PyDict_Check(object)) {
    PyErr_Format(PyExc_TypeError, "the tracer's '%s' must be a dictionary", name);
    return -1;
  }
  return 0;
}

int unset_disposition_field(const char* name) {
  PyErr_Format(PyExc_AttributeError, "the file disposition's '%s' is not set", name);
  return -1;
}

// Keys come from the tracer's RecordKeys, made at the first record.
inline RecordKeys* record_keys(CTracer* self) {
  if (self->record_keys == nullptr) {
    self->record_keys = new (std::nothrow) RecordKeys();
    if (self->record_keys == nullptr) {
      PyErr_NoMemory();
    }
  }
  return self->record_keys;
}

// Sets key: None in the file dictionary. Most records repeat one already made, so the key is
// looked up first and stored only when absent (or holding another value): the same dictionary
// either way, for about half the cost of an unconditional store.
inline int store_key(PyObject* file_dict, PyObject* key) {
  if (key == nullptr) {
    return -1;
  }
  int status = 0;
  PyObject* value = PyDict_GetItemWithError(file_dict, key);
  if (value != Py_None) {
    status = (value == nullptr && PyErr_Occurred()) ? -1 : PyDict_SetItem(file_dict, key, Py_None);
  }
  Py_DECREF(key);
  return status;
}

// Record the line n: the int n as a key, with the value None.
inline int record_line(CTracer* self, PyObject* file_dict, int32_t line) {
  RecordKeys* keys = record_keys(self);
  return keys != nullptr ? store_key(file_dict, keys->line(line)) : -1;
}

// Record the arc (from, to): the 2-tuple of ints, the value of Py_BuildValue("(ii)", from, to).
inline int record_arc(CTracer* self, PyObject* file_dict, int32_t from, int32_t to) {
  RecordKeys* keys = record_keys(self);
  return keys != nullptr ? store_key(file_dict, keys->arc(from, to)) : -1;
}

// Records line n (lines mode) or the arc from the previous line to n (arcs mode).
inline int record_step(CTracer* self, int32_t line) {
  FrameSlot& current = self->current;
  const int status = self->arcs_mode ? record_arc(self, current.file_dict, current.prev_line, line)
                                     : record_line(self, current.file_dict, line);
  if (status == 0) {
    current.prev_line = line;
  }
  return status;
}

// A frame left through an exception gets no return event of its own on some interpreters:
// the next event in its caller records its exit arc and pops its slot.
[[gnu::noinline]] int close_unreturned_frame(CTracer* self, PyFrameObject* frame) {
  if (frame == self->pending_exit_caller) {
    if (select_frame_stack(self) < 0) {
      return -1;
    }
    FrameStack& stack = *self->active_stack;
    if (stack.top >= 0) {
      if (self->arcs_mode && self->current.file_dict != nullptr &&
          record_arc(self, self->current.file_dict, self->current.prev_line,
                     -self->pending_exit_first_line) < 0) {
        return -1;
      }
      pop_slot(stack, self->current);
    }
  }
  self->pending_exit_caller = nullptr;
  return 0;
}

[[gnu::noinline]] int on_exception(CTracer* self, PyFrameObject* frame) {
  PyFrameObject* caller = PyFrame_GetBack(frame);
  if (caller == nullptr && PyErr_Occurred()) {
    return -1;
  }
  // Only the identity is kept; the caller's frame object lives while the caller runs.
  self->pending_exit_caller = caller;
  Py_XDECREF(caller);
  const Ref code = frame_code(frame);
  self->pending_exit_first_line = compat::code_first_line(code_of(code));
  return 0;
}

// Starts a measurement context at a call event when none is in force. Contexts do not nest.
int start_context_if_due(CTracer* self, PyFrameObject* frame) {
  FrameSlot& current = self->current;
  if (self->should_start_context == nullptr || self->current_context != Py_None) {
    current.opened_context = 0;
    return 0;
  }
  PyObject* frame_arg[] = {reinterpret_cast<PyObject*>(frame)};
  const Ref context =
      Ref::steal(PyObject_Vectorcall(self->should_start_context, frame_arg, 1, nullptr));
  if (!context) {
    return -1;
  }
  if (context.get() == Py_None) {
    current.opened_context = 0;
    return 0;
  }
  Py_INCREF(context.get());
  Py_SETREF(self->current_context, context.get());
  current.opened_context = 1;
  PyObject* context_arg[] = {context.get()};
  const Ref ignored =
      Ref::steal(call_attribute(self->switch_context, "switch_context", context_arg, 1));
  return ignored ? 0 : -1;
}

// Ends the context that the current frame's call event started.
int end_current_context(CTracer* self) {
  self->current.opened_context = 0;
  Py_SETREF(self->current_context, Py_NewRef(Py_None));
  PyObject* none_arg[] = {Py_None};
  const Ref ignored =
      Ref::steal(call_attribute(self->switch_context, "switch_context", none_arg, 1));
  return ignored ? 0 : -1;
}

// The disposition of the frame's file: cached per file name, asked of should_trace once.
int find_disposition(CTracer* self, PyFrameObject* frame, PyCodeObject* code, Ref& disposition) {
  if (require_dict(self->should_trace_cache, "should_trace_cache") < 0) {
    return -1;
  }
  PyObject* filename = compat::code_filename(code);
  // A look-up that fails (a key it cannot hash) is a miss, as with PyDict_GetItem, which
  // would also save and restore the (absent) pending exception around every look-up.
  PyObject* cached = PyDict_GetItemWithError(self->should_trace_cache, filename);
  if (cached != nullptr) {
    disposition = Ref::borrow(cached);
    return 0;
  }
  PyErr_Clear();
  PyObject* args[] = {filename, reinterpret_cast<PyObject*>(frame)};
  disposition = Ref::steal(call_attribute(self->should_trace, "should_trace", args, 2));
  // should_trace is Python code: it may have replaced the cache.
  if (!disposition || require_dict(self->should_trace_cache, "should_trace_cache") < 0) {
    return -1;
  }
  return PyDict_SetItem(self->should_trace_cache, filename, disposition.get());
}

// Where a measured frame's records go; file_dict stays null for a frame that is not measured.
// Both are held: the calls between the decision and the slot's update may run Python code.
struct Measurement {
  Ref file_dict;
  Ref file_tracer = Ref::borrow(Py_None);
};

int decide_measurement(CTracer* self, PyFrameObject* frame, PyObject* disposition,
                       Measurement& measurement) {
  if (disposition == Py_None) {
    return 0;
  }
  if (!is_file_disposition(disposition)) {
    PyErr_SetString(PyExc_TypeError, "should_trace must return a CFileDisposition or None");
    return -1;
  }
  auto* record = reinterpret_cast<CFileDisposition*>(disposition);
  if (record->trace == nullptr) {
    return unset_disposition_field("trace");
  }
  if (record->trace != Py_True) {
    return 0;
  }
  if (record->source_filename == nullptr) {
    return unset_disposition_field("source_filename");
  }
  if (record->file_tracer == nullptr) {
    return unset_disposition_field("file_tracer");
  }
  Ref trace_name = Ref::borrow(record->source_filename);
  // Held for the event: the plug-in calls below run Python code.
  Ref file_tracer = Ref::borrow(record->file_tracer);
  Ref plugin_name;
  if (file_tracer.get() != Py_None) {
    plugin_name = fetch_plugin_name(file_tracer.get());
    if (!plugin_name) {
      return -1;
    }
  }
  if (record->has_dynamic_filename == nullptr) {
    return unset_disposition_field("has_dynamic_filename");
  }
  if (record->has_dynamic_filename == Py_True) {
    Ref dynamic_name;
    switch (resolve_dynamic_name(self, frame, disposition, file_tracer.get(), trace_name.get(),
                                 dynamic_name)) {
      case DynamicName::failed: return -1;
      case DynamicName::not_measured:
      case DynamicName::shut_off: return 0;
      case DynamicName::named: trace_name = std::move(dynamic_name); break;
    }
  }
  if (trace_name.get() == Py_None) {
    return 0;
  }

  if (require_dict(self->data, "data") < 0) {
    return -1;
  }
  Ref file_dict = Ref::borrow(PyDict_GetItemWithError(self->data, trace_name.get()));
  if (file_dict && !PyDict_Check(file_dict.get())) {
    PyErr_Format(PyExc_TypeError, "the tracer's record of %R must be a dictionary",
                 trace_name.get());
    return -1;
  }
  if (!file_dict) {
    if (PyErr_Occurred()) {
      return -1;
    }
    file_dict = Ref::steal(PyDict_New());
    if (!file_dict || PyDict_SetItem(self->data, trace_name.get(), file_dict.get()) < 0) {
      return -1;
    }
    if (file_tracer.get() != Py_None &&
        (require_dict(self->file_tracers, "file_tracers") < 0 ||
         PyDict_SetItem(self->file_tracers, trace_name.get(), plugin_name.get()) < 0)) {
      return -1;
    }
  }
  measurement.file_dict = std::move(file_dict);
  measurement.file_tracer = std::move(file_tracer);
  return 0;
}

// prev_line at a call event: minus the first line for a frame that starts now; the current
// line for a generator or coroutine frame that resumes.
int entry_line(PyFrameObject* frame, PyCodeObject* code, int32_t& line) {
  line = -compat::code_first_line(code);
  if (!compat::code_can_suspend(code)) {
    return 0;
  }
  bool fresh = true;
  if (compat::starts_now(frame, code, fresh) < 0) {
    return -1;
  }
  if (!fresh) {
    line = PyFrame_GetLineNumber(frame);
  }
  return 0;
}

// Frames whose return event never came. Called as a Python trace function, the tracer gets
// the events of a frame only while the frame's local trace function is set, and an
// unmeasured frame has none: once a Python trace function was saved and put back in such a
// frame (sys.settrace(sys.gettrace())), its return event is lost. An event for a frame further
// down the active stack shows it: the slots above that frame's go, and contexts opened by the
// frames left that way end.
int drop_unreturned_frames(CTracer* self, PyFrameObject* frame) {
  if (frame == nullptr || frame == self->current.frame) {
    return 0;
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
    if (self->current.opened_context && end_current_context(self) < 0) {
      return -1;
    }
    pop_slot(*self->active_stack, self->current);
  }
  return 0;
}

// `resumed_line`: the line a frame re-entered without its call event resumed from (null for
// a real call event, whose entry line comes from the frame's position).
[[gnu::noinline]] int on_call(CTracer* self, PyFrameObject* frame, bool python_call,
                              const int32_t* resumed_line) {
  if (select_frame_stack(self) < 0) {
    return -1;
  }
  if (python_call && drop_unreturned_frames(self, caller_of(frame)) < 0) {
    return -1;
  }
  if (!push_slot(*self->active_stack, self->current)) {
    PyErr_NoMemory();
    return -1;
  }
  FrameSlot& current = self->current;
  // From here on the frame's events belong to this slot, even if the event fails below.
  current.frame = frame;
  if (start_context_if_due(self, frame) < 0) {
    return -1;
  }

  const Ref code = frame_code(frame);
  Ref disposition;
  if (find_disposition(self, frame, code_of(code), disposition) < 0) {
    return -1;
  }
  Measurement measurement;
  if (decide_measurement(self, frame, disposition.get(), measurement) < 0) {
    return -1;
  }
  int32_t prev_line = 0;
  if (resumed_line != nullptr) {
    prev_line = *resumed_line;
  } else if (entry_line(frame, code_of(code), prev_line) < 0) {
    return -1;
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
  return 0;
}

// A line or return event for a frame that is not the current one. On 3.11 it is a generator
// or coroutine frame re-entered without a call event (see compat::kReentersWithoutCallEvent)
// when it runs as a callee of the current frame: it is handled as the call event it never
// had, resuming from the line of the SEND loop it left.
[[gnu::noinline]] int adopt_reentered_frame(CTracer* self, PyFrameObject* frame) {
  const Ref code = frame_code(frame);
  if (!compat::code_can_suspend(code_of(code)) || caller_of(frame) != self->current.frame) {
    return 0;
  }
  int32_t line = 0;
  if (compat::resumed_from_line(frame, code_of(code), line) < 0) {
    return -1;
  }
  return on_call(self, frame, false, &line);
}

// The hot path: one test for an unmeasured frame, one key and one look-up for a measured line
// already recorded. It is inlined into on_trace_event; the other handlers are kept out of line
// so that this path pays for no register saves of theirs.
inline int on_line(CTracer* self, PyFrameObject* frame) {
  FrameSlot& current = self->current;
  if constexpr (compat::kReentersWithoutCallEvent) {
    if (frame != current.frame && adopt_reentered_frame(self, frame) < 0) {
      return -1;
    }
  }
  if (self->active_stack->top < 0 || current.file_dict == nullptr) {
    return 0;
  }
  if (current.file_tracer == Py_None) {
    const int line = PyFrame_GetLineNumber(frame);
    return line == -1 ? 0 : record_step(self, line);
  }
  int32_t first = 0;
  int32_t last = 0;
  switch (read_line_range(self, frame, first, last)) {
    case LineRange::failed: return -1;
    case LineRange::skip: return 0;
    case LineRange::range: break;
  }
  if (first == -1 || first > last) {
    return 0;
  }
  for (int64_t line = first; line <= last; ++line) {
    if (record_step(self, static_cast<int32_t>(line)) < 0) {
      return -1;
    }
  }
  return 0;
}

[[gnu::noinline]] int on_return(CTracer* self, PyFrameObject* frame, bool python_call) {
  if constexpr (compat::kReentersWithoutCallEvent) {
    if (frame != self->current.frame && adopt_reentered_frame(self, frame) < 0) {
      return -1;
    }
  }
  if (select_frame_stack(self) < 0) {
    return -1;
  }
  if (python_call && drop_unreturned_frames(self, frame) < 0) {
    return -1;
  }
  if (self->active_stack->top < 0) {
    return 0;
  }
  FrameSlot& current = self->current;
  if (self->arcs_mode && current.file_dict != nullptr && !compat::is_suspended(frame)) {
    const Ref code = frame_code(frame);
    if (record_arc(self, current.file_dict, current.prev_line,
                   -compat::code_first_line(code_of(code))) < 0) {
      return -1;
    }
  }
  if (current.opened_context && end_current_context(self) < 0) {
    return -1;
  }
  // switch_context ran Python code: take the stack afresh.
  FrameStack& stack = *self->active_stack;
  if (stack.top >= 0) {
    pop_slot(stack, current);
  }
  return 0;
}

template <bool kPythonCall>
inline int handle_event(CTracer* self, PyFrameObject* frame, int event) {
  if (self->pending_exit_caller != nullptr && close_unreturned_frame(self, frame) < 0) {
    return -1;
  }
  switch (event) {
    case PyTrace_LINE:
      if constexpr (kPythonCall) {
        if (drop_unreturned_frames(self, frame) < 0) {
          return -1;
        }
      }
      return on_line(self, frame);
    case PyTrace_CALL: return on_call(self, frame, kPythonCall, nullptr);
    case PyTrace_RETURN: return on_return(self, frame, kPythonCall);
    case PyTrace_EXCEPTION: return on_exception(self, frame);
    default: return 0;
  }
}

}  // namespace

int on_trace_event(PyObject* tracer, PyFrameObject* frame, int event, PyObject* /*arg*/) {
  return handle_event<false>(reinterpret_cast<CTracer*>(tracer), frame, event);
}

int on_python_trace_event(CTracer* self, PyFrameObject* frame, int event) {
  return handle_event<true>(self, frame, event);
}

}  // namespace tallyra
