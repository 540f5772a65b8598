// libFuzzer target for the tracer's flow library: decoding a code object's shape from its
// bytes, and completing arcs from arbitrary events over it.
//
// Input: a header (flags: bit 0 the 3.13 handler rule, bit 1 the code was started; the first
// line as 16 bits; the sizes of the code, the line table and the exception table as 16 bits
// each, little-endian), those three regions (each cut to what is left), then events of 5
// bytes: a kind and two 16-bit offsets (below 0x8000 taken modulo the code's size and 2, so
// that most land in the code; at or above it taken as they are, with 0xFFFF as -1, a frame
// without an offset).
// Opcode numbers mean what their low four bits say (make_seeds.py maps real code onto them).
//
// Invariants: decoding and completion never read out of bounds; a decoded shape is consistent
// (instructions in rising offsets within the code, each found again by its offset; every
// target and handler an instruction, and marked as a target); every arc joins lines of the
// code's instructions or minus the first line, once each; and neither result depends on what
// the reused vectors held before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "tracer/core/arc_completion.hpp"
#include "tracer/core/code_shape.hpp"

namespace {

using tallyra::FlowKind;

void check(bool condition) {
  if (!condition) std::abort();
}

tallyra::OpcodeTable fuzz_opcodes() {
  constexpr FlowKind kKinds[16] = {
      FlowKind::plain,        FlowKind::plain,       FlowKind::resume, FlowKind::jump,
      FlowKind::jump,         FlowKind::silent_jump, FlowKind::branch, FlowKind::branch,
      FlowKind::send,         FlowKind::returns,     FlowKind::yields, FlowKind::raises,
      FlowKind::inlines_call, FlowKind::plain,       FlowKind::plain,  FlowKind::plain};
  tallyra::OpcodeTable table{};
  for (std::size_t opcode = 0; opcode < table.size(); ++opcode) {
    const std::size_t low = opcode & 15;
    table[opcode].kind = kKinds[low];
    table[opcode].is_cache = opcode == 0;
    table[opcode].extends_argument = low == 1;
    table[opcode].jumps_backward = low == 4 || low == 5;
    table[opcode].loop_head = low == 7;
  }
  return table;
}

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t left() const { return size_ - at_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  int32_t offset(std::size_t code_size) {
    const uint16_t value = u16();
    if (value < 0x8000) {
      return static_cast<int32_t>(value % (code_size + 2));
    }
    return value == 0xFFFF ? -1 : value;
  }
  tallyra::ByteSpan region(std::size_t wanted) {
    const std::size_t size = std::min(wanted, left());
    const tallyra::ByteSpan span{data_ + at_, size};
    at_ += size;
    return span;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

tallyra::CodeEvents read_events(Reader& in, std::size_t code_size, bool started) {
  tallyra::CodeEvents events;
  events.started = started;
  while (in.left() >= 5) {
    const uint8_t kind = in.byte();
    const int32_t a = in.offset(code_size);
    const int32_t b = in.offset(code_size);
    switch (kind % 12) {
      case 0: events.started = true; break;
      case 1: tallyra::add_once(events.transfers, {a, b}); break;
      case 2: tallyra::add_once(events.returns, a); break;
      case 3: tallyra::add_once(events.yields, a); break;
      case 4: tallyra::add_once(events.resumes, a); break;
      case 5: tallyra::add_once(events.throws, a); break;
      case 6: tallyra::add_once(events.line_starts, a); break;
      case 7: tallyra::add_once(events.calls, a); break;
      case 8: tallyra::add_once(events.sends_ended, a); break;
      case 9: tallyra::add_once(events.raises, {a, b}); break;
      case 10: tallyra::add_once(events.stop_iterations, {a, b}); break;
      default: tallyra::add_once(events.unwinds, {a, b}); break;
    }
  }
  return events;
}

void check_shape(const tallyra::CodeShape& shape, std::size_t code_size) {
  const auto& instructions = shape.instructions;
  const auto count = static_cast<int32_t>(instructions.size());
  check(shape.handler.size() == instructions.size() &&
        shape.is_target.size() == instructions.size());
  for (int32_t i = 0; i < count; ++i) {
    const tallyra::Instruction& instruction = instructions[static_cast<std::size_t>(i)];
    check(instruction.offset % 2 == 0 && static_cast<std::size_t>(instruction.offset) < code_size);
    check(i == 0 || instruction.offset > instructions[static_cast<std::size_t>(i) - 1].offset);
    check(tallyra::instruction_at(shape, instruction.offset) == i);
    check(tallyra::instruction_at(shape, instruction.offset + 1) == i);
    const bool jumps = instruction.kind == FlowKind::jump || instruction.kind == FlowKind::branch ||
                       instruction.kind == FlowKind::silent_jump ||
                       instruction.kind == FlowKind::send;
    check(jumps ? instruction.target >= 0 && instruction.target < count : instruction.target == -1);
    const int32_t handler = shape.handler[static_cast<std::size_t>(i)];
    check(handler >= -1 && handler < count);
    for (const int32_t lands : {instruction.target, handler}) {
      check(lands < 0 || shape.is_target[static_cast<std::size_t>(lands)] != 0);
    }
  }
}

bool same_shape(const tallyra::CodeShape& a, const tallyra::CodeShape& b) {
  const auto same = [](const tallyra::Instruction& x, const tallyra::Instruction& y) {
    return x.offset == y.offset && x.line == y.line && x.target == y.target && x.kind == y.kind &&
           x.loop_head == y.loop_head;
  };
  return std::equal(a.instructions.begin(), a.instructions.end(), b.instructions.begin(),
                    b.instructions.end(), same) &&
         a.handler == b.handler && a.is_target == b.is_target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const tallyra::OpcodeTable opcodes = fuzz_opcodes();
  // Kept from one input to the next, as the module keeps them from one code object to the next.
  static tallyra::CodeShape reused_shape;
  static tallyra::CompletionScratch reused_scratch;

  Reader in(data, size);
  const uint8_t flags = in.byte();
  const int32_t first_line = in.u16();
  const uint16_t code_size = in.u16();
  const uint16_t line_size = in.u16();
  const uint16_t exception_size = in.u16();
  const tallyra::ByteSpan code = in.region(code_size);
  const tallyra::ByteSpan lines = in.region(line_size);
  const tallyra::ByteSpan exceptions = in.region(exception_size);

  tallyra::CodeShape shape;
  const bool decoded =
      tallyra::decode_code_shape(opcodes, code, lines, exceptions, first_line, shape);
  check(decoded ==
        tallyra::decode_code_shape(opcodes, code, lines, exceptions, first_line, reused_shape));
  if (!decoded) {
    return 0;
  }
  check_shape(shape, code.size);
  check(same_shape(shape, reused_shape));

  const tallyra::CodeEvents events = read_events(in, code.size, (flags & 2) != 0);
  const bool thrown_handler_fires = (flags & 1) != 0;
  tallyra::CompletionScratch scratch;
  tallyra::ArcList arcs;
  tallyra::complete_arcs(shape, events, first_line, thrown_handler_fires, scratch, arcs);
  tallyra::ArcList again;
  tallyra::complete_arcs(shape, events, first_line, thrown_handler_fires, reused_scratch, again);
  check(arcs == again);

  std::set<int32_t> lines_of_code = {-first_line};
  for (const tallyra::Instruction& instruction : shape.instructions) {
    lines_of_code.insert(instruction.line);
  }
  const std::set<std::pair<int32_t, int32_t>> distinct(arcs.begin(), arcs.end());
  check(distinct.size() == arcs.size());
  for (const auto& arc : arcs) {
    check(lines_of_code.count(arc.first) != 0 && lines_of_code.count(arc.second) != 0);
  }
  return 0;
}
