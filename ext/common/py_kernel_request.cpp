#include "ext/common/py_kernel_request.hpp"

#include <Python.h>

#include <optional>

#include "ext/common/cpu_features.hpp"
#include "pyglue/ref.hpp"

namespace lumora {

namespace {

// The kernel `value` names exactly, if any. Compared as text, so a value that is no valid
// UTF-8 (os.environ keeps such bytes as lone surrogates) is simply no kernel's name.
std::optional<Kernel> kernel_named(PyObject* value) {
  for (const Kernel kernel : kKernels) {
    if (PyUnicode_CompareWithASCIIString(value, kernel_name(kernel)) == 0) return kernel;
  }
  return std::nullopt;
}

}  // namespace

// Read from os.environ: the interpreter's environment, which the C runtime's copy need not
// match. A value that names no kernel keeps the default and warns: a run meant for a lower
// kernel would otherwise run the best one unnoticed. Every module warns with the same text from
// the same place of the import machinery, so the interpreter's default filter shows it once.
bool apply_kernel_request(PyObject* /*module_dict*/) {
  using pyglue::Ref;
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  if (!os) return false;
  Ref environ_map = Ref::steal(PyObject_GetAttrString(os.get(), "environ"));
  if (!environ_map) return false;
  Ref value = Ref::steal(PyObject_CallMethod(environ_map.get(), "get", "s", kKernelVariable));
  if (!value) return false;
  if (!PyUnicode_Check(value.get()) || PyUnicode_GetLength(value.get()) == 0) return true;
  if (const std::optional<Kernel> kernel = kernel_named(value.get())) {
    lower_process_kernel(*kernel);
    return true;
  }
  return PyErr_WarnFormat(
             PyExc_RuntimeWarning, 1,
             "%s=%R names no kernel (accepted: scalar, sse2, avx2); the default kernel is used",
             kKernelVariable, value.get()) == 0;
}

}  // namespace lumora
