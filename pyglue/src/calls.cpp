#include "pyglue/calls.hpp"

#include <utility>

#include "pyglue/constants.hpp"
#include "pyglue/module.hpp"

namespace pyglue {

namespace {

struct CallNames {
  Name dtype{"dtype"};
  Name base{"base"}, flags{"flags"}, owndata{"owndata"}, resize{"resize"}, refcheck{"refcheck"},
      copy{"copy"};
};
CallNames call_names;

// True when `array` owns its memory outright: no base object and the OWNDATA flag; -1 with
// an exception.
int owns_its_memory(PyObject* array) {
  const Ref base = Ref::steal(PyObject_GetAttr(array, call_names.base.get()));
  if (!base) return -1;
  if (base.get() != Py_None) return 0;
  const Ref flags = Ref::steal(PyObject_GetAttr(array, call_names.flags.get()));
  const Ref owndata =
      Ref::steal(flags ? PyObject_GetAttr(flags.get(), call_names.owndata.get()) : nullptr);
  return owndata ? PyObject_IsTrue(owndata.get()) : -1;
}

// Whether a weak reference to `obj` may exist: NumPy refuses to resize such an array. A type
// whose weak references the interpreter keeps out of the instance gives no way to look.
bool may_be_weakly_referenced(PyObject* obj) {
  const Py_ssize_t offset = Py_TYPE(obj)->tp_weaklistoffset;
  if (offset <= 0) return offset != 0;
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset) != nullptr;
}

}  // namespace

Ref module_global(PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(state().dict.get(), name);
  if (found) return Ref::borrow(found);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return Ref();
}

Ref call_with_dtype(PyObject* numpy, PyObject* function_name, PyObject* argument,
                    PyObject* dtype_name, Keyword extra) {
  Ref function = Ref::steal(PyObject_GetAttr(numpy, function_name));
  Ref dtype = Ref::steal(function ? PyObject_GetAttr(numpy, dtype_name) : nullptr);
  Ref call_args = Ref::steal(dtype ? PyTuple_Pack(1, argument) : nullptr);
  Ref keywords = Ref::steal(call_args ? PyDict_New() : nullptr);
  if (!keywords || PyDict_SetItem(keywords.get(), call_names.dtype.get(), dtype.get()) < 0 ||
      (extra.name && PyDict_SetItem(keywords.get(), extra.name, extra.value) < 0)) {
    return Ref();
  }
  return Ref::steal(PyObject_Call(function.get(), call_args.get(), keywords.get()));
}

Ref first_elements(PyObject* sequence, Py_ssize_t stop) {
  Ref end = Ref::steal(PyLong_FromSsize_t(stop));
  Ref slice = Ref::steal(end ? PySlice_New(nullptr, end.get(), nullptr) : nullptr);
  return Ref::steal(slice ? PyObject_GetItem(sequence, slice.get()) : nullptr);
}

Ref shrink_to_first(Ref array, Py_ssize_t count) {
  const Py_ssize_t length = PyObject_Size(array.get());
  if (length < 0) return Ref();
  if (length == count) return array;
  // Only our reference: no view or other holder of this array can be left with freed memory.
  const bool sole_holder = Py_REFCNT(array.get()) == 1 && !may_be_weakly_referenced(array.get());
  const int owns = sole_holder ? owns_its_memory(array.get()) : 0;
  if (owns < 0) return Ref();
  if (owns) {
    const Ref size = Ref::steal(PyLong_FromSsize_t(count));
    const Ref names = Ref::steal(size ? PyTuple_Pack(1, call_names.refcheck.get()) : nullptr);
    if (!names) return Ref();
    PyObject* const call[] = {array.get(), size.get(), Py_False};
    const Ref resized =
        Ref::steal(PyObject_VectorcallMethod(call_names.resize.get(), call, 2, names.get()));
    return resized ? std::move(array) : Ref();
  }
  const Ref head = first_elements(array.get(), count);
  return Ref::steal(head ? PyObject_CallMethodNoArgs(head.get(), call_names.copy.get()) : nullptr);
}

}  // namespace pyglue
