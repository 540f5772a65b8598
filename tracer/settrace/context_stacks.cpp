// One frame stack per concurrency context, found through a WeakKeyDictionary that maps the
// identity returned by concur_id_func to the index of its stack.
//
// A stack is handed out once and its index never reused, but its memory goes back when its
// identity dies: each identity also gets a weak reference of the tracer's own, whose callback
// frees that stack's slots. The callback reaches the tracer through a capsule that the tracer
// empties when it goes, so a weak reference that outlives the tracer does nothing.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "pyglue/ref.hpp"
#include "tracer/core/back_link.hpp"
#include "tracer/settrace/ctracer.hpp"
#include "tracer/settrace/frame_stack.hpp"

namespace tallyra {
namespace {

using pyglue::Ref;

// The array of context stacks grows by this many stacks at a time.
constexpr int32_t kContextStacksGrowth = 10;

constexpr const char* kLinkName = "tallyra.tracer.context_link";

// Detaches a dead identity's stack from the array, then gives back its references and memory
// (which may run Python code, and with it events that move the array).
void release_context_stack(CTracer* self, int32_t index) {
  ContextStack& entry = self->context_stacks[index];
  FrameStack dying = entry.stack;
  make_empty(entry.stack);
  PyObject* watch = entry.watch;
  entry.watch = nullptr;
  free_slots(dying);
  Py_XDECREF(watch);
}

// The weak-reference callback: `bound` is (link capsule, index).
PyObject* context_identity_died(PyObject* bound, PyObject* /*weak_reference*/) {
  auto* self = static_cast<CTracer*>(back_link_owner(PyTuple_GET_ITEM(bound, 0)));
  if (self == nullptr) {
    Py_RETURN_NONE;  // the tracer is gone
  }
  const long index = PyLong_AsLong(PyTuple_GET_ITEM(bound, 1));
  if (index < 0 || index >= self->context_stacks_count) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  const auto position = static_cast<int32_t>(index);
  if (&self->context_stacks[position].stack == self->active_stack) {
    // The event being handled may still push onto it: it goes at the next selection. One
    // left waiting by an earlier event is no longer active and goes now.
    PyObject* watch = self->context_stacks[position].watch;
    self->context_stacks[position].watch = nullptr;
    const int32_t waiting = self->dead_active_context;
    self->dead_active_context = position;
    if (waiting >= 0 && waiting != position && waiting < self->context_stacks_count) {
      release_context_stack(self, waiting);
    }
    Py_XDECREF(watch);
  } else {
    release_context_stack(self, position);
  }
  Py_RETURN_NONE;
}

PyMethodDef context_identity_died_def = {"context_identity_died", context_identity_died, METH_O,
                                         nullptr};

bool make_context_stack_index(CTracer* self) {
  if (!ensure_back_link(self->context_link, kLinkName, self)) {
    return false;
  }
  const Ref weakref = Ref::steal(PyImport_ImportModule("weakref"));
  if (!weakref) {
    return false;
  }
  const Ref factory = Ref::steal(PyObject_GetAttrString(weakref.get(), "WeakKeyDictionary"));
  if (!factory) {
    return false;
  }
  self->context_stack_index = PyObject_CallNoArgs(factory.get());
  return self->context_stack_index != nullptr;
}

// Grows the array by one step, keeping active_stack on the same stack if it points into it.
bool grow_context_stacks(CTracer* self) {
  if (self->context_stacks_capacity > std::numeric_limits<int32_t>::max() - kContextStacksGrowth) {
    PyErr_NoMemory();
    return false;
  }
  const int32_t capacity = self->context_stacks_capacity + kContextStacksGrowth;
  ContextStack* old_stacks = self->context_stacks;
  // Compared as addresses: active_stack may point into the array or at main_stack.
  const auto active = reinterpret_cast<std::uintptr_t>(self->active_stack);
  const auto first = reinterpret_cast<std::uintptr_t>(old_stacks);
  const std::uintptr_t end =
      first + sizeof(ContextStack) * static_cast<std::size_t>(self->context_stacks_count);
  const std::ptrdiff_t active_index =
      old_stacks != nullptr && active >= first && active < end
          ? static_cast<std::ptrdiff_t>((active - first) / sizeof(ContextStack))
          : -1;
  auto* stacks = static_cast<ContextStack*>(
      PyMem_Realloc(old_stacks, sizeof(ContextStack) * static_cast<std::size_t>(capacity)));
  if (stacks == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  self->context_stacks = stacks;
  self->context_stacks_capacity = capacity;
  if (active_index >= 0) {
    self->active_stack = &stacks[active_index].stack;
  }
  return true;
}

// The weak reference that frees the stack at `index` when `identity` dies. It fails with the
// TypeError of the weak dictionary's own store for an identity that cannot be weakly
// referenced.
Ref watch_identity(CTracer* self, PyObject* identity, int32_t index) {
  const Ref number = Ref::steal(PyLong_FromLong(index));
  if (!number) {
    return Ref();
  }
  const Ref bound = Ref::steal(PyTuple_Pack(2, self->context_link, number.get()));
  if (!bound) {
    return Ref();
  }
  const Ref callback = Ref::steal(PyCFunction_New(&context_identity_died_def, bound.get()));
  if (!callback) {
    return Ref();
  }
  return Ref::steal(PyWeakref_NewRef(identity, callback.get()));
}

// Hands out the next stack to a new identity. The array is grown before the index is stored,
// so a failure leaves no entry that points past the allocated stacks.
bool add_context_stack(CTracer* self, PyObject* identity, int32_t& index) {
  index = self->context_stacks_count;
  if (index + 1 >= self->context_stacks_capacity && !grow_context_stacks(self)) {
    return false;
  }
  Ref watch = watch_identity(self, identity, index);
  if (!watch) {
    return false;
  }
  const Ref stored = Ref::steal(PyLong_FromLong(index));
  if (!stored || PyObject_SetItem(self->context_stack_index, identity, stored.get()) < 0) {
    return false;
  }
  // The store may have run Python code (a collection, callbacks) but grows nothing.
  ContextStack& entry = self->context_stacks[index];
  make_empty(entry.stack);
  entry.watch = watch.release();
  self->context_stacks_count = index + 1;
  return true;
}

bool find_context_stack(CTracer* self, PyObject* identity, int32_t& index) {
  const Ref found = Ref::steal(PyObject_GetItem(self->context_stack_index, identity));
  if (!found) {
    // Whatever the look-up raised (KeyError, or TypeError for an identity that cannot be
    // weakly referenced), the identity is new; the store below reports a real problem.
    PyErr_Clear();
    return add_context_stack(self, identity, index);
  }
  const long value = PyLong_AsLong(found.get());
  if (value == -1 && PyErr_Occurred()) {
    return false;
  }
  if (value < 0 || value >= self->context_stacks_count) {
    PyErr_SetString(PyExc_SystemError, "concurrency context index out of range");
    return false;
  }
  index = static_cast<int32_t>(value);
  return true;
}

}  // namespace

void release_dead_active_context(CTracer* self) {
  const int32_t index = self->dead_active_context;
  if (index < 0 || index >= self->context_stacks_count) {
    self->dead_active_context = -1;
    return;
  }
  if (&self->context_stacks[index].stack == self->active_stack) {
    return;  // still the stack of the event being handled
  }
  self->dead_active_context = -1;
  release_context_stack(self, index);
}

bool select_context_stack(CTracer* self) {
  if (self->context_stack_index == nullptr && !make_context_stack_index(self)) {
    return false;
  }
  int32_t index = 0;
  {
    const Ref identity = Ref::steal(PyObject_CallNoArgs(self->core.settings.concur_id_func));
    if (!identity) {
      return false;
    }
    if (!find_context_stack(self, identity.get(), index)) {
      return false;
    }
    self->active_stack = &self->context_stacks[index].stack;
  }
  // Releasing the identity may have ended it, and with it the stack just selected (kept for
  // this event); a stack left by an earlier event goes now.
  if (self->dead_active_context >= 0) {
    release_dead_active_context(self);
  }
  return true;
}

void release_context_stacks(CTracer* self) {
  cut_back_link(self->context_link);
  ContextStack* stacks = self->context_stacks;
  const int32_t count = self->context_stacks_count;
  self->context_stacks = nullptr;
  self->context_stacks_capacity = 0;
  self->context_stacks_count = 0;
  self->dead_active_context = -1;
  if (self->active_stack != &self->main_stack) {
    self->active_stack = &self->main_stack;
  }
  for (int32_t i = 0; i < count; ++i) {
    free_slots(stacks[i].stack);
    Py_XDECREF(stacks[i].watch);
  }
  PyMem_Free(stacks);
  Py_CLEAR(self->context_stack_index);
  Py_CLEAR(self->context_link);
}

int visit_context_stacks(const CTracer* self, visitproc visit, void* arg) {
  Py_VISIT(self->context_stack_index);
  Py_VISIT(self->context_link);
  for (int32_t i = 0; i < self->context_stacks_count; ++i) {
    Py_VISIT(self->context_stacks[i].watch);
    if (const int status = visit_slots(self->context_stacks[i].stack, visit, arg)) {
      return status;
    }
  }
  return 0;
}

}  // namespace tallyra
