/*
 * Supports module initialisation with three steps: comparing interpreter versions, importing a
 * sibling module, and checking the size of a type from another package. A failed step returns
 * false or null with a Python exception set, so the caller stops there and passes the exception
 * on. A version mismatch or a grown type is just a warning, which becomes a failure when the
 * warning filters turn it into an error.
 */
#include <cstring>

#include "pyglue/module.hpp"

namespace pyglue {

bool check_interpreter_version(const char* full_name) {
  return check_interpreter_version(full_name, Py_GetVersion());
}

bool check_interpreter_version(const char* full_name, const char* runtime_version) {
  char built[16];
  PyOS_snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  // "major.minor" of the running interpreter: the text up to the second dot or blank. The whole
  // minor number is compared, so 3.1x against 3.1y warns too.
  char running[16];
  std::size_t n = 0;
  int dots = 0;
  // The bound keeps one place for the terminator. "3.12.4 (main)" stops at the second dot and
  // leaves "3.12"; "3.13rc1" stops at the "r" and leaves "3.13".
  for (; runtime_version[n] != '\0' && n + 1 < sizeof running; ++n) {
    const char c = runtime_version[n];
    if (c == '.' && ++dots == 2) break;
    if (c != '.' && (c < '0' || c > '9')) break;
    running[n] = c;
  }
  running[n] = '\0';
  if (std::strcmp(built, running) == 0) return true;
  char message[200];
  PyOS_snprintf(message, sizeof message,
                "compiletime version %s of module '%.100s' does not match runtime version %s",
                built, full_name, running);
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) == 0;
}

PyObject* import_module(PyObject* name, PyObject* globals) {
  Ref locals = Ref::steal(PyDict_New());
  Ref from_list = Ref::steal(PyList_New(0));
  if (!locals || !from_list) return nullptr;
  // Level 1 looks beside the importing module, through the package named in globals. Just an
  // ImportError leads to the absolute import below; other exceptions go to the caller.
  PyObject* module =
      PyImport_ImportModuleLevelObject(name, globals, locals.get(), from_list.get(), 1);
  if (module || !PyErr_ExceptionMatches(PyExc_ImportError)) return module;
  PyErr_Clear();
  return PyImport_ImportModuleLevelObject(name, globals, locals.get(), from_list.get(), 0);
}

PyTypeObject* import_type_with_size_check(const char* module_name, const char* type_name,
                                          Py_ssize_t expected_size) {
  Ref module = Ref::steal(PyImport_ImportModule(module_name));
  if (!module) return nullptr;
  Ref found = Ref::steal(PyObject_GetAttrString(module.get(), type_name));
  if (!found) return nullptr;
  if (!PyType_Check(found.get())) {
    PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, type_name);
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(found.get());
  // With 80 expected, 88 warns and goes on, 72 fails, and 80 passes silently.
  if (type->tp_basicsize > expected_size) {
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "%s.%s size changed, may indicate binary incompatibility", module_name,
                  type_name);
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 0) < 0) return nullptr;
  } else if (type->tp_basicsize < expected_size) {
    PyErr_Format(PyExc_ValueError, "%.200s.%.200s has the wrong size, try recompiling", module_name,
                 type_name);
    return nullptr;
  }
  // Type objects of loaded modules stay alive for the process; the module keeps them borrowed.
  return type;
}

}  // namespace pyglue
