// CTracer: the object installed as a thread's trace function, and its run-time state.
#pragma once

#include <Python.h>

#include <cstdint>

#include "frame_stack.hpp"
#include "record_keys.hpp"

namespace tallyra {

// The stack of one concurrency context and the weak reference that reports its identity's
// death, upon which the stack's memory goes back; the 24 bytes of the entry stay.
struct ContextStack {
  FrameStack stack;
  PyObject* watch;  // owned weak reference to the identity; null once the identity died
};

struct CTracer {
  PyObject_HEAD
      // Set by the Python side; null while unset (reads as None).
      PyObject* should_trace;
  PyObject* check_include;
  PyObject* warn;
  PyObject* concur_id_func;
  PyObject* data;
  PyObject* file_tracers;
  PyObject* should_trace_cache;
  PyObject* trace_arcs;
  PyObject* should_start_context;
  PyObject* switch_context;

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

  FrameSlot current;                   // the frame whose events are being handled
  PyFrameObject* pending_exit_caller;  // compared by identity only, never owned
  int32_t pending_exit_first_line;

  RecordKeys* record_keys;  // made at the first record, freed with the tracer
};

// Makes the CTracer type (a heap type, subclassable, made with the generic new).
PyObject* create_ctracer_type();

// The trace function installed with PyEval_SetTrace (events.cpp).
int on_trace_event(PyObject* tracer, PyFrameObject* frame, int event, PyObject* arg);
// The same handling for an event that came through a call of the tracer as a Python trace
// function, which also makes up for events the interpreter did not hand over.
int on_python_trace_event(CTracer* self, PyFrameObject* frame, int event);

// Picks the frame stack for a call, return or closing step (context_stacks.cpp for the
// per-context case). Returns -1 with an exception pending on failure.
int select_context_stack(CTracer* self);
void release_dead_active_context(CTracer* self);
void release_context_stacks(CTracer* self);
int visit_context_stacks(const CTracer* self, visitproc visit, void* arg);

inline int select_frame_stack(CTracer* self) {
  if (self->concur_id_func == nullptr || self->concur_id_func == Py_None) {
    self->active_stack = &self->main_stack;
    if (self->dead_active_context >= 0) {
      release_dead_active_context(self);
    }
    return 0;
  }
  return select_context_stack(self);
}

// Calls an attribute function; fails with TypeError instead of crashing when it is unset.
PyObject* call_attribute(PyObject* function, const char* name, PyObject* const* args, size_t count);

}  // namespace tallyra
