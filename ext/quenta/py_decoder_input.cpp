/*
 * Turns the arguments of a Python call into a plain view of the stream plus the number of values
 * wanted, and makes the numpy array that takes the decoded values. Both functions report failure
 * by an empty result.
 */
#include "ext/quenta/py_decoder_input.hpp"

#include <climits>

#include "ext/quenta/py_names.hpp"
#include "pyglue/args.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/module.hpp"

namespace quenta {

std::optional<DecoderInput> resolve_decoder_input(const char* function_name,
                                                  const pyglue::CallArguments& call) {
  const Names& n = names();
  const auto given =
      pyglue::parse_arguments(function_name, call, {n.stream.get(), n.size.get()}, 1);
  if (!given) return std::nullopt;
  const auto [stream, size] = *given;
  if (!pyglue::check_argument_type(stream, &PyBytes_Type, false, "stream")) return std::nullopt;
  // PyBytes_GET_SIZE does no type check of its own, so the check above has to come first.
  const Py_ssize_t length = PyBytes_GET_SIZE(stream);
  if (length > INT32_MAX) {  // counters are signed 32-bit
    PyErr_Format(PyExc_OverflowError, "stream of %zd bytes is longer than 2147483647 bytes",
                 length);
    return std::nullopt;
  }
  DecoderInput input;
  input.held = pyglue::Ref::borrow(stream);
  input.stream = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(stream));
  input.length = static_cast<std::int32_t>(length);
  input.count = input.length;
  // None keeps the default of one value per stream byte. A given size replaces it without being
  // compared with the length, so count may exceed the bytes available.
  if (size != Py_None) {
    const std::optional<std::int32_t> count = pyglue::to_c_long(size);
    if (!count) return std::nullopt;
    input.count = *count;
  }
  return input;
}

pyglue::Ref call_array_factory(PyObject* factory_name, std::int32_t count, PyObject* dtype_name) {
  const pyglue::Ref numpy = pyglue::module_global(names().numpy.get());
  // A failed numpy lookup passes null along, so the single test below covers both failures.
  const pyglue::Ref count_object = pyglue::Ref::steal(numpy ? PyLong_FromLong(count) : nullptr);
  if (!count_object) return pyglue::Ref();
  return pyglue::call_with_dtype(numpy.get(), factory_name, count_object.get(), dtype_name);
}

}  // namespace quenta
