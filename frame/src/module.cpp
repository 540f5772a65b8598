/*
 * Builds an extension module from its recipe and fills the process-wide state that the other
 * helpers read. The state's names are set first, then the module and its dictionary are created,
 * and only then are names, builtins, NumPy types and the package prepared, because the recipe's
 * body runs last and may use them all. The add, set and import helpers are the pieces such a body
 * is made of; they stop at the first failure and leave earlier entries in the dictionary.
 */
#include "frame/module.hpp"

#include <cstring>

#include "frame/errors.hpp"
#include "frame/saved_exception.hpp"

namespace frame {

ModuleState& state() {
  // Never destroyed: the references live until the process ends, and dropping them from a
  // static destructor would run after the interpreter has gone.
  static ModuleState& the_state = *new ModuleState;
  return the_state;
}

namespace {

// Sizes of the NumPy structures found when the module was built (see frame/CMakeLists.txt).
constexpr Py_ssize_t kNumpySizes[] = {LUMORA_NUMPY_DTYPE_SIZE, LUMORA_NUMPY_FLATITER_SIZE,
                                      LUMORA_NUMPY_BROADCAST_SIZE, LUMORA_NUMPY_NDARRAY_SIZE,
                                      LUMORA_NUMPY_UFUNC_SIZE};

int import_numpy_types(NumpyTypes& types) {
  types.type = import_type_with_size_check("builtins", "type", sizeof(PyHeapTypeObject));
  if (!types.type) return -1;
  // These names, the slots below and kNumpySizes are parallel lists: a change in the order of one
  // must be made in all three.
  const char* names[] = {"dtype", "flatiter", "broadcast", "ndarray", "ufunc"};
  PyTypeObject** slots[] = {&types.dtype, &types.flatiter, &types.broadcast, &types.ndarray,
                            &types.ufunc};
  for (int i = 0; i < 5; ++i) {
    *slots[i] = import_type_with_size_check("numpy", names[i], kNumpySizes[i]);
    if (!*slots[i]) return -1;
  }
  return 0;
}

// Fills the recipe's slots in the order of its names, so the slot array needs room for at least
// that many. A missing builtin is reported as NameError; errors other than AttributeError pass
// through unchanged.
int lookup_builtins(const ModuleRecipe& recipe, PyObject* builtins) {
  int index = 0;
  for (const char* name : recipe.builtin_names) {
    PyObject* found = PyObject_GetAttrString(builtins, name);
    if (!found) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
      PyErr_Clear();
      Ref text = Ref::steal(PyUnicode_FromString(name));
      if (text) PyErr_Format(PyExc_NameError, "name '%U' is not defined", text.get());
      return -1;
    }
    // The builtins module lives as long as the process: a borrowed slot is enough.
    Py_DECREF(found);
    recipe.builtin_slots[index++] = found;
  }
  return 0;
}

// Makes the package known before the body imports, so the relative import resolves
// without falling back on warnings.
int set_package(PyObject* dict, const char* full_name) {
  // For "lumora.ext.quenta" the last dot is at index 10, so the package becomes "lumora.ext". A
  // name without a dot has no package and sets nothing.
  const char* last_dot = strrchr(full_name, '.');
  if (!last_dot) return 0;
  Ref package = Ref::steal(PyUnicode_FromStringAndSize(full_name, last_dot - full_name));
  if (!package) return -1;
  return PyDict_SetItemString(dict, "__package__", package.get());
}

// Puts the module into the interpreter's module table unless an entry of its name is there;
// `added` tells whether this call made the entry.
bool register_module(PyObject* module, const char* full_name, bool& added) {
  PyObject* modules = PyImport_GetModuleDict();
  Ref name = Ref::steal(PyUnicode_FromString(full_name));
  if (!name) return false;
  const int present = PyDict_Contains(modules, name.get());
  // An existing entry counts as success and is kept, with `added` untouched; -1 from the lookup is
  // a failure.
  if (present != 0) return present > 0;
  added = PyDict_SetItem(modules, name.get(), module) == 0;
  return added;
}

// A failed initialisation leaves no usable module: the half-built one must not be found by
// the next import.
void unregister_module(const char* full_name) {
  SavedException pending;
  // The entry may already be gone, and that error must not replace the one that made
  // initialisation fail.
  if (PyDict_DelItemString(PyImport_GetModuleDict(), full_name) < 0) PyErr_Clear();
}

}  // namespace

