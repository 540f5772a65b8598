#include "pyglue/module.hpp"

#include <cstring>

#include "pyglue/constants.hpp"
#include "pyglue/errors.hpp"
#include "pyglue/saved_exception.hpp"

namespace pyglue {

ModuleState& state() {
  // Never destroyed: the references live until the process ends, and dropping them from a
  // static destructor would run after the interpreter has gone.
  static ModuleState& the_state = *new ModuleState;
  return the_state;
}

namespace {

// Sizes of the NumPy structures found when the module was built (see pyglue/CMakeLists.txt),
// and where the state keeps a type the modules use (null for a type only checked).
struct ExpectedType {
  const char* name;
  Py_ssize_t size;
  PyTypeObject* NumpyTypes::*kept;
};
constexpr ExpectedType kNumpyTypes[] = {
    {"dtype", LUMORA_NUMPY_DTYPE_SIZE, nullptr},
    {"flatiter", LUMORA_NUMPY_FLATITER_SIZE, nullptr},
    {"broadcast", LUMORA_NUMPY_BROADCAST_SIZE, nullptr},
    {"ndarray", LUMORA_NUMPY_NDARRAY_SIZE, &NumpyTypes::ndarray},
    {"ufunc", LUMORA_NUMPY_UFUNC_SIZE, nullptr},
};

bool import_numpy_types(NumpyTypes& types) {
  if (!import_type_with_size_check("builtins", "type", sizeof(PyHeapTypeObject))) return false;
  for (const ExpectedType& expected : kNumpyTypes) {
    PyTypeObject* found = import_type_with_size_check("numpy", expected.name, expected.size);
    if (!found) return false;
    if (expected.kept) types.*expected.kept = found;
  }
  return true;
}

// Makes the package known before the body imports, so the relative import resolves
// without falling back on warnings.
bool set_package(PyObject* dict, const char* full_name) {
  const char* last_dot = strrchr(full_name, '.');
  if (!last_dot) return true;
  Ref package = Ref::steal(PyUnicode_FromStringAndSize(full_name, last_dot - full_name));
  return package && PyDict_SetItemString(dict, "__package__", package.get()) == 0;
}

// Puts the module into the interpreter's module table unless an entry of its name is there;
// `added` tells whether this call made the entry.
bool register_module(PyObject* module, const char* full_name, bool& added) {
  PyObject* modules = PyImport_GetModuleDict();
  Ref name = Ref::steal(PyUnicode_FromString(full_name));
  if (!name) return false;
  const int present = PyDict_Contains(modules, name.get());
  if (present != 0) return present > 0;
  added = PyDict_SetItem(modules, name.get(), module) == 0;
  return added;
}

// A failed initialisation leaves no usable module: the half-built one must not be found by
// the next import.
void unregister_module(const char* full_name) {
  SavedException pending;
  if (PyDict_DelItemString(PyImport_GetModuleDict(), full_name) < 0) PyErr_Clear();
}

bool set_string(PyObject* dict, const char* key, const char* value) {
  Ref text = Ref::steal(PyUnicode_FromString(value));
  return text && PyDict_SetItemString(dict, key, text.get()) == 0;
}

bool add_function(PyObject* dict, PyObject* module_name, PyMethodDef* definition) {
  Ref function = Ref::steal(PyCFunction_NewEx(definition, nullptr, module_name));
  return function && PyDict_SetItemString(dict, definition->ml_name, function.get()) == 0;
}

bool set_strings(PyObject* dict, std::initializer_list<StringAttribute> attributes) {
  for (const StringAttribute& attribute : attributes) {
    if (!set_string(dict, attribute.key, attribute.value)) return false;
  }
  return true;
}

bool import_modules(PyObject* dict, std::initializer_list<const Name*> module_names) {
  for (const Name* name : module_names) {
    Ref imported = Ref::steal(import_module(name->get(), dict));
    if (!imported || PyDict_SetItem(dict, name->get(), imported.get()) < 0) return false;
  }
  return true;
}

bool run_body(const ModuleRecipe& recipe, PyObject* dict) {
  return (!recipe.extra_body || recipe.extra_body(dict)) && set_strings(dict, recipe.attributes) &&
         import_modules(dict, recipe.imports) && add_functions(dict, recipe.functions);
}

}  // namespace

PyObject* initialise_module(const ModuleRecipe& recipe) {
  ModuleState& st = state();
  st.full_name = recipe.full_name;
  st.source_file = recipe.source_file;

  if (!check_interpreter_version(recipe.full_name)) return nullptr;
  const char* last_dot = std::strrchr(recipe.full_name, '.');
  st.definition = {PyModuleDef_HEAD_INIT,
                   last_dot ? last_dot + 1 : recipe.full_name,
                   recipe.docstring,
                   -1,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr};
  // What initialisation sets is only read afterwards and every call keeps to its own buffers,
  // so a free-threaded interpreter may leave its lock off for these modules.
  Ref module = create_module(st.definition);
  if (!module) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "init %s", recipe.full_name);
    return nullptr;
  }
  st.dict = Ref::borrow(PyModule_GetDict(module.get()));

  bool registered = false;
  const bool ok = [&] {
    st.builtins = Ref::steal(PyImport_ImportModule("builtins"));
    return st.builtins &&
           PyDict_SetItemString(st.dict.get(), "__builtins__", st.builtins.get()) == 0 &&
           Constant::make_names_and_integers() &&
           register_module(module.get(), recipe.full_name, registered) &&
           Constant::look_up_builtins(st.builtins.get()) &&
           (!recipe.uses_numpy || import_numpy_types(st.numpy)) &&
           set_package(st.dict.get(), recipe.full_name) && run_body(recipe, st.dict.get()) && [&] {
             Ref tests = Ref::steal(PyDict_New());
             return tests && PyDict_SetItemString(st.dict.get(), "__test__", tests.get()) == 0;
           }();
  }();
  if (!ok) {
    char name[256];
    PyOS_snprintf(name, sizeof name, "init %s", recipe.full_name);
    add_traceback_entry(name, __LINE__, recipe.source_file, st.dict.get());
    if (registered) unregister_module(recipe.full_name);
    return nullptr;
  }
  return module.release();
}

bool add_functions(PyObject* dict, std::initializer_list<PyMethodDef*> definitions) {
  const Ref module_name = Ref::steal(PyUnicode_FromString(state().full_name));
  if (!module_name) return false;
  for (PyMethodDef* definition : definitions) {
    if (!add_function(dict, module_name.get(), definition)) return false;
  }
  return true;
}

}  // namespace pyglue
