// The interpreter's opcode numbers (3.12 on, where the monitoring API is) in an OpcodeTable.
#include "tracer/monitoring/opcode_table.hpp"

#include <Python.h>
#include <opcode.h>

#if PY_VERSION_HEX >= 0x030C0000

namespace tallyra {
namespace {

// Evaluated by the compiler: an opcode number outside the table would not build.
constexpr OpcodeTable make_interpreter_opcodes() {
  OpcodeTable table{};
  const auto set = [&table](int opcode, FlowKind kind) { table[opcode].kind = kind; };
  set(RESUME, FlowKind::resume);
  set(JUMP_FORWARD, FlowKind::jump);
  set(JUMP_BACKWARD, FlowKind::jump);
  set(JUMP_BACKWARD_NO_INTERRUPT, FlowKind::silent_jump);
  set(POP_JUMP_IF_FALSE, FlowKind::branch);
  set(POP_JUMP_IF_TRUE, FlowKind::branch);
  set(POP_JUMP_IF_NONE, FlowKind::branch);
  set(POP_JUMP_IF_NOT_NONE, FlowKind::branch);
  set(FOR_ITER, FlowKind::branch);
  set(SEND, FlowKind::send);
  set(RETURN_VALUE, FlowKind::returns);
#ifdef RETURN_CONST  // gone in 3.14
  set(RETURN_CONST, FlowKind::returns);
#endif
  set(YIELD_VALUE, FlowKind::yields);
  set(RAISE_VARARGS, FlowKind::raises);
  set(RERAISE, FlowKind::raises);
  set(CALL, FlowKind::inlines_call);
#ifdef CALL_KW  // 3.13 on
  set(CALL_KW, FlowKind::inlines_call);
#endif
  set(CALL_FUNCTION_EX, FlowKind::inlines_call);
  table[JUMP_BACKWARD].jumps_backward = true;
  table[JUMP_BACKWARD_NO_INTERRUPT].jumps_backward = true;
  table[CACHE].is_cache = true;
  table[EXTENDED_ARG].extends_argument = true;
  table[FOR_ITER].loop_head = true;
  return table;
}

constexpr OpcodeTable kInterpreterOpcodes = make_interpreter_opcodes();

}  // namespace

const OpcodeTable& interpreter_opcodes() { return kInterpreterOpcodes; }

}  // namespace tallyra

#endif  // PY_VERSION_HEX >= 0x030C0000
