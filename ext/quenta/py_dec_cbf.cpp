// dec_cbf and dec_cbf32: byte-offset streams to int64 / int32 arrays.
#include <Python.h>

#include "byte_offset_decode.hpp"
#include "py_decoder_input.hpp"
#include "frame/calls.hpp"
#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "py_names.hpp"

namespace quenta {

namespace {

template <typename Value>
struct DecoderTraits;
template <>
struct DecoderTraits<std::int64_t> {
  static constexpr const char* short_name = "dec_cbf";
  static constexpr const char* qualified_name = "lumora.ext.quenta.dec_cbf";
  static constexpr const frame::ElementType& element = frame::kInt64;
  static PyObject* dtype_name() { return names().int64.get(); }
  static std::int32_t decode(const std::uint8_t* s, std::int32_t n, std::int64_t* out, std::int32_t cap) {
    return decode_byte_offset_64(s, n, out, cap);
  }
};
template <>
struct DecoderTraits<std::int32_t> {
  static constexpr const char* short_name = "dec_cbf32";
  static constexpr const char* qualified_name = "lumora.ext.quenta.dec_cbf32";
  static constexpr const frame::ElementType& element = frame::kInt32;
  static PyObject* dtype_name() { return names().int32.get(); }
  static std::int32_t decode(const std::uint8_t* s, std::int32_t n, std::int32_t* out, std::int32_t cap) {
    return decode_byte_offset_32(s, n, out, cap);
  }
};

// Everything the call holds lives in this scope, so it is released before the traceback entry.
template <typename Value>
PyObject* decode_call(PyObject* args, PyObject* kwargs) {
  using Traits = DecoderTraits<Value>;
  const std::optional<DecoderInput> input = resolve_decoder_input(Traits::short_name, args, kwargs);
  if (!input) return nullptr;
  frame::TypedArray output;
  const frame::Ref array = new_output_array(names().empty.get(), "numpy.empty()", input->count,
                                            Traits::dtype_name(), Traits::element, output);
  if (!array) return nullptr;
  std::int32_t decoded;
  {
    frame::ReleasedGil unlocked;
    decoded = Traits::decode(input->stream, input->length, output.data<Value>(), input->count);
  }
  return frame::first_elements(array.get(), decoded).release();
}

template <typename Value>
PyObject* decoder(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* result = decode_call<Value>(args, kwargs);
  return result ? result : frame::fail(DecoderTraits<Value>::qualified_name, __LINE__);
}

}  // namespace

PyMethodDef dec_cbf_definition = {
    "dec_cbf", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder<std::int64_t>)),
    METH_VARARGS | METH_KEYWORDS,
    "dec_cbf(stream, size=None)\n"
    "Decode a byte-offset compressed stream into a 1-D int64 array.\n\n"
    ":param stream: the compressed bytes (exactly `bytes`)\n"
    ":param size: the number of values wanted; by default one per stream byte at most\n"
    ":return: int64 array of the decoded values"};

PyMethodDef dec_cbf32_definition = {
    "dec_cbf32", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder<std::int32_t>)),
    METH_VARARGS | METH_KEYWORDS,
    "dec_cbf32(stream, size=None)\n"
    "Decode a byte-offset compressed stream into a 1-D int32 array, wrapping in 32 bits.\n\n"
    ":param stream: the compressed bytes (exactly `bytes`)\n"
    ":param size: the number of values wanted; by default one per stream byte at most\n"
    ":return: int32 array of the decoded values"};

}  // namespace quenta
