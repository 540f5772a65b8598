// compress_pck: a 2-D array to the bytes of a version-1 pack image, through a temporary file
// that the packer appends to.
#include <Python.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "ext/zarvex/pck_encode.hpp"
#include "ext/zarvex/py_names.hpp"
#include "ext/zarvex/py_native_path.hpp"
#include "ext/zarvex/py_tempfile.hpp"
#include "pyglue/args.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/gil.hpp"
#include "pyglue/saved_exception.hpp"

namespace zarvex {

namespace {

constexpr pyglue::Function kCompressPck{"compress_pck", "lumora.ext.zarvex.compress_pck", __LINE__};

// shape[index] of the input, as a 32-bit count.
std::optional<std::int32_t> shape_entry(PyObject* shape, PyObject* index) {
  const pyglue::Ref entry = pyglue::Ref::steal(PyObject_GetItem(shape, index));
  return entry ? pyglue::to_c_long(entry.get()) : std::nullopt;
}

// numpy.ascontiguousarray(inputArray.astype(numpy.uint16).ravel(), dtype=numpy.uint16)
pyglue::Ref pixels_of(PyObject* input) {
  const Names& n = names();
  const pyglue::Ref numpy = pyglue::module_global(n.numpy.get());
  const pyglue::Ref uint16 =
      pyglue::Ref::steal(numpy ? PyObject_GetAttr(numpy.get(), n.uint16.get()) : nullptr);
  const pyglue::Ref converted = pyglue::Ref::steal(
      uint16 ? PyObject_CallMethodOneArg(input, n.astype.get(), uint16.get()) : nullptr);
  const pyglue::Ref flat = pyglue::Ref::steal(
      converted ? PyObject_CallMethodNoArgs(converted.get(), n.ravel.get()) : nullptr);
  return flat ? pyglue::call_with_dtype(numpy.get(), n.ascontiguousarray.get(), flat.get(),
                                        n.uint16.get())
              : pyglue::Ref();
}

// with open(fname, "rb") as f: f.seek(0); output = f.read()
pyglue::Ref read_back(PyObject* path) {
  const Names& n = names();
  const pyglue::Ref file = pyglue::Ref::steal(
      PyObject_CallFunctionObjArgs(n.open.get(), path, n.read_binary.get(), nullptr));
  if (!file) return pyglue::Ref();
  const pyglue::Ref sought =
      pyglue::Ref::steal(PyObject_CallMethodOneArg(file.get(), n.seek.get(), n.zero.get()));
  pyglue::Ref output =
      pyglue::Ref::steal(sought ? PyObject_CallMethodNoArgs(file.get(), n.read.get()) : nullptr);
  if (!output) {
    // Leaving the with-block closes the file also when reading failed; the reading error is
    // the one reported.
    const pyglue::SavedException pending;
    const pyglue::Ref closed =
        pyglue::Ref::steal(PyObject_CallMethodNoArgs(file.get(), n.close.get()));
    return pyglue::Ref();
  }
  const pyglue::Ref closed =
      pyglue::Ref::steal(PyObject_CallMethodNoArgs(file.get(), n.close.get()));
  return closed ? std::move(output) : pyglue::Ref();
}

// An OSError built from the error number the packer read right after its failing call (never
// the interpreter's errno, which later calls may have changed): the subclass the number
// selects, as OSError(number, message[, filename]) gives it.
void raise_os_error(int error_number, PyObject* message, PyObject* filename) {
  pyglue::Ref error =
      pyglue::Ref::steal(message ? PyObject_CallFunction(PyExc_OSError, filename ? "iOO" : "iO",
                                                         error_number, message, filename)
                                 : nullptr);
  if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

void raise_pack_failure(const PckPackResult& packed, PyObject* path) {
  const int error_number = packed.error_number != 0 ? packed.error_number : EIO;
  switch (packed.status) {
    case PckPackStatus::out_of_memory: PyErr_NoMemory(); return;
    case PckPackStatus::cannot_open: {
      pyglue::Ref message = pyglue::Ref::steal(
          PyUnicode_FromFormat("The file %S cannot be created!\n   ...giving up...\n", path));
      raise_os_error(error_number, message.get(), nullptr);
      return;
    }
    case PckPackStatus::not_the_file:
      // The path was replaced since the temporary file was made: nothing was written to it,
      // and it is not the call's to remove.
      PyErr_Format(PyExc_OSError,
                   "%R is not the regular file that the temporary descriptor refers to; it is "
                   "left in place",
                   path);
      return;
    case PckPackStatus::write_failed:
    case PckPackStatus::ok: {
      pyglue::Ref message = pyglue::Ref::steal(
          PyUnicode_DecodeLocale(std::strerror(error_number), "surrogateescape"));
      raise_os_error(error_number, message.get(), path);
      return;
    }
  }
}

// Everything the call holds lives in this scope, so it is released before the traceback entry.
PyObject* compress_call(PyObject* input) {
  const Names& n = names();
  if (!pyglue::check_not_none(input, "inputArray")) return nullptr;
  if (n.debug.get() == Py_True) {
    const pyglue::Ref ndim = pyglue::Ref::steal(PyObject_GetAttr(input, n.ndim.get()));
    const int two_dimensional =
        ndim ? PyObject_RichCompareBool(ndim.get(), n.two.get(), Py_EQ) : -1;
    if (two_dimensional == 0) PyErr_SetString(PyExc_AssertionError, "shape is 2D");
    if (two_dimensional != 1) return nullptr;
  }
  const pyglue::Ref shape = pyglue::Ref::steal(PyObject_GetAttr(input, n.shape.get()));
  // shape is (dim2, dim1): rows, then pixels per row, as uncompress_pck makes the image.
  const std::optional<std::int32_t> dim2 =
      shape ? shape_entry(shape.get(), n.zero.get()) : std::nullopt;
  const std::optional<std::int32_t> dim1 =
      dim2 ? shape_entry(shape.get(), n.one.get()) : std::nullopt;
  if (!dim1) return nullptr;
  // A shape of two negative entries would otherwise give a positive pixel count.
  if (*dim2 < 0 || *dim1 < 0) {
    PyErr_SetString(PyExc_ValueError, "negative dimensions are not allowed");
    return nullptr;
  }
  const std::int64_t pixel_count = std::int64_t{*dim2} * *dim1;
  if (pixel_count > INT32_MAX) {
    PyErr_Format(PyExc_OverflowError,
                 "an image of %d x %d pixels cannot be packed: its pixel count must fit in a "
                 "signed 32-bit integer",
                 *dim2, *dim1);
    return nullptr;
  }
  // The packer reads dim1 * dim2 contiguous pixels.
  const pyglue::Ref data = pixels_of(input);
  pyglue::View<std::uint16_t> pixels;
  if (!data || !pixels.acquire(data.get(), 1, pyglue::TypedView::Layout::strided) ||
      !pixels.check_contiguous("numpy.ascontiguousarray()", static_cast<Py_ssize_t>(pixel_count))) {
    return nullptr;
  }

  TemporaryFile temporary;
  NativePath path;
  PckExpectedFile expected;
  if (!temporary.create() || !path.assign(temporary.path()) || !temporary.expected_file(expected))
    return nullptr;
  PckPackResult packed;
  {
    pyglue::ReleasedGil unlocked;
    packed = pck_pack_to_file(pixels.data(), *dim1, *dim2, path.get(), expected);
  }
  if (packed.status != PckPackStatus::ok) {
    raise_pack_failure(packed, temporary.path());
    return nullptr;
  }
  pyglue::Ref output = read_back(temporary.path());
  if (!output) return nullptr;
  // Something else than the file the packer wrote (a device, a file cut short meanwhile).
  const Py_ssize_t length = PyBytes_Check(output.get()) ? PyBytes_GET_SIZE(output.get()) : -1;
  if (length < 0 || static_cast<std::uint64_t>(length) < packed.bytes_written) {
    const pyglue::Ref message = pyglue::Ref::steal(PyUnicode_FromFormat(
        "read back %zd bytes of the %llu written", length < 0 ? Py_ssize_t{0} : length,
        static_cast<unsigned long long>(packed.bytes_written)));
    raise_os_error(EIO, message.get(), temporary.path());
    return nullptr;
  }
  if (!temporary.close_and_remove()) return nullptr;
  return output.release();
}

}  // namespace

PyMethodDef compress_pck_definition = pyglue::one_argument_function<kCompressPck, compress_call>(
    "compress_pck(inputArray, /)\n--\n\n"
    "\n"
    "    @param inputArray: numpy array as input\n"
    "    @param filename: file to write data to\n"
    "    ");

}  // namespace zarvex
