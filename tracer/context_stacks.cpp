// One frame stack per concurrency context, found through a WeakKeyDictionary that maps the
// identity returned by concur_id_func to the index of its stack.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "ctracer.hpp"
#include "frame_stack.hpp"
#include "py_ref.hpp"

namespace tallyra {
namespace {

// The array of context stacks grows by this many stacks at a time.
constexpr int32_t kContextStacksGrowth = 10;

int make_context_stack_index(CTracer* self) {
  const PyRef weakref(PyImport_ImportModule("weakref"));
  if (!weakref) {
    return -1;
  }
  const PyRef factory(PyObject_GetAttrString(weakref.get(), "WeakKeyDictionary"));
  if (!factory) {
    return -1;
  }
  self->context_stack_index = PyObject_CallNoArgs(factory.get());
  return self->context_stack_index != nullptr ? 0 : -1;
}

// Grows the array by one step, keeping active_stack on the same stack if it points into it.
int grow_context_stacks(CTracer* self) {
  if (self->context_stacks_capacity > std::numeric_limits<int32_t>::max() - kContextStacksGrowth) {
    PyErr_NoMemory();
    return -1;
  }
  const int32_t capacity = self->context_stacks_capacity + kContextStacksGrowth;
  FrameStack* old_stacks = self->context_stacks;
  const bool active_in_array = old_stacks != nullptr && self->active_stack >= old_stacks &&
                               self->active_stack < old_stacks + self->context_stacks_count;
  const std::ptrdiff_t active_index = active_in_array ? self->active_stack - old_stacks : 0;
  auto* stacks = static_cast<FrameStack*>(
      PyMem_Realloc(old_stacks, sizeof(FrameStack) * static_cast<std::size_t>(capacity)));
  if (stacks == nullptr) {
    PyErr_NoMemory();
    return -1;
  }
  self->context_stacks = stacks;
  self->context_stacks_capacity = capacity;
  if (active_in_array) {
    self->active_stack = stacks + active_index;
  }
  return 0;
}

// Hands out the next stack to a new identity. The array is grown before the index is stored,
// so a failure leaves no entry that points past the allocated stacks.
int add_context_stack(CTracer* self, PyObject* identity, int32_t& index) {
  index = self->context_stacks_count;
  if (index + 1 >= self->context_stacks_capacity && grow_context_stacks(self) < 0) {
    return -1;
  }
  const PyRef stored(PyLong_FromLong(index));
  if (!stored || PyObject_SetItem(self->context_stack_index, identity, stored.get()) < 0) {
    return -1;
  }
  make_empty(self->context_stacks[index]);
  self->context_stacks_count = index + 1;
  return 0;
}

int find_context_stack(CTracer* self, PyObject* identity, int32_t& index) {
  const PyRef found(PyObject_GetItem(self->context_stack_index, identity));
  if (!found) {
    // Whatever the look-up raised (KeyError, or TypeError for an identity that cannot be
    // weakly referenced), the identity is new; the store below reports a real problem.
    PyErr_Clear();
    return add_context_stack(self, identity, index);
  }
  const long value = PyLong_AsLong(found.get());
  if (value == -1 && PyErr_Occurred()) {
    return -1;
  }
  if (value < 0 || value >= self->context_stacks_count) {
    PyErr_SetString(PyExc_SystemError, "concurrency context index out of range");
    return -1;
  }
  index = static_cast<int32_t>(value);
  return 0;
}

}  // namespace

int select_context_stack(CTracer* self) {
  if (self->context_stack_index == nullptr && make_context_stack_index(self) < 0) {
    return -1;
  }
  const PyRef identity(PyObject_CallNoArgs(self->concur_id_func));
  if (!identity) {
    return -1;
  }
  int32_t index = 0;
  if (find_context_stack(self, identity.get(), index) < 0) {
    return -1;
  }
  self->active_stack = &self->context_stacks[index];
  return 0;
}

void release_context_stacks(CTracer* self) {
  if (self->context_stacks != nullptr) {
    for (int32_t i = 0; i < self->context_stacks_count; ++i) {
      free_slots(self->context_stacks[i]);
    }
    PyMem_Free(self->context_stacks);
    self->context_stacks = nullptr;
  }
  self->context_stacks_capacity = 0;
  self->context_stacks_count = 0;
  Py_CLEAR(self->context_stack_index);
}

}  // namespace tallyra
