// Module lumora.ext.quenta: byte-offset and TY5 codecs for CBF images.
#include <Python.h>

#include "frame/module.hpp"
#include "module_names.hpp"

namespace quenta {

Names& names() {
  static Names& the_names = *new Names;  // never destroyed, like the module
  return the_names;
}

// `print` stays null until PyInit_quenta stores the looked-up builtin here.
Builtins& builtins() {
  static Builtins the_builtins;
  return the_builtins;
}

PyObject* module_numpy() {
  // The lookup returns a borrowed reference, hence the new one made for the caller. A missing key
  // gives null with no exception, so NameError is raised only then and an error from the lookup
  // itself is kept.
  PyObject* numpy = PyDict_GetItemWithError(frame::state().dict.get(), names().numpy.get());
  if (numpy) return Py_NewRef(numpy);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", names().numpy.get());
  return nullptr;
}

namespace {

const char kDocstring[] =
    "\nCif Binary Files images are 2D images written by the Pilatus detector and others.\n"
    "They use a modified (simplified) byte-offset algorithm.  This file contains the\n"
    "decompression function from a string to an int64 numpy array.\n";

// Fills the table through pointers to its members, so a new name needs both a member in Names and
// a row here; without the row its slot is never filled. The first string that cannot be interned
// ends the loop with -1.
int create_names() {
  Names& n = names();
  struct Entry { frame::Ref* slot; const char* text; };
  const Entry entries[] = {{&n.numpy, "numpy"}, {&n.empty, "empty"}, {&n.zeros, "zeros"},
                           {&n.dtype, "dtype"}, {&n.int32, "int32"}, {&n.int64, "int64"},
                           {&n.stream, "stream"}, {&n.size, "size"}, {&n.data, "data"},
                           {&n.ravel, "ravel"}, {&n.ascontiguousarray, "ascontiguousarray"},
                           {&n.int8, "int8"}, {&n.asarray, "asarray"}};
  for (const Entry& e : entries) {
    *e.slot = frame::intern(e.text);
    if (!*e.slot) return -1;
  }
  return 0;
}

int run_body(PyObject*, PyObject* dict) {
  // The steps run left to right and stop at the first failure, so functions are added only after
  // the numpy import succeeded. The names table must already be filled, because the import takes
  // its module name from there.
  if (frame::set_strings(dict, {{"__author__", "Lumora native team"},
                                {"__contact__", "lumora-native@lumora.invalid"},
                                {"__license__", "MIT"},
                                {"__copyright__", "Lumora native team"},
                                {"__date__", "12/07/2016"}}) < 0 ||
      frame::import_modules(dict, {names().numpy.get()}) < 0) {
    return -1;
  }
  return frame::add_functions(dict, {&comp_cbf32_definition, &comp_cbf_definition,
                                     &dec_cbf_definition, &dec_cbf32_definition,
                                     &dec_TY5_definition});
}

// The size of -1 tells Python that the module keeps its state in globals and so does not support
// sub-interpreters. The method table is null because run_body adds the functions.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "quenta", kDocstring, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quenta

PyMODINIT_FUNC PyInit_quenta() {
  // Needs one slot for each name in the recipe's builtin list, here just "print". Being static, it
  // starts out null.
  static PyObject* builtin_slots[1];
  const frame::ModuleRecipe recipe{&quenta::definition,
                               quenta::kModuleName,
                               "lumora/ext/quenta.cpp",
                               /*uses_numpy=*/true,
                               /*keeps_empty_unicode=*/false,
                               quenta::create_names,
                               {"print"},
                               builtin_slots,
                               quenta::run_body};
  PyObject* module = frame::initialise_module(recipe);
  // Copied only once initialise_module has returned, so anything run during the first
  // initialisation would still find a null `print`.
  quenta::builtins().print = builtin_slots[0];
  return module;
}
