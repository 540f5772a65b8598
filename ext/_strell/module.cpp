// Module lumora.ext._strell: the CIF tokenizer.
#include <Python.h>

#include "frame/module.hpp"
#include "module_names.hpp"

namespace strell {

// The table is made on the first call and every later call returns the same one. Being on the
// heap, its references are not released at process exit, when the interpreter may already be gone.
Names& names() {
  static Names& the_names = *new Names;  // never destroyed, like the module
  return the_names;
}

namespace {

// Both strings are requested before either is checked; one null result is enough to return -1.
int create_names() {
  Names& n = names();
  n.numpy = frame::intern("numpy");
  n.strip = frame::intern("strip");
  return n.numpy && n.strip ? 0 : -1;
}

// Needs create_names() to have run, since the import takes its module name from the table. The
// steps stop at the first failure: the strings go into the module's dictionary, then numpy, and
// split_tokens last.
int run_body(PyObject*, PyObject* dict) {
  if (frame::set_strings(dict, {{"__doc__", "Cif parser helper functions"},
                                {"__author__", "Lumora native team"},
                                {"__contact__", "lumora-native@lumora.invalid"},
                                {"__license__", "MIT"},
                                {"__copyright__", "Lumora native team"},
                                {"__date__", "30/10/2015"}}) < 0 ||
      frame::import_modules(dict, {names().numpy.get()}) < 0) {
    return -1;
  }
  return frame::add_function(dict, &split_tokens_definition);
}

// No docstring here: the module body sets __doc__.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_strell", nullptr, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace strell

// The recipe hands over create_names and run_body as pointers, so neither has run when it is
// built.
PyMODINIT_FUNC PyInit__strell() {
  const frame::ModuleRecipe recipe{&strell::definition,
                               strell::kModuleName,
                               "lumora/ext/_strell.cpp",
                               /*uses_numpy=*/true,
                               /*keeps_empty_unicode=*/false,
                               strell::create_names,
                               /*builtin_names=*/{},
                               /*builtin_slots=*/nullptr,
                               strell::run_body};
  return frame::initialise_module(recipe);
}
