// Bytecode for the tracer's flow tests, made by hand: a small opcode numbering of our own (no
// interpreter's numbers are needed) and an assembler that lays out the code units, the line
// table and the exception table as the interpreter encodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracer/core/code_shape.hpp"

namespace tallyra::testing {

using Bytes = std::vector<uint8_t>;

enum TestOpcode : uint8_t {
  cache = 0,
  nop,
  resume,
  jump_forward,
  jump_backward,
  jump_back_silently,
  branch,
  for_iter,
  send,
  return_value,
  yield_value,
  raise_varargs,
  call,
  extended_arg,
};

inline OpcodeTable test_opcodes() {
  OpcodeTable table{};
  table[resume].kind = FlowKind::resume;
  table[jump_forward].kind = FlowKind::jump;
  table[jump_backward].kind = FlowKind::jump;
  table[jump_back_silently].kind = FlowKind::silent_jump;
  table[branch].kind = FlowKind::branch;
  table[for_iter].kind = FlowKind::branch;
  table[send].kind = FlowKind::send;
  table[return_value].kind = FlowKind::returns;
  table[yield_value].kind = FlowKind::yields;
  table[raise_varargs].kind = FlowKind::raises;
  table[call].kind = FlowKind::inlines_call;
  table[jump_backward].jumps_backward = true;
  table[jump_back_silently].jumps_backward = true;
  table[cache].is_cache = true;
  table[extended_arg].extends_argument = true;
  table[for_iter].loop_head = true;
  return table;
}

// The exception table's varint: big-endian groups of 6 bits, 0x40 on all but the last; `first`
// puts the 0x80 that opens an entry.
inline void put_table_varint(Bytes& out, uint32_t value, bool first = false) {
  int shift = 0;
  while (shift + 6 < 32 && (value >> (shift + 6)) != 0) {
    shift += 6;
  }
  for (; shift >= 0; shift -= 6) {
    uint8_t byte = (value >> shift) & 63;
    byte |= shift > 0 ? 0x40 : 0;
    byte |= first ? 0x80 : 0;
    first = false;
    out.push_back(byte);
  }
}

// The line table's signed varint: little-endian groups of 6 bits, the sign in the lowest bit.
inline void put_line_delta(Bytes& out, int32_t delta) {
  uint32_t value =
      delta < 0 ? (static_cast<uint32_t>(-delta) << 1) | 1 : static_cast<uint32_t>(delta) << 1;
  while (value >= 64) {
    out.push_back(static_cast<uint8_t>(0x40 | (value & 63)));
    value >>= 6;
  }
  out.push_back(static_cast<uint8_t>(value));
}

struct Assembled {
  Bytes code, lines, exceptions;
};

// Instructions one after another, each with its line and caches; jumps name the instruction
// they go to, handlers the instructions they cover. Arguments stay below 256.
class Program {
 public:
  explicit Program(int32_t first_line) : first_line_(first_line) {}

  int32_t add(uint8_t opcode, int32_t line, int caches = 0) {
    return jump(opcode, line, -1, caches);
  }
  int32_t jump(uint8_t opcode, int32_t line, int32_t to, int caches = 0) {
    ops_.push_back(Op{opcode, line, caches, to});
    return static_cast<int32_t>(ops_.size()) - 1;
  }
  // Instructions first..last (inclusive) go to `handler` on an exception.
  void cover(int32_t first, int32_t last, int32_t handler) {
    handlers_.push_back(Handler{first, last, handler});
  }

  int32_t first_line() const { return first_line_; }
  // The byte offset of instruction `index`, as the events name it.
  int32_t offset(int32_t index) const { return 2 * unit(index); }

  Assembled assemble() const {
    const OpcodeTable opcodes = test_opcodes();
    Assembled out;
    int32_t line = first_line_;
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      const Op& op = ops_[i];
      uint32_t argument = 0;
      if (op.to >= 0) {
        const int32_t next = unit(static_cast<int32_t>(i) + 1);
        argument = static_cast<uint32_t>(opcodes[op.opcode].jumps_backward ? next - unit(op.to)
                                                                           : unit(op.to) - next);
      }
      out.code.push_back(op.opcode);
      out.code.push_back(static_cast<uint8_t>(argument));
      for (int k = 0; k < op.caches; ++k) {
        out.code.insert(out.code.end(), {cache, 0});
      }
      const auto length = static_cast<uint8_t>(op.caches);  // units - 1
      if (op.line < 0) {
        out.lines.push_back(static_cast<uint8_t>(0x80 | (15 << 3) | length));
      } else {
        out.lines.push_back(static_cast<uint8_t>(0x80 | (13 << 3) | length));
        put_line_delta(out.lines, op.line - line);
        line = op.line;
      }
    }
    for (const Handler& handler : handlers_) {
      put_table_varint(out.exceptions, static_cast<uint32_t>(unit(handler.first)), true);
      put_table_varint(out.exceptions,
                       static_cast<uint32_t>(unit(handler.last + 1) - unit(handler.first)));
      put_table_varint(out.exceptions, static_cast<uint32_t>(unit(handler.handler)));
      put_table_varint(out.exceptions, 0);
    }
    return out;
  }

 private:
  struct Op {
    uint8_t opcode;
    int32_t line;
    int caches;
    int32_t to;
  };
  struct Handler {
    int32_t first, last, handler;
  };

  int32_t unit(int32_t index) const {
    int32_t at = 0;
    for (int32_t i = 0; i < index && i < static_cast<int32_t>(ops_.size()); ++i) {
      at += 1 + ops_[static_cast<std::size_t>(i)].caches;
    }
    return at;
  }

  int32_t first_line_;
  std::vector<Op> ops_;
  std::vector<Handler> handlers_;
};

inline ByteSpan span(const Bytes& bytes) { return ByteSpan{bytes.data(), bytes.size()}; }

// Names a parametrized test by its case's `name`.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace tallyra::testing
