// The frames CMonitor follows in arcs mode: one stack of slots per interpreter thread, since
// the monitoring API reports every thread's events to one recorder.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pyglue/ref.hpp"

namespace tallyra {

// One measured frame: where its arcs go, its code (compared by identity only, never owned;
// the running frame holds it) and the line recorded last, or minus the code's first line at
// entry.
struct MonitorSlot {
  pyglue::Ref file_dict;
  const PyCodeObject* code;
  int32_t prev_line;
};

struct ThreadFrames {
  const PyThreadState* thread;
  std::vector<MonitorSlot> slots;
};

class MonitorFrames {
 public:
  // The stack of `thread`, made at its first event; null (MemoryError pending) if it cannot be.
  ThreadFrames* of(const PyThreadState* thread) {
    if (last_ != nullptr && last_->thread == thread) {
      return last_;
    }
    return find_or_add(thread);
  }

  // Drops every slot's reference. The stacks are emptied first, since a release may run
  // Python code.
  void clear() {
    std::vector<std::unique_ptr<ThreadFrames>> threads;
    threads.swap(threads_);
    last_ = nullptr;
  }

  int traverse(visitproc visit, void* arg) const {
    for (const auto& frames : threads_) {
      for (const MonitorSlot& slot : frames->slots) {
        Py_VISIT(slot.file_dict.get());
      }
    }
    return 0;
  }

 private:
  ThreadFrames* find_or_add(const PyThreadState* thread);

  // Held by pointer so that a thread's stack stays where it is while others are added.
  std::vector<std::unique_ptr<ThreadFrames>> threads_;
  ThreadFrames* last_ = nullptr;
};

inline ThreadFrames* MonitorFrames::find_or_add(const PyThreadState* thread) {
  for (const auto& frames : threads_) {
    if (frames->thread == thread) {
      last_ = frames.get();
      return last_;
    }
  }
  try {
    threads_.push_back(std::make_unique<ThreadFrames>(ThreadFrames{thread, {}}));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  }
  last_ = threads_.back().get();
  return last_;
}

}  // namespace tallyra
