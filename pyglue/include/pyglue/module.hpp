// Module initialisation and the process-wide state of one extension module.
#pragma once
#include <Python.h>

#include <initializer_list>

#include "pyglue/constants.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

// The NumPy type objects the modules use after initialisation. (Initialisation checks the
// instance sizes of more of them, and of `type`, against the build's.)
struct NumpyTypes {
  PyTypeObject* ndarray = nullptr;
};

// Written once during initialisation, read-only afterwards. Each module links its own copy
// of the glue library, so each module has its own state.
struct ModuleState {
  PyModuleDef definition{};           // short name, docstring, state size -1, no method table
  const char* full_name = nullptr;    // "lumora.ext.quenta"
  const char* source_file = nullptr;  // shown in traceback entries
  Ref dict;
  Ref builtins;
  NumpyTypes numpy;
};

ModuleState& state();

struct StringAttribute {
  const char* key;
  const char* value;
};

// What a module supplies to the shared initialisation sequence. Its names, builtins and
// integers are the members of its table (pyglue/constants.hpp), made by the sequence. The
// module body runs in this order: `extra_body` (what is not a string attribute, an import or a
// function; may be null, false with an exception), the string attributes, the imported
// modules stored under their own names, the functions in creation order.
struct ModuleRecipe {
  const char* full_name;
  const char* docstring;  // may be null
  const char* source_file;
  bool uses_numpy;  // import and size-check the NumPy types
  bool (*extra_body)(PyObject* dict);
  std::initializer_list<StringAttribute> attributes;
  std::initializer_list<const Name*> imports;
  std::initializer_list<PyMethodDef*> functions;
};

// Creates the module of `definition`, which must outlive it (a static of the caller's, or the
// module state's), and lets a free-threaded interpreter leave its lock off for it: each
// module's own code is what makes that safe (see the callers). The first step of every
// module's initialisation, the shared sequence's and the tracer's own. Null with an exception.
Ref create_module(PyModuleDef& definition);

// Runs the initialisation sequence; the new module, or null with an exception. A failure
// after the module was registered under its full name removes that entry again, so that no
// later import finds a half-built module.
PyObject* initialise_module(const ModuleRecipe& recipe);

// Warns (RuntimeWarning) when the running interpreter's version differs from the one the
// module was built against. False when the warning was turned into an error.
bool check_interpreter_version(const char* full_name);
// The same with the runtime version text given, so the check can be exercised.
bool check_interpreter_version(const char* full_name, const char* runtime_version);

// Imports a module for the module body: relative to the module's package first, then absolute.
// A new reference, or null with an exception.
PyObject* import_module(PyObject* name, PyObject* globals);

// Imports `module_name.type_name` and checks its instance size against the one the module
// was built with: larger warns, smaller fails. Null with an exception.
PyTypeObject* import_type_with_size_check(const char* module_name, const char* type_name,
                                          Py_ssize_t expected_size);

// Built-in functions (module attribute: the full module name) stored under their own names,
// in creation order; false with an exception.
bool add_functions(PyObject* dict, std::initializer_list<PyMethodDef*> definitions);

}  // namespace pyglue
