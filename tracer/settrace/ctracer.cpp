// The CTracer type: attributes, life cycle, start/stop, and the Python-callable trace path.
#include "tracer/settrace/ctracer.hpp"

#include <Python.h>

#include <cstddef>
#include <cstring>

#include "pyglue/saved_exception.hpp"
#include "tracer/settrace/frame_internals.hpp"
#include "tracer/settrace/frame_stack.hpp"

namespace tallyra {
namespace {

// PyEval_SetTrace may run audit hooks, which must not see a pending exception.
void set_thread_trace(Py_tracefunc function, PyObject* tracer) {
  const pyglue::SavedException pending;
  PyEval_SetTrace(function, tracer);
}

int init_tracer(PyObject* object, PyObject* /*args*/, PyObject* /*kwds*/) {
  auto* self = reinterpret_cast<CTracer*>(object);
  free_slots(self->main_stack);
  self->active_stack = &self->main_stack;
  self->dead_active_context = -1;
  release_refs(self->current);
  self->current.frame = nullptr;
  self->current.prev_line = -1;
  Py_XSETREF(self->current_context, Py_NewRef(Py_None));
  return 0;
}

// A subclass whose __init__ skips CTracer's leaves the stack pointer null; the tracer is then
// set up here, before it can see its first event, instead of crashing on it.
void ensure_initialised(PyObject* object) {
  if (reinterpret_cast<CTracer*>(object)->active_stack == nullptr) {
    init_tracer(object, nullptr, nullptr);
  }
}

// Every reference the tracer holds: its attributes, the context in force, the slots of its
// stacks and the key objects of its records. The Python side commonly sets bound methods of
// an object that also holds the tracer, which is a cycle only the collector can break.
int traverse_tracer(PyObject* object, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<CTracer*>(object);
  Py_VISIT(Py_TYPE(object));  // instances of heap types hold their type
  Py_VISIT(self->current_context);
  if (const int status = visit_refs(self->current, visit, arg)) {
    return status;
  }
  if (const int status = visit_slots(self->main_stack, visit, arg)) {
    return status;
  }
  if (const int status = visit_context_stacks(self, visit, arg)) {
    return status;
  }
  return visit_core(self->core, visit, arg);
}

// Drops every reference; the tracer stays usable (attributes unset, stacks empty).
int clear_tracer(PyObject* object) {
  auto* self = reinterpret_cast<CTracer*>(object);
  Py_CLEAR(self->current_context);
  release_refs(self->current);
  free_slots(self->main_stack);
  release_context_stacks(self);
  clear_core(self->core);
  return 0;
}

void dealloc_tracer(PyObject* object) {
  auto* self = reinterpret_cast<CTracer*>(object);
  PyObject_GC_UnTrack(object);
  // Only this tracer is taken off the calling thread, never another thread's or tracer's.
  if (self->running && compat::thread_trace_object() == object) {
    set_thread_trace(nullptr, nullptr);
  }
  clear_tracer(object);
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types hold their type
}

PyObject* start_tracer(PyObject* object, PyObject* /*args*/) {
  auto* self = reinterpret_cast<CTracer*>(object);
  const int arcs = arcs_requested(self->core.settings);
  if (arcs < 0) {
    return nullptr;
  }
  ensure_initialised(object);
  PyEval_SetTrace(on_trace_event, object);
  self->start_thread = PyThread_get_thread_ident();
  self->running = 1;
  self->arcs_mode = arcs;
  return Py_NewRef(object);
}

PyObject* stop_tracer(PyObject* object, PyObject* /*args*/) {
  auto* self = reinterpret_cast<CTracer*>(object);
  if (self->running) {
    PyEval_SetTrace(nullptr, nullptr);
    self->running = 0;
  }
  Py_RETURN_NONE;
}

PyObject* tracer_stats(PyObject* /*object*/, PyObject* /*args*/) { Py_RETURN_NONE; }

// Event names in event-code order; a name that is none of these is event 7.
constexpr const char* kEventNames[] = {"call",   "exception",   "line",    "return",
                                       "c_call", "c_exception", "c_return"};
constexpr int kUnknownEvent = 7;

int event_code(PyObject* name) {
  Py_ssize_t length = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &length);
  if (text == nullptr) {
    // Not even UTF-8 (a lone surrogate): surely none of the ASCII names.
    PyErr_Clear();
    return kUnknownEvent;
  }
  for (int code = 0; code < kUnknownEvent; ++code) {
    const std::size_t name_length = std::strlen(kEventNames[code]);
    if (static_cast<std::size_t>(length) == name_length &&
        std::memcmp(text, kEventNames[code], name_length) == 0) {
      return code;
    }
  }
  return kUnknownEvent;
}

// Called as an ordinary Python trace function: (frame, event, arg, lineno=0). Argument
// errors name the function "Tracer_call", as the Python side has always seen them.
PyObject* call_tracer(PyObject* object, PyObject* args, PyObject* kwds) {
  static compat::KeywordList keywords = {const_cast<char*>("frame"), const_cast<char*>("event"),
                                         const_cast<char*>("arg"), const_cast<char*>("lineno"),
                                         nullptr};
  PyFrameObject* frame = nullptr;
  PyObject* event = nullptr;
  PyObject* unused_arg = nullptr;
  int lineno = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!O!O|i:Tracer_call", keywords, &PyFrame_Type,
                                   &frame, &PyUnicode_Type, &event, &unused_arg, &lineno)) {
    return nullptr;
  }
