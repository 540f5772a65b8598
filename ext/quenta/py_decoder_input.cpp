#include "py_decoder_input.hpp"

#include <climits>

#include "frame/args.hpp"
#include "frame/calls.hpp"
#include "frame/module.hpp"
#include "py_names.hpp"

namespace quenta {

std::optional<DecoderInput> resolve_decoder_input(const char* function_name,
                                                  const frame::CallArguments& call) {
  const Names& n = names();
  const auto given = frame::parse_arguments(function_name, call, {n.stream.get(), n.size.get()}, 1);
  if (!given) return std::nullopt;
  const auto [stream, size] = *given;
  if (!frame::check_argument_type(stream, &PyBytes_Type, false, "stream")) return std::nullopt;
  const Py_ssize_t length = PyBytes_GET_SIZE(stream);
  if (length > INT32_MAX) {  // counters are signed 32-bit
    PyErr_Format(PyExc_OverflowError, "stream of %zd bytes is longer than 2147483647 bytes",
                 length);
    return std::nullopt;
  }
  DecoderInput input;
  input.held = frame::Ref::borrow(stream);
  input.stream = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(stream));
  input.length = static_cast<std::int32_t>(length);
  input.count = input.length;
  if (size != Py_None) {
    const std::optional<std::int32_t> count = frame::to_c_long(size);
    if (!count) return std::nullopt;
    input.count = *count;
  }
  return input;
}

frame::Ref call_array_factory(PyObject* factory_name, std::int32_t count, PyObject* dtype_name) {
  const frame::Ref numpy = frame::module_global(names().numpy.get());
  const frame::Ref count_object = frame::Ref::steal(numpy ? PyLong_FromLong(count) : nullptr);
  if (!count_object) return frame::Ref();
  return frame::call_with_dtype(numpy.get(), factory_name, count_object.get(), dtype_name);
}

}  // namespace quenta