PyObject* initialise_module(const ModuleRecipe& recipe) {
  ModuleState& st = state();
  // Must come before the body runs, since add_function reads the full name from the state.
  st.full_name = recipe.full_name;
  st.source_file = recipe.source_file;

  if (check_interpreter_version(recipe.full_name) < 0) return nullptr;
  st.empty_tuple = Ref::steal(PyTuple_New(0));
  st.empty_bytes = Ref::steal(PyBytes_FromStringAndSize("", 0));
  if (!st.empty_tuple || !st.empty_bytes) return nullptr;
  if (recipe.keeps_empty_unicode) {
    st.empty_unicode = Ref::steal(PyUnicode_FromStringAndSize("", 0));
    if (!st.empty_unicode) return nullptr;
  }

  Ref module = Ref::steal(PyModule_Create(recipe.definition));
  if (!module) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "init %s", recipe.full_name);
    return nullptr;
  }
  st.dict = Ref::borrow(PyModule_GetDict(module.get()));

  bool registered = false;
  const bool ok = [&] {
    st.builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!st.builtins) return false;
    // Frames that use this dictionary as their globals, traceback entries among them, find their
    // builtins under this key.
    if (PyDict_SetItemString(st.dict.get(), "__builtins__", st.builtins.get()) < 0) return false;
    if (recipe.create_names && recipe.create_names() < 0) return false;
    // Done before the body runs, so that a module it imports can import this one back and find it
    // in the table.
    if (!register_module(module.get(), recipe.full_name, registered)) return false;
    if (lookup_builtins(recipe, st.builtins.get()) < 0) return false;
    if (recipe.uses_numpy && import_numpy_types(st.numpy) < 0) return false;
    if (set_package(st.dict.get(), recipe.full_name) < 0) return false;
    if (recipe.run_body(module.get(), st.dict.get()) < 0) return false;
    // doctest looks for extra examples under `__test__`; the empty dictionary supplies none.
    Ref tests = Ref::steal(PyDict_New());
    return tests && PyDict_SetItemString(st.dict.get(), "__test__", tests.get()) == 0;
  }();
  if (!ok) {
    char name[256];
    PyOS_snprintf(name, sizeof name, "init %s", recipe.full_name);
    add_traceback_entry(name, __LINE__, recipe.source_file, st.dict.get());
    // Only an entry made by this call is removed; one that was there before stays.
    if (registered) unregister_module(recipe.full_name);
    return nullptr;
  }
  // Set only on success, so code run from the body sees null here and must use the module passed
  // to it. The caller receives the owning reference.
  st.module = module.get();
  return module.release();
}

int add_function(PyObject* dict, PyMethodDef* definition) {
  Ref module_name = Ref::steal(PyUnicode_FromString(state().full_name));
  if (!module_name) return -1;
  // The function object keeps a pointer to `definition` rather than a copy, so the definition must
  // outlive it, as static storage does.
  Ref function = Ref::steal(PyCFunction_NewEx(definition, nullptr, module_name.get()));
  if (!function) return -1;
  return PyDict_SetItemString(dict, definition->ml_name, function.get());
}

int set_string(PyObject* dict, const char* key, const char* value) {
  Ref text = Ref::steal(PyUnicode_FromString(value));
  if (!text) return -1;
  return PyDict_SetItemString(dict, key, text.get());
}

int set_strings(PyObject* dict, std::initializer_list<StringAttribute> attributes) {
  for (const StringAttribute& attribute : attributes) {
    if (set_string(dict, attribute.key, attribute.value) < 0) return -1;
  }
  return 0;
}

// `dict` serves both as the globals that resolve relative imports, which is why `__package__` is
// set beforehand, and as the place where results are stored. A dotted name is stored whole, as a
// single key.
int import_modules(PyObject* dict, std::initializer_list<PyObject*> module_names) {
  for (PyObject* name : module_names) {
    Ref imported = Ref::steal(import_module(name, dict));
    if (!imported || PyDict_SetItem(dict, name, imported.get()) < 0) return -1;
  }
  return 0;
}

int add_functions(PyObject* dict, std::initializer_list<PyMethodDef*> definitions) {
  for (PyMethodDef* definition : definitions) {
    if (add_function(dict, definition) < 0) return -1;
  }
  return 0;
}

}  // namespace frame
