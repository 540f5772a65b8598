// The measured code objects CMonitor has met in arcs mode, each with its file's record and
// what its events said, kept until stop() completes their arcs. The monitoring API reports
// every thread's events, one at a time, to one recorder, so one table serves them all.
#pragma once

#include <Python.h>

#include <new>
#include <unordered_map>
#include <utility>

#include "pyglue/ref.hpp"
#include "tracer/core/arc_completion.hpp"

namespace tallyra {

struct MonitoredCode {
  pyglue::Ref code;       // held, so that its address names it until completion
  pyglue::Ref file_dict;  // where its arcs go
  CodeEvents events;
};

using CodeTable = std::unordered_map<const PyCodeObject*, MonitoredCode>;

class MonitoredCodes {
 public:
  MonitoredCode* find(const PyCodeObject* code) {
    if (code == last_code_ && last_ != nullptr) {
      return last_;
    }
    const auto found = table_.find(code);
    if (found == table_.end()) {
      return nullptr;
    }
    last_code_ = code;
    last_ = &found->second;
    return last_;
  }

  // The entry of `code`, made with `file_dict` unless one was made meanwhile (the decision ran
  // Python code, which may have met the same code); null (MemoryError pending) on failure.
  MonitoredCode* add(PyCodeObject* code, pyglue::Ref file_dict) {
    try {
      auto made = table_.try_emplace(
          code, MonitoredCode{pyglue::Ref::borrow(reinterpret_cast<PyObject*>(code)),
                              std::move(file_dict), CodeEvents{}});
      last_code_ = code;
      last_ = &made.first->second;
      return last_;
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return nullptr;
    }
  }

  // Hands the table over and starts an empty one (a release may run Python code).
  CodeTable take() {
    CodeTable taken;
    taken.swap(table_);
    last_code_ = nullptr;
    last_ = nullptr;
    return taken;
  }

  int traverse(visitproc visit, void* arg) const {
    for (const auto& entry : table_) {
      Py_VISIT(entry.second.file_dict.get());
    }
    return 0;
  }

 private:
  CodeTable table_;
  const PyCodeObject* last_code_ = nullptr;
  MonitoredCode* last_ = nullptr;
};

}  // namespace tallyra
