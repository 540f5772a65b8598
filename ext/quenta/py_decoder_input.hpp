// What the byte-offset and TY5 decoders share: their (stream, size) arguments and the output
// array they fill, made through the module's numpy.
#pragma once
#include <Python.h>

#include <cstdint>
#include <optional>

#include "ext/quenta/py_names.hpp"
#include "pyglue/args.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"

// The lines that the decoders' docstrings share.
#define QUENTA_DECODER_PARAMETERS                           \
  ":param stream: the compressed bytes (exactly `bytes`)\n" \
  ":param size: the number of values wanted; by default one per stream byte at most\n"

namespace quenta {

// The stream is an exact `bytes` object, immutable, so its own memory is read in place, also
// while the interpreter lock is released: the reference held here keeps it alive.
struct DecoderInput {
  pyglue::Ref held;                      // the stream argument
  const std::uint8_t* stream = nullptr;  // its bytes
  std::int32_t length = 0;               // bytes in the stream
  std::int32_t count = 0;                // values wanted: `size`, or one per stream byte
};

// Resolves and checks (stream, size=None) and converts the count; nothing with an exception.
std::optional<DecoderInput> resolve_decoder_input(const char* function_name,
                                                  const pyglue::CallArguments& call);

// numpy.<factory>(count, dtype=numpy.<dtype_name>) through the module's numpy, or null with
// an exception.
pyglue::Ref call_array_factory(PyObject* factory_name, std::int32_t count, PyObject* dtype_name);

// numpy.<factory>(count, dtype=<Value's dtype>), held in `output` as `count` writable
// contiguous elements; `source` names the call in messages ("numpy.empty()"). The new
// array, or null with an exception.
template <typename Value>
pyglue::Ref new_output_array(PyObject* factory_name, const char* source, std::int32_t count,
                             pyglue::Array<Value>& output) {
  pyglue::Ref array = call_array_factory(factory_name, count, dtype_name<Value>());
  // The loops write the array as plain contiguous memory of `count` elements.
  if (!array ||
      !output.acquire(array.get(), pyglue::state().numpy.ndarray, 1,
                      /*writable=*/true) ||
      !output.check_contiguous(source, count)) {
    return pyglue::Ref();
  }
  return array;
}

}  // namespace quenta
