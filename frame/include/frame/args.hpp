// Argument resolution, exact type checks and integer conversion.
#pragma once
#include <Python.h>

#include <cstdint>
#include <initializer_list>

namespace frame {

// Resolves positional and keyword arguments onto `params` (interned names, in order), the
// first `n_required` of them required. `out[i]` receives a borrowed reference or nullptr
// for a parameter that was not given (its default applies). False with TypeError on failure.
bool parse_arguments(const char* function_name, PyObject* args, PyObject* kwargs,
                     std::initializer_list<PyObject*> params, Py_ssize_t n_required,
                     PyObject** out);

// Exact type test (subclasses refused); `None` passes only when `none_allowed`.
bool check_argument_type(PyObject* obj, PyTypeObject* expected, bool none_allowed,
                         const char* param_name);

// The not-None rule of one-argument functions.
bool check_not_none(PyObject* obj, const char* param_name);

// Converts to a signed 32-bit count. Returns -1 with an exception set on failure (test
// PyErr_Occurred() to tell a failure from the value -1). Values outside the signed 32-bit
// range raise OverflowError, so no wider count reaches a codec loop.
std::int32_t to_c_long(PyObject* obj);

}  // namespace frame
