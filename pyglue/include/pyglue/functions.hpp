// The Python-callable functions of a module: their method-table entries, and the one ending
// of a failing call.
#pragma once
#include <Python.h>

#include "pyglue/args.hpp"
#include "pyglue/errors.hpp"

namespace pyglue {

// Docstrings open with the function's runtime signature, "name(parameters)\n--\n\n": the
// interpreter strips that prefix from `__doc__` and keeps it as `__text_signature__`, which
// inspect.signature reads.

// A function's record: its names, and the line the record stands on, which the traceback
// entry of a failure shows. Define it as `{"dec_cbf", "lumora.ext.quenta.dec_cbf", __LINE__}`
// (a record with more fields may derive from it).
struct Function {
  const char* name;
  const char* qualified_name;
  int line;
};

namespace detail {

// What the interpreter calls. `kCall` does the work; everything it held is released when it
// returns, so a failure then gets its one traceback entry.
template <const auto& kFunction, PyObject* (*kCall)(const CallArguments&)>
PyObject* keyword_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* result = kCall(CallArguments{args, nargs, kwnames});
  return result ? result : fail(kFunction.qualified_name, kFunction.line);
}

template <const auto& kFunction, PyObject* (*kCall)(PyObject*)>
PyObject* one_argument_entry(PyObject*, PyObject* argument) {
  PyObject* result = kCall(argument);
  return result ? result : fail(kFunction.qualified_name, kFunction.line);
}

}  // namespace detail

// A positional-and-keyword function: kCall(arguments), which resolves them with
// parse_arguments. The interpreter hands the arguments over as they lie on its stack
// (METH_FASTCALL), so a call builds no tuple or dictionary for them.
template <const auto& kFunction, PyObject* (*kCall)(const CallArguments&)>
PyMethodDef keyword_function(const char* docstring) {
  return {kFunction.name,
          reinterpret_cast<PyCFunction>(
              reinterpret_cast<void (*)()>(detail::keyword_entry<kFunction, kCall>)),
          METH_FASTCALL | METH_KEYWORDS, docstring};
}

// A one-argument function: kCall(argument); the interpreter refuses keywords and any other
// count before it runs.
template <const auto& kFunction, PyObject* (*kCall)(PyObject*)>
PyMethodDef one_argument_function(const char* docstring) {
  return {kFunction.name, detail::one_argument_entry<kFunction, kCall>, METH_O, docstring};
}

}  // namespace pyglue
