// Decoding co_code (deoptimised: caches are zero units), the line table (the 3.11+ location
// entries) and the exception table (big-endian 6-bit varints).
#include "tracer/core/code_shape.hpp"

#include "tracer/core/python_compat.hpp"

#if TALLYRA_HAS_MONITORING

#include <algorithm>

namespace tallyra {
namespace {

// Turns a code object's raw bytes into a CodeShape: a list of instructions with lines, jump
// targets and exception handlers. decode_code_shape reads the line table first, then walks the
// code units, then resolves jumps, and applies the exception table last. The tables count in code
// units of two bytes while the result counts in instructions, so index_of_unit, filled during the
// walk, translates between them for both later steps.
FlowKind flow_kind(int opcode) {
  switch (opcode) {
    case RESUME: return FlowKind::resume;
    case JUMP_FORWARD:
    case JUMP_BACKWARD: return FlowKind::jump;
    case JUMP_BACKWARD_NO_INTERRUPT: return FlowKind::silent_jump;
    case POP_JUMP_IF_FALSE:
    case POP_JUMP_IF_TRUE:
    case POP_JUMP_IF_NONE:
    case POP_JUMP_IF_NOT_NONE:
    case FOR_ITER: return FlowKind::branch;
    case SEND: return FlowKind::send;
    case RETURN_VALUE:
#ifdef RETURN_CONST
    case RETURN_CONST:
#endif
      return FlowKind::returns;
    case YIELD_VALUE: return FlowKind::yields;
    case RAISE_VARARGS:
    case RERAISE: return FlowKind::raises;
    case CALL:
#ifdef CALL_KW
    case CALL_KW:
#endif
    case CALL_FUNCTION_EX: return FlowKind::inlines_call;
    default: return FlowKind::plain;
  }
}

// Only asked about opcodes that has_target accepts; the direction decides the sign of the argument
// in decode_code_shape.
bool jumps_backward(int opcode) {
  return opcode == JUMP_BACKWARD || opcode == JUMP_BACKWARD_NO_INTERRUPT;
}

bool has_target(FlowKind kind) {
  return kind == FlowKind::jump || kind == FlowKind::silent_jump || kind == FlowKind::branch ||
         kind == FlowKind::send;
}

// Reads the line table's entries; `line_of_unit` gets each code unit's line.
class LineTableReader {
 public:
  explicit LineTableReader(ByteSpan table) : table_(table) {}

  // Appends one line per code unit. `line` is the running line that deltas add to, while
  // entry_line is what this entry's units get.
  bool read(int32_t first_line, std::vector<int32_t>& line_of_unit) {
    int32_t line = first_line;
    while (at_ < table_.size) {
      // Bits 3 to 6 hold the entry's form and the low three bits its length in units, less one.
      // Head 0xD9 gives form 11 and length 2: the line advances by 1, two column bytes are
      // skipped, and two units get the new line.
      const uint8_t head = table_.data[at_++];
      const int code = (head >> 3) & 15;
      const std::size_t length = static_cast<std::size_t>(head & 7) + 1;
      int32_t entry_line = line;
      if (code == 15) {
        // The running line stays as it was, so the next delta counts from the last real line and
        // not from -1.
        entry_line = -1;
      } else if (code == 14) {
        line += signed_varint();
        entry_line = line;
        varint();  // end line, columns
        varint();
        varint();
      } else if (code == 13) {
        line += signed_varint();
        entry_line = line;
      } else if (code >= 10) {
        line += code - 10;
        entry_line = line;
        at_ += 2;
      } else {
        // The short forms, 0 to 9, keep the current line and carry one more column byte.
        at_ += 1;
      }
      // The fixed skips above move at_ without looking at the size, so the check comes before the
      // entry is accepted.
      if (at_ > table_.size) {
        return false;
      }
      line_of_unit.insert(line_of_unit.end(), length, entry_line);
    }
    return true;
  }

 private:
  // Little-endian groups of six bits, the lowest first: bytes 0x41, 0x02 give 1 + (2 << 6) = 129.
  // The initial 0x40 only gets the loop started.
  uint32_t varint() {
    uint32_t value = 0;
    unsigned shift = 0;
    uint8_t byte = 0x40;
    while ((byte & 0x40) != 0 && at_ < table_.size && shift < 32) {
      byte = table_.data[at_++];
      value |= static_cast<uint32_t>(byte & 63) << shift;
      shift += 6;
    }
    return value;
  }
  // The lowest bit is the sign and the rest the magnitude: 4 is 2, 5 is -2.
  int32_t signed_varint() {
    const uint32_t value = varint();
    return (value & 1) != 0 ? -static_cast<int32_t>(value >> 1) : static_cast<int32_t>(value >> 1);
  }

