// dec_TY5: TY5 streams to int32 arrays, printing each exception form it met.
#include <Python.h>

#include <new>
#include <vector>

#include "ext/quenta/py_decoder_input.hpp"
#include "ext/quenta/py_names.hpp"
#include "ext/quenta/ty5_decode.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/gil.hpp"

namespace quenta {

namespace {

constexpr pyglue::Function kDecTy5{"dec_TY5", "lumora.ext.quenta.dec_TY5", __LINE__};

// Keeps the exception forms in stream order while the loop runs without the interpreter lock;
// they are printed once it is taken back.
class CollectingSink final : public Ty5ExceptionSink {
 public:
  bool report(const Ty5Exception& exception) override {
    try {
      seen_.push_back(exception);
      return true;
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      return false;
    }
  }
  bool out_of_memory() const noexcept { return out_of_memory_; }

  // Prints (lo, hi, lo OR hi) for each form through the builtin print; an exception from it
  // stops there, and the call fails as if decoding had stopped at that form.
  bool print_all() const {
    for (const Ty5Exception& exception : seen_) {
      const pyglue::Ref line = pyglue::Ref::steal(
          Py_BuildValue("(iii)", exception.lo, exception.hi, exception.difference));
      if (!line) return false;
      const pyglue::Ref printed =
          pyglue::Ref::steal(PyObject_CallOneArg(names().print.get(), line.get()));
      if (!printed) return false;
    }
    return true;
  }

 private:
  std::vector<Ty5Exception> seen_;
  bool out_of_memory_ = false;
};

// Everything the call holds lives in this scope, so it is released before the traceback entry.
// The stream is an immutable `bytes` and the output the call's own array, so the loop runs
// without the interpreter lock; nothing between the loop and the prints can observe the order.
PyObject* decode_call(const pyglue::CallArguments& call) {
  const std::optional<DecoderInput> input = resolve_decoder_input(kDecTy5.name, call);
  if (!input) return nullptr;
  pyglue::Array<std::int32_t> output;
  const pyglue::Ref array =
      new_output_array(names().zeros.get(), "numpy.zeros()", input->count, output);
  if (!array) return nullptr;
  CollectingSink sink;
  const lumora::Kernel kernel = lumora::process_kernel();
  std::int32_t decoded;
  {
    pyglue::ReleasedGil unlocked;
    decoded = decode_ty5(input->stream, input->length, output.data(), input->count, sink, kernel);
  }
  if (sink.out_of_memory()) return PyErr_NoMemory();
  if (decoded < 0 || !sink.print_all()) return nullptr;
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
