// What the byte-offset and TY5 decoders share: their (stream, size) arguments and the output
// array made through the module's numpy.
#pragma once
#include <Python.h>

#include <cstdint>

#include "frame/buffers.hpp"
#include "frame/ref.hpp"

namespace quenta {

// The stream is an exact `bytes` object, immutable, so its own memory is read in place, also
// while the interpreter lock is released: the reference held here keeps it alive.
struct DecoderInput {
  frame::Ref held;                       // the stream argument
  const std::uint8_t* stream = nullptr;  // its bytes
  std::int32_t length = 0;               // bytes in the stream
  std::int32_t count = 0;                // values wanted: `size`, or one per stream byte
};

// Resolves and checks (stream, size=None) and converts the count.
// False with an exception set; `line` tells where it failed.
bool resolve_decoder_input(const char* function_name, PyObject* args, PyObject* kwargs,
                           DecoderInput& input, int& line);

// numpy.<function>(argument, dtype=numpy.<dtype_name>); a new reference or null.
PyObject* call_with_dtype(PyObject* numpy, PyObject* function_name, PyObject* argument,
                          PyObject* dtype_name);

// numpy.<factory>(count, dtype=numpy.<dtype_name>), acquired as a writable 1-D typed array.
// The new array, or null with an exception set.
// `source` names the call in messages ("numpy.empty()").
PyObject* new_output_array(PyObject* factory_name, const char* source, std::int32_t count,
                           PyObject* dtype_name, const frame::ElementType& element,
                           frame::TypedArray& output);

// The first `count` elements of `array` as a view (numpy slicing).
PyObject* first_elements(PyObject* array, std::int32_t count);

}  // namespace quenta
