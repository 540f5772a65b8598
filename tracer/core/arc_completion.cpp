// The completion walk of arc_completion.hpp, over one code object at a time.
#include "tracer/core/arc_completion.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tallyra {
namespace {

constexpr int32_t kNoLine = INT32_MIN;          // a walk's start: no instruction ran before it
constexpr int32_t kNoSuchLine = INT32_MIN + 1;  // differs from every line

std::size_t state_hash(const WalkState& state) {
  uint64_t h = static_cast<uint32_t>(state.index);
  h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(state.last_line);
  h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(state.previous_line);
  h = h * 0x9E3779B97F4A7C15ull + (state.after_resume ? 1u : 0u);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

constexpr WalkState kFreeSlot{-1, 0, 0, false};
constexpr int32_t kManyEntries = INT32_MAX / 2;

class Completion {
 public:
  Completion(const CodeShape& shape, const CodeEvents& events, int32_t first_line,
             bool thrown_handler_fires, CompletionScratch& scratch, ArcList& arcs)
      : shape_(shape),
        instructions_(shape.instructions),
        events_(events),
        first_line_(first_line),
        thrown_handler_fires_(thrown_handler_fires),
        arcs_(arcs),
        raised_(scratch.raised),
        stopped_iteration_(scratch.stopped_iteration),
        unwound_(scratch.unwound),
        returned_(scratch.returned),
        yielded_(scratch.yielded),
        line_fired_(scratch.line_fired),
        line_start_(scratch.line_start),
        called_(scratch.called),
        thrown_(scratch.thrown),
        transfers_(scratch.transfers),
        seen_(scratch.seen),
        work_(scratch.work),
        entries_from_before_(scratch.entries_from_before),
        unentered_handler_(scratch.unentered_handler) {}

  void run() {
    const std::size_t count = instructions_.size();
    if (count == 0) {
      return;
    }
    mark_events(count);
    mark_line_starts(count);
    count_entries_from_before(count);
    std::size_t slots = 64;
    while (slots < 2 * count) {
      slots *= 2;
    }
    seen_.assign(slots, kFreeSlot);
    seen_count_ = 0;
    work_.clear();
    const int32_t start = first_traceable_;
    if (start < 0) {
      return;
    }
    if (events_.started) {
      push(start, -first_line_, kNoLine, false);
    }
    for (const int32_t offset : events_.resumes) {
      const int32_t index = instruction_at(shape_, offset);
      if (index >= 0) {
        push(index, line(index), kNoLine, false);
      }
    }
    // An exception thrown into a generator that never ran leaves it at once.
    const int32_t fresh_end = instructions_[static_cast<std::size_t>(start)].offset;
    const auto before_start = [fresh_end](const auto& site) { return offset_of(site) < fresh_end; };
    if (std::any_of(events_.throws.begin(), events_.throws.end(), before_start) &&
        std::any_of(events_.unwinds.begin(), events_.unwinds.end(), before_start)) {
      add_arc(-first_line_, -first_line_);
    }
    while (!work_.empty()) {
      const WalkState state = work_.back();
      work_.pop_back();
      step(state);
    }
  }

 private:
  static int32_t offset_of(int32_t offset) { return offset; }
  static int32_t offset_of(const RaiseSite& site) { return site.offset; }

  int32_t line(int32_t index) const { return instructions_[static_cast<std::size_t>(index)].line; }
  FlowKind kind(int32_t index) const { return instructions_[static_cast<std::size_t>(index)].kind; }

  // The instruction an exception event names.
  int32_t raising_instruction(const RaiseSite& site) const {
    if (site.frame_offset > site.offset) {
      const int32_t at_frame = instruction_at(shape_, site.frame_offset);
      if (at_frame >= 0 &&
          (kind(at_frame) == FlowKind::inlines_call || kind(at_frame) == FlowKind::send)) {
        return at_frame;
      }
    }
    return instruction_at(shape_, site.offset);
  }

  void mark(std::vector<uint8_t>& flags, int32_t index) {
    if (index >= 0) {
      flags[static_cast<std::size_t>(index)] = 1;
    }
  }

  void mark_events(std::size_t count) {
    raised_.assign(count, 0);
    stopped_iteration_.assign(count, 0);
    unwound_.assign(count, 0);
    returned_.assign(count, 0);
    yielded_.assign(count, 0);
    line_fired_.assign(count, 0);
    called_.assign(count, 0);
    thrown_.assign(count, 0);
    for (const RaiseSite& site : events_.raises) {
      mark(raised_, raising_instruction(site));
    }
    for (const RaiseSite& site : events_.stop_iterations) {
      const int32_t index = raising_instruction(site);
      // Ending a SEND or FOR_ITER is no exception for the frame; anywhere else it is one.
      if (index >= 0 && (kind(index) == FlowKind::send || kind(index) == FlowKind::branch)) {
        mark(stopped_iteration_, index);
      } else {
        mark(raised_, index);
      }
    }
    for (const RaiseSite& site : events_.unwinds) {
      mark(unwound_, raising_instruction(site));
    }
    // A generator or coroutine delegate that returned is reported at the SEND's target: that
    // SEND ended, even where its way out joins another.
    for (const int32_t offset : events_.sends_ended) {
      const int32_t target = instruction_at(shape_, offset);
      for (std::size_t i = 0; target >= 0 && i < count; ++i) {
        if (instructions_[i].kind == FlowKind::send && instructions_[i].target == target) {
          mark(stopped_iteration_, static_cast<int32_t>(i));
        }
      }
    }
    for (const int32_t offset : events_.returns) {
      mark(returned_, instruction_at(shape_, offset));
    }
    for (const int32_t offset : events_.yields) {
      mark(yielded_, instruction_at(shape_, offset));
    }
    for (const int32_t offset : events_.line_starts) {
      mark(line_fired_, instruction_at(shape_, offset));
    }
    for (const int32_t offset : events_.calls) {
      mark(called_, instruction_at(shape_, offset));
    }
    // A throw names the yield, or (3.13) the RESUME after it.
    for (const int32_t offset : events_.throws) {
      int32_t index = instruction_at(shape_, offset);
      if (index > 0 && kind(index) == FlowKind::resume && kind(index - 1) == FlowKind::yields) {
        --index;
      }
      mark(thrown_, index);
    }
    transfers_.assign(events_.transfers.begin(), events_.transfers.end());
    std::sort(transfers_.begin(), transfers_.end());
  }

  // Where the interpreter puts line events: from the first RESUME on, an instruction with a
  // line that differs from the one before it, or that a jump or handler lands on; and the
  // instruction after that RESUME.
  void mark_line_starts(std::size_t count) {
    line_start_.assign(count, 0);
    first_traceable_ = -1;
    for (std::size_t i = 0; i < count; ++i) {
      if (instructions_[i].kind == FlowKind::resume) {
        first_traceable_ = static_cast<int32_t>(i);
        break;
      }
    }
    if (first_traceable_ < 0) {
      return;
    }
    int32_t previous = -1;
    for (std::size_t i = static_cast<std::size_t>(first_traceable_); i < count; ++i) {
      const int32_t here = instructions_[i].line;
      if (here >= 0 && (here != previous || shape_.is_target[i] != 0)) {
        line_start_[i] = 1;
      }
      previous = here;
    }
    const std::size_t after = static_cast<std::size_t>(first_traceable_) + 1;
    if (after < count && instructions_[after].line >= 0) {
      line_start_[after] = 1;
    }
  }

  void add_arc(int32_t from, int32_t to) {
    const std::pair<int32_t, int32_t> arc{from, to};
    if (std::find(arcs_.begin(), arcs_.end(), arc) == arcs_.end()) {
      arcs_.push_back(arc);
    }
  }

  void push(int32_t index, int32_t last_line, int32_t previous_line, bool after_resume) {
    if (index < 0 || static_cast<std::size_t>(index) >= instructions_.size()) {
      return;
    }
    const WalkState state{index, last_line, previous_line, after_resume};
    if (remember(state)) {
      work_.push_back(state);
    }
  }

  // Adds `state` to the states seen; false if it was there already.
  bool remember(const WalkState& state) {
    if (2 * (seen_count_ + 1) > seen_.size()) {
      std::vector<WalkState> old(seen_.size() * 2, kFreeSlot);
      old.swap(seen_);
      seen_count_ = 0;
      for (const WalkState& kept : old) {
        if (kept.index >= 0) {
          remember(kept);
        }
      }
    }
    const std::size_t mask = seen_.size() - 1;
    for (std::size_t slot = state_hash(state) & mask;; slot = (slot + 1) & mask) {
      if (seen_[slot].index < 0) {
        seen_[slot] = state;
        ++seen_count_;
        return true;
      }
      if (seen_[slot] == state) {
        return false;
      }
    }
  }

  // Whether the run from `index` on is known to have been followed: an instruction of it
  // raised or made a call, a line event of it fired, or the way it leaves was reported, all before
  // a point where other ways lead in. The proof that an instruction before the run that raised also
  // fell through at least once; `entries_allowed`: forward jumps into `index` that are this way in
  // (the SEND's own).
  bool reached_later(int32_t index, int32_t entries_allowed = 0) const {
    const auto start = static_cast<std::size_t>(index);
    for (std::size_t i = start; i < instructions_.size(); ++i) {
      if (shape_.is_target[i] != 0 &&
          entries_from_before_[i] > (i == start ? entries_allowed : 0)) {
        return false;
      }
      if (raised_[i] != 0 || called_[i] != 0) {
        return true;
      }
      if (line_start_[i] != 0) {
        if (line_fired_[i] != 0) {
          return true;
        }
        if (shape_.is_target[i] == 0) {
          return false;
        }
      }
      switch (instructions_[i].kind) {
        case FlowKind::jump:
        case FlowKind::branch: return has_transfer(static_cast<int32_t>(i));
        case FlowKind::returns: return returned_[i] != 0;
        case FlowKind::yields: return yielded_[i] != 0;
        case FlowKind::raises: return false;
        case FlowKind::silent_jump: return true;
        default: break;
      }
    }
    return false;
  }

  // The ways into a SEND's target that are its own: the SEND's jump, and the CLEANUP_THROW
  // after it, whose jump back to the target runs only for an exception thrown into (or raised
  // at) the SEND's yield. Without one, a delegate that raised once would hide every later way
  // out of the SEND: the target would look reachable from elsewhere.
  int32_t own_send_entries(int32_t send) const {
    const auto yield = static_cast<std::size_t>(send) + 1;
    if (yield >= instructions_.size() || thrown_[yield] != 0 || raised_[yield] != 0) {
      return 1;
    }
    const int32_t target = instructions_[static_cast<std::size_t>(send)].target;
    int32_t entries = 1;
    for (std::size_t i = static_cast<std::size_t>(target) + 1; i < instructions_.size(); ++i) {
      if (instructions_[i].kind == FlowKind::silent_jump && instructions_[i].target == target) {
        ++entries;
      }
    }
    return entries;
  }

  // Per instruction: how many ways led in other than from the instruction before it: jumps and
  // branches that were seen to go there, the unreported jumps that may have, and handlers
  // (counted as many). The jumps back to a loop's FOR_ITER come from its body, which only that
  // FOR_ITER leads into, so they do not count; any other backward jump does (a handler's way
  // out to the code after its try is one).
  // An unreported jump at the end of a handler that no exception entered (the way out of
  // CLEANUP_THROW when nothing was thrown in) never ran, so it does not count either.
  void count_entries_from_before(std::size_t count) {
    mark_unentered_handlers(count);
    entries_from_before_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const Instruction& instruction = instructions_[i];
      const int32_t target = instruction.target;
      const bool reported =
          instruction.kind == FlowKind::jump || instruction.kind == FlowKind::branch;
      if (target >= 0 &&
          (target > static_cast<int32_t>(i) ||
           !instructions_[static_cast<std::size_t>(target)].loop_head) &&
          (reported ? was_taken(i) : !in_unentered_handler(i))) {
        ++entries_from_before_[static_cast<std::size_t>(target)];
      }
      const int32_t handler = shape_.handler[i];
      if (handler >= 0) {
        entries_from_before_[static_cast<std::size_t>(handler)] = kManyEntries;
      }
    }
  }

  static bool falls_through(FlowKind kind) {
    return kind != FlowKind::jump && kind != FlowKind::silent_jump && kind != FlowKind::returns &&
           kind != FlowKind::raises;
  }

  // Per instruction: 1 where a handler starts that no instruction it covers raised at or had an
  // exception thrown in, and that no jump lands on.
  void mark_unentered_handlers(std::size_t count) {
    unentered_handler_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
      const int32_t handler = shape_.handler[i];
      if (handler >= 0) {
        unentered_handler_[static_cast<std::size_t>(handler)] = 1;
      }
    }
    // 2: entered (an exception reached it) or jumped to.
    for (std::size_t i = 0; i < count; ++i) {
      const int32_t handler = shape_.handler[i];
      if (handler >= 0 && (raised_[i] != 0 || thrown_[i] != 0)) {
        unentered_handler_[static_cast<std::size_t>(handler)] = 2;
      }
      const int32_t target = instructions_[i].target;
      if (target >= 0) {
        unentered_handler_[static_cast<std::size_t>(target)] = 2;
      }
    }
    for (uint8_t& flag : unentered_handler_) {
      flag = flag == 1 ? 1 : 0;
    }
  }

