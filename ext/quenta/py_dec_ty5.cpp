// dec_TY5: TY5 streams to int32 arrays, printing each exception form it meets.
#include <Python.h>

#include "py_decoder_input.hpp"
#include "py_names.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/functions.hpp"
#include "ty5_decode.hpp"

namespace quenta {

namespace {

constexpr pyglue::Function kDecTy5{"dec_TY5", "lumora.ext.quenta.dec_TY5", __LINE__};

// Prints (lo, hi, lo OR hi) through the builtin print; an exception from it stops decoding.
class PrintingSink final : public Ty5ExceptionSink {
 public:
  bool report(const Ty5Exception& exception) override {
    pyglue::Ref line = pyglue::Ref::steal(
        Py_BuildValue("(iii)", exception.lo, exception.hi, exception.difference));
    if (!line) return false;
    pyglue::Ref printed = pyglue::Ref::steal(PyObject_CallOneArg(names().print.get(), line.get()));
    return static_cast<bool>(printed);
  }
};

// Everything the call holds lives in this scope, so it is released before the traceback entry.
// The interpreter lock stays held throughout: the loop calls print.
PyObject* decode_call(const pyglue::CallArguments& call) {
  const std::optional<DecoderInput> input = resolve_decoder_input(kDecTy5.name, call);
  if (!input) return nullptr;
  pyglue::Array<std::int32_t> output;
  const pyglue::Ref array =
      new_output_array(names().zeros.get(), "numpy.zeros()", input->count, output);
  if (!array) return nullptr;
  PrintingSink sink;
  const std::int32_t decoded =
      decode_ty5(input->stream, input->length, output.data(), input->count, sink);
  if (decoded < 0) return nullptr;
  return pyglue::first_elements(array.get(), decoded).release();
}

}  // namespace

PyMethodDef dec_ty5_definition = pyglue::keyword_function<kDecTy5, decode_call>(
    "dec_TY5(stream, size=None)\n--\n\n"
    "dec_TY5(stream, size=None)\n"
    "Decode a TY5 compressed stream into a 1-D int32 array, wrapping in 32 bits.\n"
    "Each exception form prints its (lo, hi, lo | hi) tuple.\n\n" QUENTA_DECODER_PARAMETERS
    ":return: int32 array of the decoded values");

}  // namespace quenta
