// The Python-level calls the module functions make through their own module dictionary.
#pragma once
#include <Python.h>

#include "pyglue/ref.hpp"

namespace pyglue {

// A module-level name (numpy, os, tempfile), looked up at each call so that the module
// attribute decides; null with NameError when the module has no such attribute.
Ref module_global(PyObject* name);

// An extra keyword argument of call_with_dtype.
struct Keyword {
  PyObject* name = nullptr;
  PyObject* value = nullptr;
};

// numpy.<function>(argument, dtype=numpy.<dtype_name>[, <extra.name>=<extra.value>]) with the
// module's numpy; the result, or null with an exception.
Ref call_with_dtype(PyObject* numpy, PyObject* function_name, PyObject* argument,
                    PyObject* dtype_name, Keyword extra = {});

// sequence[:stop], the interpreter's slicing; null with an exception.
Ref first_elements(PyObject* sequence, Py_ssize_t stop);

// The first `count` elements of a one-dimensional array, in an array that holds no more
// memory than they take: the array itself when it has exactly `count`; resized in place
// (array.resize(count, refcheck=False)) when it owns its memory and `array` is the only
// reference to it, weak ones included, so no view can see the memory given back; otherwise
// array[:count].copy().
// The caller releases its buffers of the array first. Null with an exception.
Ref shrink_to_first(Ref array, Py_ssize_t count);

}  // namespace pyglue
