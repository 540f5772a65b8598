// Decoding co_code (deoptimised: caches are zero units), the line table (the 3.11+ location
// entries) and the exception table (big-endian 6-bit varints).
#include "tracer/core/code_shape.hpp"

#include <algorithm>
#include <limits>

namespace tallyra {
namespace {

bool has_target(FlowKind kind) {
  return kind == FlowKind::jump || kind == FlowKind::silent_jump || kind == FlowKind::branch ||
         kind == FlowKind::send;
}

// Reads the line table's entries; `line_of_unit` gets each code unit's line.
class LineTableReader {
 public:
  explicit LineTableReader(ByteSpan table) : table_(table) {}

  // False for a truncated entry or a line that leaves 32 bits.
  bool read(int32_t first_line, std::vector<int32_t>& line_of_unit) {
    int64_t line = first_line;
    while (at_ < table_.size) {
      const uint8_t head = table_.data[at_++];
      const int code = (head >> 3) & 15;
      const std::size_t length = static_cast<std::size_t>(head & 7) + 1;
      bool has_line = true;
      if (code == 15) {
        has_line = false;
      } else if (code == 14) {
        line += signed_varint();
        varint();  // end line, columns
        varint();
        varint();
      } else if (code == 13) {
        line += signed_varint();
      } else if (code >= 10) {
        line += code - 10;
        at_ += 2;
      } else {
        at_ += 1;
      }
      if (truncated_ || at_ > table_.size || line < std::numeric_limits<int32_t>::min() ||
          line > std::numeric_limits<int32_t>::max()) {
        return false;
      }
      line_of_unit.insert(line_of_unit.end(), length, has_line ? static_cast<int32_t>(line) : -1);
    }
    return true;
  }

 private:
  // Little-endian groups of 6 bits, 0x40 marks that one follows.
  uint32_t varint() {
    uint32_t value = 0;
    unsigned shift = 0;
    uint8_t byte = 0x40;
    while ((byte & 0x40) != 0 && shift < 32) {
      if (at_ >= table_.size) {
        truncated_ = true;
        return 0;
      }
      byte = table_.data[at_++];
      value |= static_cast<uint32_t>(byte & 63) << shift;
      shift += 6;
    }
    return value;
  }
  int64_t signed_varint() {
    const uint32_t value = varint();
    const int64_t magnitude = value >> 1;
    return (value & 1) != 0 ? -magnitude : magnitude;
  }

  ByteSpan table_;
  std::size_t at_ = 0;
  bool truncated_ = false;
};

// The exception table's varints: big-endian groups of 6 bits, 0x40 marks that one follows.
bool read_table_varint(ByteSpan table, std::size_t& at, int32_t& value) {
  if (at >= table.size) {
    return false;
  }
  uint8_t byte = table.data[at++];
  uint32_t result = byte & 63;
  while ((byte & 0x40) != 0) {
    if (at >= table.size || result > (1u << 24)) {
      return false;
    }
    byte = table.data[at++];
    result = (result << 6) | (byte & 63);
  }
  value = static_cast<int32_t>(result);
  return true;
}

// The instruction that starts at code unit `unit`, or -1 if none does (a cache, or beyond).
int32_t instruction_of_unit(const std::vector<int32_t>& index_of_unit, int64_t unit) {
  return unit >= 0 && static_cast<uint64_t>(unit) < index_of_unit.size()
             ? index_of_unit[static_cast<std::size_t>(unit)]
             : -1;
}

}  // namespace

bool decode_code_shape(const OpcodeTable& opcodes, ByteSpan code, ByteSpan line_table,
                       ByteSpan exception_table, int32_t first_line, CodeShape& shape) {
  if (code.size % 2 != 0 || code.size / 2 > static_cast<std::size_t>(INT32_MAX / 2)) {
    return false;
  }
  const std::size_t units = code.size / 2;
  std::vector<int32_t>& line_of_unit = shape.line_of_unit;
  line_of_unit.clear();
  if (!LineTableReader(line_table).read(first_line, line_of_unit)) {
    return false;
  }
  line_of_unit.resize(units, -1);

  shape.instructions.clear();
  std::vector<int32_t>& index_of_unit = shape.index_of_unit;
  index_of_unit.assign(units, -1);
  std::vector<int32_t>& target_unit = shape.target_unit;
  target_unit.clear();
  uint32_t extended = 0;
  for (std::size_t unit = 0; unit < units; ++unit) {
    const OpcodeFacts& facts = opcodes[code.data[2 * unit]];
    if (facts.is_cache) {
      continue;
    }
    const uint32_t argument = (extended << 8) | code.data[2 * unit + 1];
    extended = facts.extends_argument ? argument : 0;
    std::size_t next = unit + 1;
    while (next < units && opcodes[code.data[2 * next]].is_cache) {
      ++next;
    }
    int64_t target = -1;
    if (has_target(facts.kind)) {
      target = facts.jumps_backward ? static_cast<int64_t>(next) - argument
                                    : static_cast<int64_t>(next) + argument;
      if (target < 0 || static_cast<uint64_t>(target) >= units) {
        return false;
      }
    }
    index_of_unit[unit] = static_cast<int32_t>(shape.instructions.size());
    shape.instructions.push_back(Instruction{static_cast<int32_t>(2 * unit), line_of_unit[unit], -1,
                                             facts.kind, facts.loop_head});
    target_unit.push_back(static_cast<int32_t>(target));
  }
  const std::size_t count = shape.instructions.size();
  shape.is_target.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (target_unit[i] < 0) {
      continue;
    }
    const int32_t target = instruction_of_unit(index_of_unit, target_unit[i]);
    if (target < 0) {
      return false;
    }
    shape.instructions[i].target = target;
    shape.is_target[static_cast<std::size_t>(target)] = 1;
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
    const int32_t handler = instruction_of_unit(index_of_unit, target);
    if (handler < 0) {
      return false;
    }
    shape.is_target[static_cast<std::size_t>(handler)] = 1;
    const int64_t end = std::min(static_cast<int64_t>(start) + length, static_cast<int64_t>(units));
    for (int64_t unit = start; unit < end; ++unit) {
      const int32_t index = index_of_unit[static_cast<std::size_t>(unit)];
      if (index >= 0 && shape.handler[static_cast<std::size_t>(index)] < 0) {
        shape.handler[static_cast<std::size_t>(index)] = handler;
      }
    }
  }
  return true;
}

}  // namespace tallyra
