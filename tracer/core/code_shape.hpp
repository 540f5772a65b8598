// The shape of a code object as arc completion needs it: its instructions (offset, line, what
// kind of control flow each one is, where a jump goes) and its exception handlers, decoded
// from the bytes of co_code, co_linetable and co_exceptiontable. Plain C++ over byte spans:
// what each opcode number means comes from the caller, as an OpcodeTable.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallyra {

// How an instruction passes control on, as far as the recorded events and the line events of
// the interpreter's trace function tell them apart.
enum class FlowKind : uint8_t {
  plain,         // falls through to the next instruction (or raises)
  inlines_call,  // plain, but runs a callee's frame inline (its exceptions surface here)
  resume,        // RESUME: the instruction after it always gets its line event
  jump,          // unconditional jump that reports JUMP
  silent_jump,   // unconditional jump that reports nothing (the send loop's way back)
  branch,        // conditional jump that reports BRANCH both ways
  send,          // SEND: into the yield after it, or (done) to its target, unreported
  returns,       // leaves the frame (PY_RETURN)
  yields,        // suspends the frame (PY_YIELD); it goes on at the RESUME after it
  raises,        // RAISE_VARARGS and RERAISE: never falls through
};

// What decoding needs to know of one opcode number.
struct OpcodeFacts {
  FlowKind kind = FlowKind::plain;
  bool jumps_backward = false;    // its target lies its argument's units before the next one
  bool is_cache = false;          // an inline cache unit of the instruction before, not one
  bool extends_argument = false;  // EXTENDED_ARG: its argument is the next one's high bits
  bool loop_head = false;         // FOR_ITER
};

// Per opcode number (a code unit's first byte). Numbers no entry was set for are plain.
using OpcodeTable = std::array<OpcodeFacts, 256>;

struct Instruction {
  int32_t offset;  // in bytes, as the monitoring events give them
  int32_t line;    // -1 for an instruction without a line
  int32_t target;  // index of the jump's destination, or -1
  FlowKind kind;
  bool loop_head;  // FOR_ITER: entered from before only by falling into the loop
};

struct CodeShape {
  std::vector<Instruction> instructions;
  std::vector<int32_t> handler;    // per instruction: index of its exception handler, or -1
  std::vector<uint8_t> is_target;  // per instruction: a jump or handler lands there
  // Kept between decodings, so that decoding many code objects allocates little.
  std::vector<int32_t> line_of_unit, index_of_unit, target_unit;
};

struct ByteSpan {
  const uint8_t* data;
  std::size_t size;
};

// Decodes into `shape` (its vectors are reused). False if the bytes are not well formed: code
// of an odd size, a truncated varint or a line beyond 32 bits in either table, a jump or a
// handler that lands on no instruction.
bool decode_code_shape(const OpcodeTable& opcodes, ByteSpan code, ByteSpan line_table,
                       ByteSpan exception_table, int32_t first_line, CodeShape& shape);

// The index of the instruction that holds byte `offset` (events may name a cache entry), or -1.
inline int32_t instruction_at(const CodeShape& shape, int32_t offset) {
  const auto& instructions = shape.instructions;
  const auto after = std::upper_bound(
      instructions.begin(), instructions.end(), offset,
      [](int32_t wanted, const Instruction& instruction) { return wanted < instruction.offset; });
  return static_cast<int32_t>(after - instructions.begin()) - 1;
}

}  // namespace tallyra
