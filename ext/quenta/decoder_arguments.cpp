/*
 * Turns a decoder's Python arguments into a checked byte pointer, length and value count, and
 * makes the numpy calls for its output. The count resolved from the arguments sizes the array that
 * new_output_array creates, and first_elements can then cut that array down to the values really
 * decoded. Failures come back as false or null with a Python exception set.
 */
#include "decoder_arguments.hpp"

#include <climits>

#include "frame/args.hpp"
#include "frame/module.hpp"
#include "module_names.hpp"

namespace quenta {

bool resolve_decoder_input(const char* function_name, PyObject* args, PyObject* kwargs,
                           DecoderInput& input, int& line) {
  PyObject* given[2];
  const Names& n = names();
  if (!frame::parse_arguments(function_name, args, kwargs, {n.stream.get(), n.size.get()}, 1, given)) {
    line = __LINE__;
    return false;
  }
  PyObject* stream = given[0];
  // An omitted size is null here; folding it into None sends both cases to the one-value-per-byte
  // branch below.
  PyObject* size = given[1] ? given[1] : Py_None;
  if (!frame::check_argument_type(stream, &PyBytes_Type, false, "stream")) {
    line = __LINE__;
    return false;
  }
  const Py_ssize_t length = PyBytes_GET_SIZE(stream);
  // Must precede the narrowing cast below: 2147483647 bytes pass, while 2147483648 would no longer
  // fit the signed 32-bit length.
  if (length > INT32_MAX) {  // counters are signed 32-bit
    PyErr_Format(PyExc_OverflowError, "stream of %zd bytes is longer than 2147483647 bytes", length);
    line = __LINE__;
    return false;
  }
  input.held = frame::Ref::borrow(stream);
  input.stream = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(stream));
  input.length = static_cast<std::int32_t>(length);
  if (size == Py_None) {
    input.count = input.length;
  } else {
    input.count = frame::to_c_long(size);
    // -1 can also be an ordinary converted value, so only a pending exception marks a failed
    // conversion.
    if (input.count == -1 && PyErr_Occurred()) {
      line = __LINE__;
      return false;
    }
  }
  return true;
}

PyObject* call_with_dtype(PyObject* numpy, PyObject* function_name, PyObject* argument,
                          PyObject* dtype_name) {
  frame::Ref function = frame::Ref::steal(PyObject_GetAttr(numpy, function_name));
  if (!function) return nullptr;
  frame::Ref call_args = frame::Ref::steal(PyTuple_Pack(1, argument));
  // Each step runs only if the one before gave an object, so the single test of `keywords` catches
  // a failure in any of them and the first exception stays set.
  frame::Ref dtype = frame::Ref::steal(call_args ? PyObject_GetAttr(numpy, dtype_name) : nullptr);
  frame::Ref keywords = frame::Ref::steal(dtype ? PyDict_New() : nullptr);
  if (!keywords || PyDict_SetItem(keywords.get(), names().dtype.get(), dtype.get()) < 0) return nullptr;
  return PyObject_Call(function.get(), call_args.get(), keywords.get());
}

PyObject* new_output_array(PyObject* factory_name, const char* source, std::int32_t count,
                           PyObject* dtype_name, const frame::ElementType& element,
                           frame::TypedArray& output) {
  frame::Ref numpy = frame::Ref::steal(module_numpy());
  frame::Ref count_object = frame::Ref::steal(numpy ? PyLong_FromLong(count) : nullptr);
  if (!count_object) return nullptr;
  frame::Ref array = frame::Ref::steal(
      call_with_dtype(numpy.get(), factory_name, count_object.get(), dtype_name));
  if (!array) return nullptr;
  // The loops write the array as plain contiguous memory of `count` elements.
  if (!frame::acquire_typed_array(output, array.get(), frame::state().numpy.ndarray, element, 1,
                                  /*writable=*/true) ||
      !output.check_contiguous(source, count)) {
    return nullptr;
  }
  // Gives the caller the reference; on the earlier returns the Ref drops it instead.
  return array.release();
}

PyObject* first_elements(PyObject* array, std::int32_t count) {
  // Builds array[:count], with null start and step standing for None. A count of 3 on ten elements
  // selects the first three; a negative count would be taken from the end, as in Python.
  frame::Ref stop = frame::Ref::steal(PyLong_FromLong(count));
  frame::Ref slice = frame::Ref::steal(stop ? PySlice_New(nullptr, stop.get(), nullptr) : nullptr);
  if (!slice) return nullptr;
  return PyObject_GetItem(array, slice.get());
}

}  // namespace quenta
