// comp_cbf and comp_cbf32: arrays of integers to byte-offset streams, returned as int8 arrays.
#include <Python.h>

#include <type_traits>
#include <utility>

#include "ext/quenta/byte_offset_encode.hpp"
#include "ext/quenta/byte_offset_format.hpp"
#include "ext/quenta/py_names.hpp"
#include "pyglue/args.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/gil.hpp"
#include "pyglue/ref.hpp"

namespace quenta {

namespace {

// One byte-offset encoder as a Python function. The element type of its input is the one its
// core reads.
template <typename ValueType>
struct Encoder : pyglue::Function {
  using Value = ValueType;
  std::int32_t worst_form;  // bytes of the widest form, as the bound counts them
  std::int32_t (*bound)(std::int32_t);
  std::int32_t (*encode)(const Value*, std::int32_t, std::uint8_t*, lumora::Kernel);
};
constexpr Encoder<std::int64_t> kCompCbf{{"comp_cbf", "lumora.ext.quenta.comp_cbf", __LINE__},
                                         byte_offset::kForm15,
                                         byte_offset_bound_64,
                                         encode_byte_offset_64};
constexpr Encoder<std::int32_t> kCompCbf32{{"comp_cbf32", "lumora.ext.quenta.comp_cbf32", __LINE__},
                                           byte_offset::kForm7,
                                           byte_offset_bound_32,
                                           encode_byte_offset_32};

// Everything the call holds lives in this scope, so it is released before the traceback entry.
template <const auto& encoder>
PyObject* encode_call(PyObject* data) {
  using Value = typename std::remove_reference_t<decltype(encoder)>::Value;
  const Names& n = names();
  if (!pyglue::check_not_none(data, "data")) return nullptr;
  const pyglue::Ref numpy = pyglue::module_global(n.numpy.get());
  if (!numpy) return nullptr;
  // numpy.ascontiguousarray(data.ravel(), dtype=numpy.int64 / int32)
  const pyglue::Ref flat = pyglue::Ref::steal(PyObject_CallMethodNoArgs(data, n.ravel.get()));
  const pyglue::Ref converted =
      flat ? pyglue::call_with_dtype(numpy.get(), n.ascontiguousarray.get(), flat.get(),
                                     dtype_name<Value>())
           : pyglue::Ref();
  // Only read, and loaded byte-wise by the core: a read-only or unaligned array of the right
  // type is encoded where it lies.
  pyglue::View<Value> values;
  if (!converted ||
      !values.acquire(converted.get(), 1, pyglue::TypedView::Layout::contiguous,
                      pyglue::TypedView::Access::read_only) ||
      !values.check_contiguous("numpy.ascontiguousarray()", 0, /*aligned=*/false)) {
    return nullptr;
  }
  const std::optional<std::int32_t> count = pyglue::to_c_long(values.shape(0));
  if (!count) return nullptr;
  // The work buffer holds the worst case; its size must fit the 32-bit stream positions.
  const std::int32_t capacity = encoder.bound(*count);
  if (capacity < 0) {
    PyErr_Format(PyExc_OverflowError,
                 "%d elements need a work buffer of %lld bytes, more than 2147483647",
                 static_cast<int>(*count), static_cast<long long>(*count) * encoder.worst_form);
    return nullptr;
  }
  const pyglue::Ref capacity_object = pyglue::Ref::steal(PyLong_FromLong(capacity));
  pyglue::Ref output =
      capacity_object ? pyglue::call_with_dtype(numpy.get(), n.zeros.get(), capacity_object.get(),
                                                dtype_name<std::int8_t>())
                      : pyglue::Ref();
  pyglue::View<std::int8_t> stream;
  if (!output || !stream.acquire(output.get(), 1, pyglue::TypedView::Layout::contiguous) ||
      !stream.check_contiguous("numpy.zeros()", capacity)) {
    return nullptr;
  }
  // Both buffers stay exported until the call ends, so neither can be resized or freed while
  // the loop reads and writes them without the lock.
  const lumora::Kernel kernel = lumora::process_kernel();
  std::int32_t written;
  {
    pyglue::ReleasedGil unlocked;
    written = encoder.encode(values.data(), *count, stream.bytes(), kernel);
  }
  // numpy.asarray(output), holding only the `written` bytes of the worst-case buffer
  const pyglue::Ref asarray = pyglue::Ref::steal(PyObject_GetAttr(numpy.get(), n.asarray.get()));
  pyglue::Ref whole =
      pyglue::Ref::steal(asarray ? PyObject_CallOneArg(asarray.get(), output.get()) : nullptr);
  if (!whole) return nullptr;
  stream.release();
  output.reset();
  return pyglue::shrink_to_first(std::move(whole), written).release();
}

}  // namespace

PyMethodDef comp_cbf_definition = pyglue::one_argument_function<kCompCbf, encode_call<kCompCbf>>(
    "comp_cbf(data, /)\n--\n\n"
    "comp_cbf(data)\n"
    "Encode an array of integers as a byte-offset stream of 64-bit differences.\n\n"
    ":param data: array of any shape; flattened with ravel and converted to int64\n"
    ":return: 1-D int8 array whose raw bytes are the stream (dec_cbf reads it back)");

PyMethodDef comp_cbf32_definition =
    pyglue::one_argument_function<kCompCbf32, encode_call<kCompCbf32>>(
        "comp_cbf32(data, /)\n--\n\n"
        "comp_cbf32(data)\n"
        "Encode an array of integers as a byte-offset stream of 32-bit differences, wrapping in 32 "
        "bits.\n\n"
        ":param data: array of any shape; flattened with ravel and converted to int32\n"
        ":return: 1-D int8 array whose raw bytes are the stream (dec_cbf32 reads it back)");

}  // namespace quenta
