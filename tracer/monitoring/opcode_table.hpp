// The running interpreter's opcode numbers, as the facts that decoding a code object's shape
// needs (tracer/core/code_shape.hpp). The one place where they meet the interpreter's header.
#pragma once

#include "tracer/core/code_shape.hpp"

namespace tallyra {

// A constant the compiler filled: no cost per call and nothing to set up, for any thread.
const OpcodeTable& interpreter_opcodes();

}  // namespace tallyra
