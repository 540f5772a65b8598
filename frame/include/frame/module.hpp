// Module initialisation and the process-wide state of one extension module.
#pragma once
#include <Python.h>

#include <initializer_list>

#include "frame/ref.hpp"

namespace frame {

// The NumPy type objects the image-format modules check at initialisation.
struct NumpyTypes {
  PyTypeObject* type = nullptr;
  PyTypeObject* dtype = nullptr;
  PyTypeObject* flatiter = nullptr;
  PyTypeObject* broadcast = nullptr;
  PyTypeObject* ndarray = nullptr;
  PyTypeObject* ufunc = nullptr;
};

// Written once during initialisation, read-only afterwards. Each module links its own copy
// of the frame, so each module has its own state.
struct ModuleState {
  const char* full_name = nullptr;    // "lumora.ext.quenta"
  const char* source_file = nullptr;  // shown in traceback entries
  PyObject* module = nullptr;         // borrowed: the module lives until the process ends
  Ref dict;
  Ref builtins;
  Ref empty_tuple;
  Ref empty_bytes;
  Ref empty_unicode;
  NumpyTypes numpy;
};

ModuleState& state();

// What a module supplies to the shared initialisation sequence.
struct ModuleRecipe {
  PyModuleDef* definition;
  const char* full_name;
  const char* source_file;
  bool uses_numpy;                 // import and size-check the NumPy types
  bool keeps_empty_unicode;        // h5fd keeps an empty text string too
  int (*create_names)();           // the module's name table and constants: 0 or -1
  std::initializer_list<const char*> builtin_names;  // looked up once: every name must exist
  PyObject** builtin_slots;        // receives one borrowed builtin per name, in order
  int (*run_body)(PyObject* module, PyObject* dict);  // attributes, imports, functions: 0 or -1
};

// Runs the initialisation sequence; the new module, or null with an exception.
PyObject* initialise_module(const ModuleRecipe& recipe);

// Warns (RuntimeWarning) when the running interpreter's version differs from the one the
// module was built against. 0, or -1 when the warning was turned into an error.
int check_interpreter_version(const char* full_name);
// The same with the runtime version text given, so the check can be exercised.
int check_interpreter_version(const char* full_name, const char* runtime_version);

// Imports a module for the module body: relative to the module's package first, then absolute.
PyObject* import_module(PyObject* name, PyObject* globals);

// Imports `module_name.type_name` and checks its instance size against the one the module
// was built with: larger warns, smaller fails.
PyTypeObject* import_type_with_size_check(const char* module_name, const char* type_name,
                                          Py_ssize_t expected_size);

// Creates a built-in function whose module attribute is the full module name and stores it
// in the module dictionary under its own name. 0 or -1.
int add_function(PyObject* dict, PyMethodDef* definition);

// Sets a string attribute in the module dictionary. 0 or -1.
int set_string(PyObject* dict, const char* key, const char* value);

// The usual pieces of a module body, each 0 or -1: descriptive string attributes, modules
// imported (relative first) and stored under their own names, functions in creation order.
struct StringAttribute {
  const char* key;
  const char* value;
};
int set_strings(PyObject* dict, std::initializer_list<StringAttribute> attributes);
int import_modules(PyObject* dict, std::initializer_list<PyObject*> module_names);
int add_functions(PyObject* dict, std::initializer_list<PyMethodDef*> definitions);

}  // namespace frame