#ifdef Py_GIL_DISABLED
  // Threads that share a tracer share its stacks and `current`, which only the interpreter lock
  // kept whole: without it, another thread's events are refused (the interpreter then takes
  // the tracer off that thread). One tracer per thread, each started on its own thread.
  auto* tracer = reinterpret_cast<CTracer*>(object);
  if (tracer->running && tracer->start_thread != PyThread_get_thread_ident()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "a CTracer records the thread that started it; without the interpreter "
                    "lock, start one tracer per thread");
    return nullptr;
  }
#endif
  const int code = event_code(event);
  ensure_initialised(object);

  const int saved_line = compat::raw_line_field(frame);
  if (lineno > 0) {
    compat::set_raw_line_field(frame, lineno);
  }
  PyObject* result = nullptr;
  if (on_python_trace_event(reinterpret_cast<CTracer*>(object), frame, code)) {
    result = Py_NewRef(object);
  }
  compat::set_raw_line_field(frame, saved_line);

  // From the first call event on, the thread's events come straight to on_trace_event.
  if (code == PyTrace_CALL) {
    set_thread_trace(on_trace_event, object);
  }
  return result;
}

// The published attributes: the recording core's settings, in place in the object.
auto tracer_members = settings_members(offsetof(CTracer, core) + offsetof(RecordingCore, settings));

auto tracer_methods = recorder_methods(start_tracer, stop_tracer, tracer_stats);

PyType_Slot tracer_slots[] = {
    // The first line, up to "--", is the signature the interpreter keeps for inspect.signature;
    // __doc__ is what follows. The arguments are accepted and ignored.
    {Py_tp_doc, const_cast<char*>("CTracer(*args, **kwargs)\n--\n\nCTracer objects")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_init, reinterpret_cast<void*>(init_tracer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_tracer)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_tracer)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_tracer)},
    {Py_tp_call, reinterpret_cast<void*>(call_tracer)},
    {Py_tp_methods, tracer_methods.data()},
    {Py_tp_members, tracer_members.data()},
    {0, nullptr},
};

PyType_Spec tracer_type_spec = {
    "tallyra.CTracer",
    static_cast<int>(sizeof(CTracer)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    tracer_slots,
};

}  // namespace

PyObject* create_ctracer_type() { return PyType_FromSpec(&tracer_type_spec); }

}  // namespace tallyra
