// The per-frame state the tracer keeps, and the stack of the callers' states.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tallyra {

// The state of one frame, copied by value onto and off a FrameStack. The references are
// borrowed: `data` holds the file dictionaries, `should_trace_cache` the dispositions, and each
// disposition its file tracer.
struct FrameSlot {
  PyObject* file_dict;    // receives this frame's records; null when the frame is not measured
  PyObject* disposition;  // the CFileDisposition (or None) that decided this frame
  PyObject* file_tracer;  // the disposition's file tracer, or None
  int32_t prev_line;      // last line recorded, or minus the code's first line at entry
  int32_t opened_context; // this frame's call event started the current context
};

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

inline void free_slots(FrameStack& stack) {
  PyMem_Free(stack.slots);
  make_empty(stack);
}

// Copies `slot` onto the stack. Returns false, with the stack unchanged, if it cannot grow.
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
  stack.slots[top] = slot;
  stack.top = top;
  return true;
}

// Copies the top slot into `into`; the stack must not be empty.
inline void pop_slot(FrameStack& stack, FrameSlot& into) {
  into = stack.slots[stack.top];
  --stack.top;
}

}  // namespace tallyra
