// CTracer: the object installed as a thread's trace function, and its run-time state.
#pragma once

#include <Python.h>

#include <cstdint>

#include "tracer/core/recording_core.hpp"
#include "tracer/settrace/frame_stack.hpp"

namespace tallyra {

// The stack of one concurrency context and the weak reference that reports its identity's
// death, upon which the stack's memory goes back; the 24 bytes of the entry stay.
struct ContextStack {
  FrameStack stack;
  PyObject* watch;  // owned weak reference to the identity; null once the identity died
};

// Receives the events of the threads it is installed on through the interpreter's trace
// function (PyEval_SetTrace), with one frame stack, or one per concurrency context.
struct CTracer {
  PyObject_HEAD
      // The attributes, the decisions and the records, shared with CMonitor.
      RecordingCore core;

  PyObject* current_context;  // owned; None when no context is in force
  int32_t running;
  int32_t arcs_mode;

  FrameStack main_stack;
  PyObject* context_stack_index;  // owned WeakKeyDictionary: identity -> index, made at first need
  ContextStack* context_stacks;   // one stack per identity ever seen, never reused
  int32_t context_stacks_capacity;
  int32_t context_stacks_count;
  FrameStack* active_stack;  // the stack of the event being handled
  // The index of a context stack whose identity died while it was the active stack; its
  // memory goes back at the next selection. -1 when none.
  int32_t dead_active_context;
  PyObject* context_link;  // owned capsule through which dying identities find this tracer

  // The thread that called start(); free-threaded builds refuse the events of others.
  unsigned long start_thread;

  FrameSlot current;                   // the frame whose events are being handled
  PyFrameObject* pending_exit_caller;  // compared by identity only, never owned
  int32_t pending_exit_first_line;
};

// Makes the CTracer type (a heap type, subclassable, made with the generic new).
PyObject* create_ctracer_type();

// The trace function installed with PyEval_SetTrace (settrace_events.cpp).
int on_trace_event(PyObject* tracer, PyFrameObject* frame, int event, PyObject* arg);
// The same handling for an event that came through a call of the tracer as a Python trace
// function, which also makes up for events the interpreter did not hand over.
[[nodiscard]] bool on_python_trace_event(CTracer* self, PyFrameObject* frame, int event);

// Picks the frame stack for a call, return or closing step (context_stacks.cpp for the
// per-context case).
[[nodiscard]] bool select_context_stack(CTracer* self);
void release_dead_active_context(CTracer* self);
void release_context_stacks(CTracer* self);
int visit_context_stacks(const CTracer* self, visitproc visit, void* arg);

[[nodiscard]] inline bool select_frame_stack(CTracer* self) {
  PyObject* concur_id_func = self->core.settings.concur_id_func;
  if (concur_id_func == nullptr || concur_id_func == Py_None) {
    self->active_stack = &self->main_stack;
    if (self->dead_active_context >= 0) {
      release_dead_active_context(self);
    }
    return true;
  }
  return select_context_stack(self);
}

}  // namespace tallyra
