// Module lumora.ext.quenta: byte-offset and TY5 codecs for CBF images.
#include <Python.h>

#include "frame/module.hpp"
#include "py_names.hpp"

namespace quenta {

namespace {
Names the_names;  // its members are made by the initialisation sequence
}  // namespace

const Names& names() { return the_names; }

namespace {

const char kDocstring[] =
    "\nCif Binary Files images are 2D images written by the Pilatus detector and others.\n"
    "They use a modified (simplified) byte-offset algorithm.  This file contains the\n"
    "decompression function from a string to an int64 numpy array.\n";

bool run_body(PyObject* dict) {
  return frame::set_strings(dict, {{"__author__", "Lumora native team"},
                                   {"__contact__", "lumora-native@lumora.invalid"},
                                   {"__license__", "MIT"},
                                   {"__copyright__", "Lumora native team"},
                                   {"__date__", "12/07/2016"}}) &&
         frame::import_modules(dict, {names().numpy.get()}) &&
         frame::add_functions(dict, {&comp_cbf32_definition, &comp_cbf_definition,
                                     &dec_cbf_definition, &dec_cbf32_definition,
                                     &dec_TY5_definition});
}

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "quenta", kDocstring, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quenta

PyMODINIT_FUNC PyInit_quenta() {
  return frame::initialise_module({&quenta::definition, quenta::kModuleName, "lumora/ext/quenta.cpp",
                                   /*uses_numpy=*/true, quenta::run_body});
}
