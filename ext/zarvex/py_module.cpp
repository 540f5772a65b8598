// Module lumora.ext.zarvex: the mar345 "pack" codec.
#include <Python.h>

#include "ext/common/py_kernel_request.hpp"
#include "ext/zarvex/py_names.hpp"
#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"

namespace zarvex {

// Only success matters here: the object that print returns is dropped with the Ref, and a null
// result becomes false with print's exception still set.
bool print_text(PyObject* text) {
  const pyglue::Ref result = pyglue::Ref::steal(PyObject_CallOneArg(names().print.get(), text));
  return static_cast<bool>(result);
}

}  // namespace zarvex

namespace {

const char kDocstring[] =
    "Compressor and decompressor for the mar345 \"pack\" algorithm: CCP4 packed images,\n"
    "versions 1 and 2, with the overflow pixels of mar345 files.";

// The kernel asked for at import, then the author list (a list, no string attribute).
bool module_body(PyObject* dict) {
  // The request comes first, and its failure ends the body before the author list is built.
  if (!lumora::apply_kernel_request(dict)) return false;
  const pyglue::Ref authors =
      pyglue::Ref::steal(Py_BuildValue("[ss]", "Lumora native team", "Lumora codec maintainers"));
  // PyDict_SetItemString takes its own reference, so the Ref still releases the list on return. If
  // Py_BuildValue fails, the null Ref makes the body return false with that exception set.
  return authors && PyDict_SetItemString(dict, "__authors__", authors.get()) == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_zarvex() {
  using namespace zarvex;
  // The names are handed over by address in the module's one table, where the function code later
  // reads them through names().
  return pyglue::initialise_module({kModuleName,
                                    kDocstring,
                                    "lumora/ext/zarvex.cpp",
                                    /*uses_numpy=*/true,
                                    module_body,
                                    {{"__contact__", "lumora-native@lumora.invalid"},
                                     {"__license__", "MIT"},
                                     {"__copyright__", "Lumora native team"},
                                     {"__date__", "04/11/2015"}},
                                    {&the_names.numpy, &the_names.os, &the_names.tempfile},
                                    {&compress_pck_definition, &uncompress_pck_definition}});
}