  ByteSpan table_;
  std::size_t at_ = 0;
};

// The exception table's varints: big-endian groups of 6 bits, 0x40 marks that one follows.
bool read_table_varint(ByteSpan table, std::size_t& at, int32_t& value) {
  if (at >= table.size) {
    return false;
  }
  uint8_t byte = table.data[at++];
  // The mask also drops the top bit, which marks the start of an entry. Bytes 0x41, 0x02 give (1
  // << 6) | 2 = 66, unlike the line table's order.
  uint32_t result = byte & 63;
  while ((byte & 0x40) != 0) {
    // Checked before the shift: a result of at most 2^24 grows to at most 2^30 + 63, so the cast
    // to int32_t below stays non-negative.
    if (at >= table.size || result > (1u << 24)) {
      return false;
    }
    byte = table.data[at++];
    result = (result << 6) | (byte & 63);
  }
  value = static_cast<int32_t>(result);
  return true;
}

}  // namespace

// On false the shape is partly overwritten and must not be used.
bool decode_code_shape(ByteSpan code, ByteSpan line_table, ByteSpan exception_table,
                       int32_t first_line, CodeShape& shape) {
  const std::size_t units = code.size / 2;
  std::vector<int32_t>& line_of_unit = shape.line_of_unit;
  line_of_unit.clear();
  if (!LineTableReader(line_table).read(first_line, line_of_unit)) {
    return false;
  }
  // Gives each unit exactly one line, so the walk can index by unit: missing entries become -1,
  // surplus ones are dropped.
  line_of_unit.resize(units, -1);

  shape.instructions.clear();
  std::vector<int32_t>& index_of_unit = shape.index_of_unit;
  // A unit that starts no instruction, such as a cache, keeps -1.
  index_of_unit.assign(units + 1, -1);
  std::vector<int32_t>& target_unit = shape.target_unit;
  target_unit.clear();
  uint32_t extended = 0;
  for (std::size_t unit = 0; unit < units; ++unit) {
    const int opcode = code.data[2 * unit];
    if (opcode == CACHE) {
      continue;
    }
    // EXTENDED_ARG supplies the higher bits: its argument 1 followed by an argument of 2 gives (1
    // << 8) | 2 = 258. Any other instruction resets the prefix.
    const uint32_t argument = (extended << 8) | code.data[2 * unit + 1];
    extended = opcode == EXTENDED_ARG ? argument : 0;
    const FlowKind kind = flow_kind(opcode);
    std::size_t next = unit + 1;
    // Jumps count from the unit after the instruction's caches. At unit 10 with one cache, next is
    // 12, so an argument of 5 leads forward to 17 or backward to 7.
    while (next < units && code.data[2 * next] == CACHE) {
      ++next;
    }
    int64_t target = -1;
    if (has_target(kind)) {
      target = jumps_backward(opcode) ? static_cast<int64_t>(next) - argument
                                      : static_cast<int64_t>(next) + argument;
    }
    index_of_unit[unit] = static_cast<int32_t>(shape.instructions.size());
    // The target stays -1 for now, because a forward jump's destination has no index yet;
    // target_unit keeps the unit for the pass below.
    shape.instructions.push_back(Instruction{static_cast<int32_t>(2 * unit), line_of_unit[unit], -1,
                                             kind, opcode == FOR_ITER});
    target_unit.push_back(static_cast<int32_t>(target));
  }
  const std::size_t count = shape.instructions.size();
  shape.is_target.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const int32_t unit = target_unit[i];
    if (unit >= 0 && static_cast<std::size_t>(unit) < units && index_of_unit[unit] >= 0) {
      shape.instructions[i].target = index_of_unit[unit];
      shape.is_target[static_cast<std::size_t>(index_of_unit[unit])] = 1;
    }
  }

  shape.handler.assign(count, -1);
  std::size_t at = 0;
  while (at < exception_table.size) {
    int32_t start = 0;
    int32_t length = 0;
    int32_t target = 0;
    int32_t depth_lasti = 0;
    if (!read_table_varint(exception_table, at, start) ||
        !read_table_varint(exception_table, at, length) ||
        !read_table_varint(exception_table, at, target) ||
        !read_table_varint(exception_table, at, depth_lasti)) {
      return false;
    }
    if (target < 0 || static_cast<std::size_t>(target) >= units || index_of_unit[target] < 0) {
      return false;
    }
    const int32_t handler = index_of_unit[static_cast<std::size_t>(target)];
    shape.is_target[static_cast<std::size_t>(handler)] = 1;
    // Summed in 64 bits, since two values near 2^30 can pass the int32_t limit.
    const int64_t end = static_cast<int64_t>(start) + length;
    for (int64_t unit = start; unit < end && static_cast<std::size_t>(unit) < units; ++unit) {
      const int32_t index = index_of_unit[static_cast<std::size_t>(unit)];
      // Where ranges overlap, the entry that comes first in the table keeps the instruction.
      if (index >= 0 && shape.handler[static_cast<std::size_t>(index)] < 0) {
        shape.handler[static_cast<std::size_t>(index)] = handler;
      }
    }
  }
  return true;
}

}  // namespace tallyra

#endif  // TALLYRA_HAS_MONITORING
