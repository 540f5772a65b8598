// dec_cbf and dec_cbf32: byte-offset streams to int64 / int32 arrays.
#include <Python.h>

#include <type_traits>
#include <utility>

#include "ext/quenta/byte_offset_decode.hpp"
#include "ext/quenta/py_decoder_input.hpp"
#include "ext/quenta/py_names.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/gil.hpp"

namespace quenta {

namespace {

// One byte-offset decoder as a Python function.
// The element type of its output is the one its core writes.
template <typename ValueType>
struct Decoder : pyglue::Function {
  using Value = ValueType;
  std::int32_t (*decode)(const std::uint8_t*, std::int32_t, Value*, std::int32_t, lumora::Kernel);
};
constexpr Decoder<std::int64_t> kDecCbf{{"dec_cbf", "lumora.ext.quenta.dec_cbf", __LINE__},
                                        decode_byte_offset_64};
constexpr Decoder<std::int32_t> kDecCbf32{{"dec_cbf32", "lumora.ext.quenta.dec_cbf32", __LINE__},
                                          decode_byte_offset_32};

// Everything the call holds lives in this scope, so it is released before the traceback entry.
template <const auto& decoder>
PyObject* decode_call(const pyglue::CallArguments& call) {
  using Value = typename std::remove_reference_t<decltype(decoder)>::Value;
  const std::optional<DecoderInput> input = resolve_decoder_input(decoder.name, call);
  if (!input) return nullptr;
  pyglue::Array<Value> output;
  pyglue::Ref array = new_output_array(names().empty.get(), "numpy.empty()", input->count, output);
  if (!array) return nullptr;
  const lumora::Kernel kernel = lumora::process_kernel();
  std::int32_t decoded;
  {
    pyglue::ReleasedGil unlocked;
    decoded = decoder.decode(input->stream, input->length, output.data(), input->count, kernel);
  }
  // A shorter stream than `count` values leaves the tail unwritten: it is given back, so no
  // memory the call did not write reaches the caller.
  output.release();
  return pyglue::shrink_to_first(std::move(array), decoded).release();
}

}  // namespace

PyMethodDef dec_cbf_definition = pyglue::keyword_function<kDecCbf, decode_call<kDecCbf>>(
    "dec_cbf(stream, size=None)\n--\n\n"
    "dec_cbf(stream, size=None)\n"
    "Decode a byte-offset compressed stream into a 1-D int64 array.\n\n" QUENTA_DECODER_PARAMETERS
    ":return: int64 array of the decoded values");

PyMethodDef dec_cbf32_definition = pyglue::keyword_function<kDecCbf32, decode_call<kDecCbf32>>(
    "dec_cbf32(stream, size=None)\n--\n\n"
    "dec_cbf32(stream, size=None)\n"
    "Decode a byte-offset compressed stream into a 1-D int32 array, wrapping in 32 "
    "bits.\n\n" QUENTA_DECODER_PARAMETERS ":return: int32 array of the decoded values");

}  // namespace quenta
