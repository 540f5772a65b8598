// compress_pck: a 2-D array to the bytes of a version-1 pack image, through a temporary file
// that the packer appends to.
#include <Python.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "frame/args.hpp"
#include "frame/buffers.hpp"
#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "module_names.hpp"
#include "pck_codec.hpp"
#include "temporary_file.hpp"

namespace zarvex {

namespace {

constexpr const char* kQualifiedName = "lumora.ext.zarvex.compress_pck";

// shape[index] of the input, as a 32-bit count.
bool shape_entry(PyObject* shape, PyObject* index, std::int32_t& value) {
  frame::Ref entry = frame::Ref::steal(PyObject_GetItem(shape, index));
  if (!entry) return false;
  value = frame::to_c_long(entry.get());
  // -1 is both a possible value and the error result, so only a pending exception tells them
  // apart.
  return !(value == -1 && PyErr_Occurred());
}

// numpy.ascontiguousarray(inputArray.astype(numpy.uint16).ravel(), dtype=numpy.uint16)
PyObject* pixels_of(PyObject* input) {
  const Names& n = names();
  // Each step runs only if the one before it succeeded, and null passes down the chain. The first
  // exception therefore survives, and testing keywords at the end covers every earlier step.
  frame::Ref numpy = frame::Ref::steal(module_global(n.numpy.get()));
  frame::Ref uint16 = frame::Ref::steal(numpy ? PyObject_GetAttr(numpy.get(), n.uint16.get()) : nullptr);
  // With numpy's default casting, integer pixels outside 0..65535 wrap: 70000 becomes 4464.
  frame::Ref converted = frame::Ref::steal(uint16 ? PyObject_CallMethodOneArg(input, n.astype.get(), uint16.get()) : nullptr);
  frame::Ref flat = frame::Ref::steal(converted ? PyObject_CallMethodNoArgs(converted.get(), n.ravel.get()) : nullptr);
  frame::Ref function = frame::Ref::steal(flat ? PyObject_GetAttr(numpy.get(), n.ascontiguousarray.get()) : nullptr);
  frame::Ref call_args = frame::Ref::steal(function ? PyTuple_Pack(1, flat.get()) : nullptr);
  frame::Ref keywords = frame::Ref::steal(call_args ? PyDict_New() : nullptr);
  if (!keywords || PyDict_SetItem(keywords.get(), n.dtype.get(), uint16.get()) < 0) return nullptr;
  return PyObject_Call(function.get(), call_args.get(), keywords.get());
}

// with open(name, "rb") as f: f.seek(0); output = f.read()
PyObject* read_back(PyObject* name) {
  const Names& n = names();
  frame::Ref file = frame::Ref::steal(PyObject_CallFunctionObjArgs(builtins().open, name, n.read_binary.get(), nullptr));
  if (!file) return nullptr;
  frame::Ref sought = frame::Ref::steal(PyObject_CallMethodOneArg(file.get(), n.seek.get(), n.zero.get()));
  frame::Ref output = frame::Ref::steal(sought ? PyObject_CallMethodNoArgs(file.get(), n.read.get()) : nullptr);
  // Leaving the with-block closes the file, also when reading failed.
  PyObject *type, *value, *traceback;
  // The close call below must not run with an exception pending, so a failure of seek or read is
  // set aside first. Type is null when there was none.
  PyErr_Fetch(&type, &value, &traceback);
  frame::Ref closed = frame::Ref::steal(PyObject_CallMethodNoArgs(file.get(), n.close.get()));
  // The earlier failure wins: an error from close itself is dropped and the saved one put back.
  if (type) {
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return nullptr;
  }
  // After a good read a failing close still fails the call, with the exception of close left set
  // and the bytes released.
  return closed ? output.release() : nullptr;
}

// An OSError built from the error number of the packer's C library (not the interpreter's,
// which on Windows is another runtime): the subclass the number selects, as
// OSError(number, message[, filename]) gives it.
void raise_os_error(int error_number, PyObject* message, PyObject* filename) {
  frame::Ref error = frame::Ref::steal(
      message ? PyObject_CallFunction(PyExc_OSError, filename ? "iOO" : "iO", error_number, message, filename)
              : nullptr);
  // The type is taken from the instance, because calling OSError may return a subclass such as
  // FileNotFoundError for ENOENT. If the message or the error object could not be made, the
  // exception from that failure stays set instead.
  if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

void raise_pack_failure(const PckPackResult& packed, PyObject* path) {
  // An error number of 0 would describe success, so a failure that carries none is reported as a
  // general I/O error.
  const int error_number = packed.error_number != 0 ? packed.error_number : EIO;
  switch (packed.status) {
    case PckPackStatus::out_of_memory:
      PyErr_NoMemory();
      return;
    case PckPackStatus::cannot_open: {
      frame::Ref message = frame::Ref::steal(
          PyUnicode_FromFormat("The file %S cannot be created!\n   ...giving up...\n", path));
      // The path is already part of the message, so no filename is passed and OSError gets its
      // two-argument form.
      raise_os_error(error_number, message.get(), nullptr);
      return;
    }
    case PckPackStatus::write_failed:
    // The ok status is listed only to make the switch complete; compress_call comes here only when
    // the status is something else.
    case PckPackStatus::ok: {
      frame::Ref message = frame::Ref::steal(PyUnicode_DecodeLocale(std::strerror(error_number), "surrogateescape"));
      raise_os_error(error_number, message.get(), path);
      return;
    }
  }
}

// Everything the call holds lives in this scope, so it is released before the traceback entry.
PyObject* compress_call(PyObject* input, int& line) {
  // Every failure below leaves a Python exception set and stores its own line number in line,
  // which compress_pck hands to frame::fail. A new early return must do both.
  const Names& n = names();
  if (!frame::check_not_none(input, "inputArray")) {
    line = __LINE__;
    return nullptr;
  }
  if (builtins().debug == Py_True) {
    frame::Ref ndim = frame::Ref::steal(PyObject_GetAttr(input, n.ndim.get()));
    // The result is three-way: 1 for two dimensions, 0 for another number, -1 when the lookup or
    // comparison raised. AssertionError is set only for 0, so that an exception already raised is
    // not replaced.
    const int two_dimensional = ndim ? PyObject_RichCompareBool(ndim.get(), n.two.get(), Py_EQ) : -1;
    if (two_dimensional == 0) PyErr_SetString(PyExc_AssertionError, "shape is 2D");
    if (two_dimensional != 1) {
      line = __LINE__;
      return nullptr;
    }
  }
  frame::Ref shape = frame::Ref::steal(PyObject_GetAttr(input, n.shape.get()));
  std::int32_t dim0 = 0, dim1 = 0;
  if (!shape || !shape_entry(shape.get(), n.zero.get(), dim0) || !shape_entry(shape.get(), n.one.get(), dim1)) {
    line = __LINE__;
    return nullptr;
  }
  // A shape of two negative entries would otherwise give a positive pixel count.
  if (dim0 < 0 || dim1 < 0) {
    PyErr_SetString(PyExc_ValueError, "negative dimensions are not allowed");
    line = __LINE__;
    return nullptr;
  }
  // One factor is widened before the multiplication. 70000 x 70000 is 4900000000, which would
  // overflow 32 bits before the range check could see it, while the product of two 32-bit counts
  // always fits in 64.
  const std::int64_t pixel_count = std::int64_t{dim0} * dim1;
  if (pixel_count > INT32_MAX) {
    PyErr_Format(PyExc_OverflowError,
                 "an image of %d x %d pixels cannot be packed: its pixel count must fit in a signed 32-bit integer",
                 dim0, dim1);
    line = __LINE__;
    return nullptr;
  }
  frame::Ref data = frame::Ref::steal(pixels_of(input));
  frame::TypedView pixels;
  // The packer reads dim0 * dim1 contiguous pixels.
  if (!data ||
      !frame::acquire_typed_view(pixels, data.get(), frame::kUInt16, 1,
                                 frame::TypedView::Layout::strided) ||
      !pixels.check_contiguous("numpy.ascontiguousarray()", static_cast<Py_ssize_t>(pixel_count))) {
    line = __LINE__;
    return nullptr;
  }

  TemporaryFile temporary;
  if (!temporary.create()) {
    line = __LINE__;
    return nullptr;
  }
  // The path is converted here because this works on a Python object and needs the interpreter
  // lock, which is given up during packing.
  NativePath path;
  if (!path.assign(temporary.path())) {
    line = __LINE__;
    return nullptr;
  }
  PckPackResult packed;
  {
    // The lock is released only within this block, so it is held again before the status is
    // examined and an exception raised. Meanwhile data and pixels stay in scope and keep the pixel
    // memory alive.
    frame::ReleasedGil unlocked;
    // The column count dim1 goes before the row count dim0, the reverse of the shape's order.
    // Swapping them would keep the pixel count but change the row length.
    packed = pck_pack_to_file(pixels.data<std::uint16_t>(), dim1, dim0, path.get());
  }
  if (packed.status != PckPackStatus::ok) {
    raise_pack_failure(packed, temporary.path());
    line = __LINE__;
    return nullptr;
  }
  frame::Ref output = frame::Ref::steal(read_back(temporary.path()));
  // The bytes are read back before the file is removed. If the removal fails, the finished output
  // is dropped and the call fails.
  if (!output || !temporary.close_and_remove()) {
    line = __LINE__;
    return nullptr;
  }
  return output.release();
}

PyObject* compress_pck(PyObject*, PyObject* input) {
  int line = 0;
  PyObject* result = compress_call(input, line);
  return result ? result : frame::fail(kQualifiedName, line);
}

}  // namespace

// METH_O makes Python pass the single positional argument directly, with no tuple to parse.
PyMethodDef compress_pck_definition = {"compress_pck", compress_pck, METH_O,
                                       "\n"
                                       "    @param inputArray: numpy array as input\n"
                                       "    @param filename: file to write data to\n"
                                       "    "};

}  // namespace zarvex
