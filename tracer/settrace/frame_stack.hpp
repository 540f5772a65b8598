// The per-frame state the tracer keeps, and the stack of the callers' states.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tallyra {

// The state of one frame, copied by value onto and off a FrameStack. Every copy owns its
// three references: the Python side may replace `data`, a file's dictionary, a cached
// disposition or its file tracer while the frame runs, and the records must still go into a
// live dictionary.
struct FrameSlot {
  PyObject* file_dict;     // receives this frame's records; null when the frame is not measured
  PyObject* disposition;   // the CFileDisposition (or None) that decided this frame
  PyObject* file_tracer;   // the disposition's file tracer, or None
  PyFrameObject* frame;    // the frame this slot describes; compared by identity only, never owned
  int32_t prev_line;       // last line recorded, or minus the code's first line at entry
  int32_t opened_context;  // this frame's call event started the current context
};

inline void retain_refs(const FrameSlot& slot) {
  Py_XINCREF(slot.file_dict);
  Py_XINCREF(slot.disposition);
  Py_XINCREF(slot.file_tracer);
}

// Drops the slot's references. The fields are cleared before any reference goes, since
// releasing one may run Python code.
inline void release_refs(FrameSlot& slot) {
  PyObject* file_dict = slot.file_dict;
  PyObject* disposition = slot.disposition;
  PyObject* file_tracer = slot.file_tracer;
  slot.file_dict = nullptr;
  slot.disposition = nullptr;
  slot.file_tracer = nullptr;
  Py_XDECREF(file_dict);
  Py_XDECREF(disposition);
  Py_XDECREF(file_tracer);
}

inline int visit_refs(const FrameSlot& slot, visitproc visit, void* arg) {
  Py_VISIT(slot.file_dict);
  Py_VISIT(slot.disposition);
  Py_VISIT(slot.file_tracer);
  return 0;
}

struct FrameStack {
  int32_t top;       // index of the top slot; -1 when empty
  int32_t capacity;  // slots allocated
  FrameSlot* slots;  // PyMem_Realloc'ed, never shrunk
};

// Stacks have no depth limit of their own; they grow by this many slots at a time.
constexpr int32_t kFrameStackGrowth = 100;

inline void make_empty(FrameStack& stack) {
  stack.top = -1;
  stack.capacity = 0;
  stack.slots = nullptr;
}

// The number of slots in use; a stack still zeroed by the allocation counts as empty.
inline int32_t used_slots(const FrameStack& stack) {
  return stack.slots != nullptr ? stack.top + 1 : 0;
}

// Gives back the slots' references and memory; the stack is empty afterwards. The stack is
// detached first, so that Python code run by a release sees an empty stack.
inline void free_slots(FrameStack& stack) {
  FrameSlot* slots = stack.slots;
  const int32_t top = used_slots(stack) - 1;
  make_empty(stack);
  for (int32_t i = 0; i <= top; ++i) {
    release_refs(slots[i]);
  }
  PyMem_Free(slots);
}

inline int visit_slots(const FrameStack& stack, visitproc visit, void* arg) {
  for (int32_t i = 0; i < used_slots(stack); ++i) {
    if (const int status = visit_refs(stack.slots[i], visit, arg)) {
      return status;
    }
  }
  return 0;
}

// Copies `slot` onto the stack (the copy holds its own references). Returns false, with the
// stack unchanged, if it cannot grow.
inline bool push_slot(FrameStack& stack, const FrameSlot& slot) {
  const int32_t top = stack.top + 1;
  if (top >= stack.capacity) {
    if (stack.capacity > std::numeric_limits<int32_t>::max() - kFrameStackGrowth) {
      return false;
    }
    const int32_t capacity = stack.capacity + kFrameStackGrowth;
    auto* slots = static_cast<FrameSlot*>(
        PyMem_Realloc(stack.slots, sizeof(FrameSlot) * static_cast<std::size_t>(capacity)));
    if (slots == nullptr) {
      return false;
    }
    stack.slots = slots;
    stack.capacity = capacity;
  }
  retain_refs(slot);
  stack.slots[top] = slot;
  stack.top = top;
  return true;
}

// Moves the top slot into `into`, whose own references are dropped; the stack must not be
// empty.
inline void pop_slot(FrameStack& stack, FrameSlot& into) {
  FrameSlot old = into;
  into = stack.slots[stack.top];
  --stack.top;
  release_refs(old);
}

}  // namespace tallyra