  // Whether the instruction at `index` runs only inside such a handler: the instructions
  // before it, back to the handler's start, fall into one another and nothing else leads in.
  bool in_unentered_handler(std::size_t index) const {
    std::size_t at = index;
    while (at > 0 && shape_.is_target[at] == 0 && falls_through(instructions_[at - 1].kind)) {
      --at;
    }
    return unentered_handler_[at] != 0 && (at == 0 || !falls_through(instructions_[at - 1].kind));
  }

  bool has_transfer(int32_t index) const {
    const int32_t from = instructions_[static_cast<std::size_t>(index)].offset;
    const auto at = std::lower_bound(transfers_.begin(), transfers_.end(),
                                     std::pair<int32_t, int32_t>{from, INT32_MIN});
    return at != transfers_.end() && at->first == from;
  }

  // Whether a jump or branch was seen to jump (a branch not taken reports the next instruction).
  bool was_taken(std::size_t index) const {
    const int32_t from = instructions_[index].offset;
    const int32_t next = index + 1 < instructions_.size() ? instructions_[index + 1].offset : -1;
    auto at = std::lower_bound(transfers_.begin(), transfers_.end(),
                               std::pair<int32_t, int32_t>{from, INT32_MIN});
    for (; at != transfers_.end() && at->first == from; ++at) {
      if (at->second != next) {
        return true;
      }
    }
    return false;
  }

