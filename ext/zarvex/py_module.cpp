// Module lumora.ext.zarvex: the mar345 "pack" codec.
#include <Python.h>

#include "frame/module.hpp"
#include "frame/ref.hpp"
#include "py_names.hpp"

namespace zarvex {

namespace {
Names the_names;  // its members are made by the initialisation sequence
}  // namespace

const Names& names() { return the_names; }

bool print_text(PyObject* text) {
  const frame::Ref result = frame::Ref::steal(PyObject_CallOneArg(names().print.get(), text));
  return static_cast<bool>(result);
}

namespace {

const char kDocstring[] =
    "Compressor and decompressor for the mar345 \"pack\" algorithm: CCP4 packed images,\n"
    "versions 1 and 2, with the overflow pixels of mar345 files.";

bool run_body(PyObject* dict) {
  const frame::Ref authors =
      frame::Ref::steal(Py_BuildValue("[ss]", "Lumora native team", "Lumora codec maintainers"));
  const Names& n = names();
  return authors && PyDict_SetItemString(dict, "__authors__", authors.get()) == 0 &&
         frame::set_strings(dict, {{"__contact__", "lumora-native@lumora.invalid"},
                                   {"__license__", "MIT"},
                                   {"__copyright__", "Lumora native team"},
                                   {"__date__", "04/11/2015"}}) &&
         frame::import_modules(dict, {n.numpy.get(), n.os.get(), n.tempfile.get()}) &&
         frame::add_functions(dict, {&compress_pck_definition, &uncompress_pck_definition});
}

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "zarvex", kDocstring, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace zarvex

PyMODINIT_FUNC PyInit_zarvex() {
  return frame::initialise_module({&zarvex::definition, zarvex::kModuleName, "lumora/ext/zarvex.cpp",
                                   /*uses_numpy=*/true, zarvex::run_body});
}
