// Arcs mode of CMonitor without a callback per line: what the sparse events of one code object
// said (each location reports once, then is switched off), and the completion that turns them,
// with the code's shape, into the arcs the interpreter's trace function would have shown.
//
// The completion walks the code from where it was entered (its start, the yields it resumed
// at) along only the transfers that were seen: jumps and branches as reported, exceptions into
// their handlers from the instructions that raised, fall-through past an instruction that
// raised only when a later line event proves it. On the way it replays the trace function's
// rule for line events (a new line, a jump target or handler, or the instruction after RESUME)
// and records each event's arc, the entry arc (-first line) and the exit arcs of returns and
// unwinds. Plain C++.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tracer/core/code_shape.hpp"

namespace tallyra {

// An exception event's offset and the frame's own instruction offset at that moment: an
// exception out of a callee run inline is reported one unit before the call (3.13).
struct RaiseSite {
  int32_t offset;
  int32_t frame_offset;
};

struct CodeEvents {
  bool started = false;                                // PY_START
  std::vector<std::pair<int32_t, int32_t>> transfers;  // JUMP and BRANCH: (from, to)
  std::vector<int32_t> returns;                        // PY_RETURN
  std::vector<int32_t> yields;                         // PY_YIELD
  std::vector<int32_t> resumes;                        // PY_RESUME
  std::vector<int32_t> throws;                         // PY_THROW
  std::vector<int32_t> line_starts;                    // LINE, the offset it fired at
  std::vector<int32_t> calls;                          // CALL: a call instruction was reached
  std::vector<int32_t> sends_ended;                    // STOP_ITERATION: a delegate returned
  std::vector<RaiseSite> raises;                       // RAISE (but StopIteration) and RERAISE
  std::vector<RaiseSite> stop_iterations;              // RAISE of a StopIteration
  std::vector<RaiseSite> unwinds;                      // PY_UNWIND
};

// Adds `value` unless present (an event of a location that cannot be switched off repeats).
template <typename T>
bool add_once(std::vector<T>& values, const T& value);

using ArcList = std::vector<std::pair<int32_t, int32_t>>;

// One point of the walk: an instruction, the line the trace function saw last, and the line of
// the instruction that ran just before (whether it was RESUME).
struct WalkState {
  int32_t index;
  int32_t last_line;
  int32_t previous_line;
  bool after_resume;
  bool operator==(const WalkState& other) const {
    return index == other.index && last_line == other.last_line &&
           previous_line == other.previous_line && after_resume == other.after_resume;
  }
};

// What completion needs besides its inputs, kept from one code object to the next so that
// completing many allocates little.
struct CompletionScratch {
  std::vector<uint8_t> raised, stopped_iteration, unwound, returned, yielded, line_fired,
      line_start, called, thrown;
  std::vector<std::pair<int32_t, int32_t>> transfers;
  std::vector<WalkState> seen;  // open addressing; index -1 marks a free slot
  std::vector<WalkState> work;
  std::vector<int32_t> entries_from_before;
  std::vector<uint8_t> unentered_handler;
};

// The arcs of one code object; `first_line` is its co_firstlineno. A handler's line event is
// decided from the line of the instruction that raised; `thrown_handler_fires`: but for an
// exception thrown into a suspended frame it always fires (3.13).
void complete_arcs(const CodeShape& shape, const CodeEvents& events, int32_t first_line,
                   bool thrown_handler_fires, CompletionScratch& scratch, ArcList& arcs);

template <typename T>
bool add_once(std::vector<T>& values, const T& value) {
  for (const T& known : values) {
    if (known == value) {
      return false;
    }
  }
  values.push_back(value);
  return true;
}

inline bool operator==(const RaiseSite& a, const RaiseSite& b) {
  return a.offset == b.offset && a.frame_offset == b.frame_offset;
}

}  // namespace tallyra
