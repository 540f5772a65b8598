// Module lumora.ext._strell: the CIF tokenizer.
#include <Python.h>

#include "frame/module.hpp"
#include "py_names.hpp"

namespace strell {

namespace {
Names the_names;  // its members are made by the initialisation sequence
}  // namespace

const Names& names() { return the_names; }

namespace {

bool run_body(PyObject* dict) {
  return frame::set_strings(dict, {{"__doc__", "Cif parser helper functions"},
                                   {"__author__", "Lumora native team"},
                                   {"__contact__", "lumora-native@lumora.invalid"},
                                   {"__license__", "MIT"},
                                   {"__copyright__", "Lumora native team"},
                                   {"__date__", "30/10/2015"}}) &&
         frame::import_modules(dict, {names().numpy.get()}) &&
         frame::add_functions(dict, {&split_tokens_definition});
}

// No docstring here: the module body sets __doc__.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "_strell", nullptr, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace strell

PyMODINIT_FUNC PyInit__strell() {
  return frame::initialise_module({&strell::definition, strell::kModuleName, "lumora/ext/_strell.cpp",
                                   /*uses_numpy=*/true, strell::run_body});
}
