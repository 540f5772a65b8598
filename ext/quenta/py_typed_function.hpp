// The record of a quenta function that works in one integer type: its names, and the element
// type and NumPy dtype of the arrays it makes or reads.
#pragma once
#include "frame/buffers.hpp"
#include "frame/functions.hpp"
#include "py_names.hpp"

namespace quenta {

template <typename ValueType>
struct TypedFunction : frame::Function {
  using Value = ValueType;
  const frame::ElementType& element;
  frame::Name Names::*dtype_name;  // numpy.int64 or numpy.int32
};

}  // namespace quenta
