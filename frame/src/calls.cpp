/*
 * Helpers that look up module globals and call Python objects, handing back an empty Ref with the
 * exception set when a step fails.
 */
#include "frame/calls.hpp"

#include "frame/constants.hpp"
#include "frame/module.hpp"

namespace frame {

namespace {

struct CallNames {
  Name dtype{"dtype"};
};
CallNames call_names;

}  // namespace

Ref module_global(PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(state().dict.get(), name);
  if (found) return Ref::borrow(found);
  // The lookup returns null both for a missing key and for an error, so only a missing key becomes
  // NameError.
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return Ref();
}

Ref call_with_dtype(PyObject* numpy, PyObject* function_name, PyObject* argument,
                    PyObject* dtype_name, Keyword extra) {
  Ref function = Ref::steal(PyObject_GetAttr(numpy, function_name));
  // Each step runs only if the one before succeeded, so testing `keywords` below covers them all.
  Ref dtype = Ref::steal(function ? PyObject_GetAttr(numpy, dtype_name) : nullptr);
  Ref call_args = Ref::steal(dtype ? PyTuple_Pack(1, argument) : nullptr);
  Ref keywords = Ref::steal(call_args ? PyDict_New() : nullptr);
  if (!keywords || PyDict_SetItem(keywords.get(), call_names.dtype.get(), dtype.get()) < 0 ||
      (extra.name && PyDict_SetItem(keywords.get(), extra.name, extra.value) < 0)) {
    return Ref();
  }
  return Ref::steal(PyObject_Call(function.get(), call_args.get(), keywords.get()));
}

// Equivalent to sequence[:stop]; a negative stop counts from the end, so -1 drops the last
// element.
Ref first_elements(PyObject* sequence, Py_ssize_t stop) {
  Ref end = Ref::steal(PyLong_FromSsize_t(stop));
  Ref slice = Ref::steal(end ? PySlice_New(nullptr, end.get(), nullptr) : nullptr);
  return Ref::steal(slice ? PyObject_GetItem(sequence, slice.get()) : nullptr);
}

}  // namespace frame