  template <typename Visit>
  void for_each_transfer(int32_t index, Visit visit) {
    const int32_t from = instructions_[static_cast<std::size_t>(index)].offset;
    auto at = std::lower_bound(transfers_.begin(), transfers_.end(),
                               std::pair<int32_t, int32_t>{from, INT32_MIN});
    for (; at != transfers_.end() && at->first == from; ++at) {
      visit(at->second);
    }
  }

  void step(WalkState state) {
    const int32_t index = state.index;
    const auto i = static_cast<std::size_t>(index);
    const Instruction& instruction = instructions_[i];
    const int32_t here = instruction.line;
    int32_t last = state.last_line;
    if (line_start_[i] != 0) {
      const bool fires = state.previous_line != kNoLine
                             ? here != state.previous_line || state.after_resume
                             : instruction.kind != FlowKind::resume;
      if (fires) {
        add_arc(last, here);
        last = here;
      }
    }
    if (raised_[i] != 0) {
      const int32_t handler = shape_.handler[i];
      if (handler >= 0) {
        const int32_t seen_before = thrown_handler_fires_ && thrown_[i] != 0 ? kNoSuchLine : here;
        push(handler, last, seen_before, false);
      } else if (unwound_[i] != 0) {
        add_arc(last, -first_line_);
      }
    }
    switch (instruction.kind) {
      case FlowKind::returns:
        if (returned_[i] != 0) {
          add_arc(last, -first_line_);
        }
        return;
      case FlowKind::yields:
      case FlowKind::raises: return;
      case FlowKind::jump:
        for_each_transfer(index, [&](int32_t to) {
          const int32_t destination = instruction_at(shape_, to);
          if (destination < 0) {
            return;
          }
          int32_t after_jump = last;
          // A jump back within one line is a new visit of that line for the trace function.
          if (to < instruction.offset && line(destination) == here) {
            add_arc(last, here);
            after_jump = here;
          }
          push(destination, after_jump, here, false);
        });
        return;
      case FlowKind::silent_jump: push(instruction.target, last, here, false); return;
      case FlowKind::branch:
        for_each_transfer(index,
                          [&](int32_t to) { push(instruction_at(shape_, to), last, here, false); });
        return;
      case FlowKind::send:
        if (i + 1 < instructions_.size() && yielded_[i + 1] != 0) {
          push(index + 1, last, here, false);
        }
        if (raised_[i] == 0 || stopped_iteration_[i] != 0 ||
            (instruction.target >= 0 &&
             reached_later(instruction.target, own_send_entries(index)))) {
          push(instruction.target, last, here, false);
        }
        return;
      default: break;
    }
    if (raised_[i] != 0 && !reached_later(index + 1)) {
      return;
    }
    push(index + 1, last, here, instruction.kind == FlowKind::resume);
  }

