/*
 * Obtains buffers from Python objects and accepts them only when they match a declared element
 * type, dimension count and layout. Both acquire methods release what they held, settle None
 * without requesting a buffer, call request, and pass the outcome of the checks to keep_if. Every
 * check that fails sets the exception itself.
 */
#include "pyglue/buffers.hpp"

#include <cstdint>

namespace pyglue {

namespace {

bool check_dimensions(const Py_buffer& view, int ndim) {
  if (view.ndim == ndim) return true;
  PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)",
               ndim, view.ndim);
  return false;
}

// The checks of the declaration that arrays and views share: dimensions, element format and
// item size. (The two item-size texts, "%zd" and "%zu", print alike.)
bool check_declaration(const Py_buffer& view, const ElementType& type, int ndim) {
  // Short-circuiting stops at the first failed check, so a second one never runs with an exception
  // pending.
  if (!check_dimensions(view, ndim) || !check_element_format(view.format, type)) return false;
  // The format alone does not settle the size, because padding passes the format check: "d8x"
  // matches a double, but its 16-byte items are refused here.
  if (static_cast<std::size_t>(view.itemsize) == type.size) return true;
  PyErr_Format(PyExc_ValueError,
               "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
               view.itemsize, view.itemsize > 1 ? "s" : "", type.name,
               static_cast<Py_ssize_t>(type.size), type.size > 1 ? "s" : "");
  return false;
}

// The product of the extents: shape (3, 4) gives 12, an extent of 0 gives 0, and a
// zero-dimensional buffer gives 1.
Py_ssize_t element_count(const Py_buffer& view) {
  Py_ssize_t count = 1;
  for (int dim = 0; dim < view.ndim; ++dim) count *= view.shape[dim];
  return count;
}

}  // namespace

bool HeldBuffer::request(PyObject* obj, int flags) {
  if (PyObject_GetBuffer(obj, &view_, flags) < 0) {
    // PyBuffer_Release does nothing for a view whose `obj` is null, so a failed request leaves
    // nothing to give back.
    view_.obj = nullptr;
    return false;
  }
  // An exporter asked for strides that gives none anyway (a ctypes array does so) cannot be
  // walked dimension by dimension.
  const bool wants_strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES;
  // PyBUF_C_CONTIGUOUS includes the PyBUF_STRIDES bits, so contiguous requests are held to this
  // too. A zero-dimensional buffer has nothing to step through and is let pass.
  if (wants_strides && view_.ndim > 0 && (view_.shape == nullptr || view_.strides == nullptr)) {
    PyErr_Format(
        PyExc_ValueError,
        "Buffer of '%.200s' gives no strides (an array with shape and strides was expected)",
        Py_TYPE(obj)->tp_name);
    // The exporter did hand over a buffer, so it has to be given back before reporting failure.
    release();
    return false;
  }
  return true;
}

// Checks a buffer already held; `source` only names its origin in the messages. A `count` of 0
// sets no minimum, and the message then leaves the number out.
bool HeldBuffer::check_contiguous(const char* source, Py_ssize_t count, bool aligned) const {
  if (empty()) {
    PyErr_Format(PyExc_TypeError, "%s returned None, expected an array", source);
    return false;
  }
  // The address must be a multiple of the item size: 8-byte items at an address ending in 4
  // hexadecimal leave remainder 4 and are refused. The test for a positive item size prevents a
  // modulo by zero.
  const bool misaligned =
      aligned && view_.itemsize > 0 &&
      reinterpret_cast<std::uintptr_t>(view_.buf) % static_cast<std::uintptr_t>(view_.itemsize) !=
          0;
  if (misaligned || !PyBuffer_IsContiguous(&view_, 'C') || element_count(view_) < count) {
    if (count > 0) {
      PyErr_Format(PyExc_ValueError, "%s returned no %sC-contiguous array of at least %zd elements",
                   source, aligned ? "aligned " : "", count);
    } else {
      PyErr_Format(PyExc_ValueError, "%s returned no %sC-contiguous array", source,
                   aligned ? "aligned " : "");
    }
    return false;
  }
  return true;
}

bool TypedArray::acquire(PyObject* obj, PyTypeObject* array_type, const ElementType& type, int ndim,
                         bool writable) {
  release();
  // Success does not imply a held buffer: null and None are accepted and leave this one released.
  if (obj == nullptr || obj == Py_None) return true;
  // Subclasses of the array type are accepted.
  if (!PyObject_TypeCheck(obj, array_type)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(obj)->tp_name,
                 array_type->tp_name);
    return false;
  }
  int flags = PyBUF_STRIDES | PyBUF_FORMAT;
  if (writable) flags |= PyBUF_WRITABLE;
  return request(obj, flags) && keep_if(check_declaration(view_, type, ndim));
}

bool TypedView::acquire(PyObject* obj, const ElementType& type, int ndim, Layout layout,
                        Access access) {
  release();
  holds_none_ = obj == Py_None;
  if (holds_none_) return true;
  const int shape_flags = layout == Layout::strided ? PyBUF_STRIDES : PyBUF_C_CONTIGUOUS;
  const int access_flags = access == Access::writable ? PyBUF_WRITABLE : 0;
  if (!request(obj, shape_flags | PyBUF_FORMAT | access_flags)) return false;
  return keep_if([&] {
    if (!check_declaration(view_, type, ndim)) return false;
    for (int dim = 0; dim < view_.ndim; ++dim) {
      // A dimension of extent 0 or 1 is never stepped through, so its stride does not matter.
      if (layout == Layout::contiguous && view_.shape[dim] > 1 &&
          view_.strides[dim] != view_.itemsize) {
        PyErr_SetString(PyExc_ValueError,
                        "Buffer and memoryview are not contiguous in the same dimension.");
        return false;
      }
      // A suboffset of zero or more means a pointer must be followed in that dimension, which
      // plain stride arithmetic cannot do.
      if (view_.suboffsets && view_.suboffsets[dim] >= 0) {
        PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.",
                     dim);
        return false;
      }
    }
    return true;
  }());
}

}  // namespace pyglue
