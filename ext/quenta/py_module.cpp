// Module lumora.ext.quenta: byte-offset and TY5 codecs for CBF images.
#include <Python.h>

#include "ext/common/py_kernel_request.hpp"
#include "ext/quenta/py_names.hpp"
#include "pyglue/module.hpp"

namespace {

const char kDocstring[] =
    "\nCif Binary Files images are 2D images written by the Pilatus detector and others.\n"
    "They use a modified (simplified) byte-offset algorithm.  This file contains the\n"
    "decompression function from a string to an int64 numpy array.\n";

}  // namespace

// Passes the whole description of the module to the shared initialiser as one aggregate. Its
// entries are matched by position, so their order matters. A new function needs its PyMethodDef
// declared in py_names.hpp and its address added to the last list here; defining the function
// alone does not put it in the module.
PyMODINIT_FUNC PyInit_quenta() {
  using namespace quenta;
  return pyglue::initialise_module(
      {kModuleName,
       kDocstring,
       "lumora/ext/quenta.cpp",
       /*uses_numpy=*/true,
       /*extra_body=*/lumora::apply_kernel_request,
       {{"__author__", "Lumora native team"},
        {"__contact__", "lumora-native@lumora.invalid"},
        {"__license__", "MIT"},
        {"__copyright__", "Lumora native team"},
        {"__date__", "12/07/2016"}},
       {&the_names.numpy},
       {&comp_cbf32_definition, &comp_cbf_definition, &dec_cbf_definition, &dec_cbf32_definition,
        &dec_ty5_definition}});
}
