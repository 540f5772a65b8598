/*
 * Fills typed array and view holders from Python objects through the buffer protocol. Both acquire
 * methods first drop whatever the holder had, settle `None` without requesting a buffer, then
 * request one with flags that suit the declared access and layout, and compare it with the
 * declared dimensions and item size. An array must also be an instance of the given type, while a
 * view accepts other exporters and looks at suboffsets too. A mismatch found after the request
 * releases the buffer again.
 */
#include "frame/buffers.hpp"

namespace frame {

namespace {

int check_dimensions(const Py_buffer& view, int ndim) {
  if (view.ndim == ndim) return 0;
  PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", ndim,
               view.ndim);
  return -1;
}

}  // namespace

int TypedArray::acquire(PyObject* obj, PyTypeObject* array_type, const ElementType& type, int ndim,
                        bool writable) {
  release();
  // Null and `None` both leave the holder empty with no exception set, so callers must test
  // empty() before reading data.
  if (obj == nullptr || obj == Py_None) return 0;
  if (!PyObject_TypeCheck(obj, array_type)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name,
                 array_type->tp_name);
    return -1;
  }
  int flags = PyBUF_STRIDES | PyBUF_FORMAT;
  if (writable) flags |= PyBUF_WRITABLE;
  if (request(obj, flags) < 0) return -1;
  const bool ok = [&] {
    if (check_dimensions(view_, ndim) < 0) return false;
    if (check_element_format(view_.format, type) < 0) return false;
    // Guards the width at which data<T>() steps through memory: 8-byte items are refused for
    // kInt32, whose size is 4.
    if (static_cast<std::size_t>(view_.itemsize) != type.size) {
      PyErr_Format(PyExc_ValueError,
                   "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
                   view_.itemsize, view_.itemsize > 1 ? "s" : "", type.name,
                   static_cast<Py_ssize_t>(type.size), type.size > 1 ? "s" : "");
      return false;
    }
    return true;
  }();
  if (!ok) release();
  return ok ? 0 : -1;
}

int TypedView::acquire(PyObject* obj, const ElementType& type, int ndim, Layout layout,
                       Access access) {
  release();
  // Rewritten on each call, so a view reused after `None` stops reporting is_none().
  holds_none_ = obj == Py_None;
  if (holds_none_) return 0;
  const int shape_flags = layout == Layout::strided ? PyBUF_STRIDES : PyBUF_C_CONTIGUOUS;
  const int access_flags = access == Access::writable ? PyBUF_WRITABLE : 0;
  if (request(obj, shape_flags | PyBUF_FORMAT | access_flags) < 0) return -1;
  const bool ok = [&] {
    if (check_dimensions(view_, ndim) < 0) return false;
    if (check_element_format(view_.format, type) < 0) return false;
    if (static_cast<std::size_t>(view_.itemsize) != type.size) {
      PyErr_Format(PyExc_ValueError,
                   "Item size of buffer (%zu byte%s) does not match size of '%s' (%zu byte%s)",
                   static_cast<std::size_t>(view_.itemsize), view_.itemsize > 1 ? "s" : "",
                   type.name, type.size, type.size > 1 ? "s" : "");
      return false;
    }
    for (int dim = 0; dim < view_.ndim; ++dim) {
      if (layout == Layout::contiguous && view_.shape[dim] > 1 &&
          view_.strides[dim] != view_.itemsize) {
        PyErr_SetString(PyExc_ValueError,
                        "Buffer and memoryview are not contiguous in the same dimension.");
        return false;
      }
      // A suboffset of zero or more means a pointer must be followed in that dimension, which
      // plain stride arithmetic would miss; a negative one means no indirection.
      if (view_.suboffsets && view_.suboffsets[dim] >= 0) {
        PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.",
                     dim);
        return false;
      }
    }
    return true;
  }();
  if (!ok) release();
  return ok ? 0 : -1;
}

}  // namespace frame