  const CodeShape& shape_;
  const std::vector<Instruction>& instructions_;
  const CodeEvents& events_;
  const int32_t first_line_;
  const bool thrown_handler_fires_;
  ArcList& arcs_;

  std::vector<uint8_t>& raised_;
  std::vector<uint8_t>& stopped_iteration_;
  std::vector<uint8_t>& unwound_;
  std::vector<uint8_t>& returned_;
  std::vector<uint8_t>& yielded_;
  std::vector<uint8_t>& line_fired_;
  std::vector<uint8_t>& line_start_;
  std::vector<uint8_t>& called_;
  std::vector<uint8_t>& thrown_;
  std::vector<std::pair<int32_t, int32_t>>& transfers_;
  std::vector<WalkState>& seen_;
  std::vector<WalkState>& work_;
  std::vector<int32_t>& entries_from_before_;
  std::vector<uint8_t>& unentered_handler_;
  std::size_t seen_count_ = 0;
  int32_t first_traceable_ = -1;
};

}  // namespace

void complete_arcs(const CodeShape& shape, const CodeEvents& events, int32_t first_line,
                   bool thrown_handler_fires, CompletionScratch& scratch, ArcList& arcs) {
  Completion(shape, events, first_line, thrown_handler_fires, scratch, arcs).run();
}

}  // namespace tallyra
