// Module lumora.ext.zarvex: the mar345 "pack" codec.
#include <Python.h>

#include "frame/module.hpp"
#include "module_names.hpp"

namespace zarvex {

// Importing the module runs PyInit_zarvex, which hands frame::initialise_module a recipe with two
// callbacks: create_names fills the shared name table, and run_body fills the module dictionary.
// The builtins table is filled only after that call returns, so print_text cannot be used from
// run_body. Later callers reach both tables through names() and builtins(), and read module
// attributes through module_global.
Names& names() {
  static Names& the_names = *new Names;  // never destroyed, like the module
  return the_names;
}

Builtins& builtins() {
  static Builtins the_builtins;
  return the_builtins;
}

// PyDict_GetItemWithError returns a borrowed reference, hence Py_NewRef. Null without an exception
// means the key is absent and becomes a NameError; an exception raised by the lookup itself is
// passed on unchanged.
PyObject* module_global(PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(frame::state().dict.get(), name);
  if (found) return Py_NewRef(found);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return nullptr;
}

// The call's result is owned only so that it gets released; its value is ignored.
bool print_text(PyObject* text) {
  frame::Ref result = frame::Ref::steal(PyObject_CallOneArg(builtins().print, text));
  return static_cast<bool>(result);
}

namespace {

const char kDocstring[] =
    "Compressor and decompressor for the mar345 \"pack\" algorithm: CCP4 packed images,\n"
    "versions 1 and 2, with the overflow pixels of mar345 files.";

int create_names() {
  Names& n = names();
  struct Entry {
    frame::Ref* slot;
    const char* text;
  };
  // The text can differ from the field name: ascii holds "ASCII", read_binary "rb" and
  // overflow_pix "overflowPix".
  const Entry entries[] = {
      {&n.numpy, "numpy"}, {&n.os, "os"}, {&n.tempfile, "tempfile"}, {&n.empty, "empty"},
      {&n.frombuffer, "frombuffer"}, {&n.ascontiguousarray, "ascontiguousarray"},
      {&n.uint8, "uint8"}, {&n.uint16, "uint16"}, {&n.uint32, "uint32"}, {&n.int32, "int32"},
      {&n.dtype, "dtype"}, {&n.offset, "offset"}, {&n.astype, "astype"}, {&n.ravel, "ravel"},
      {&n.ndim, "ndim"}, {&n.shape, "shape"}, {&n.mkstemp, "mkstemp"}, {&n.encode, "encode"},
      {&n.ascii, "ASCII"}, {&n.close, "close"}, {&n.unlink, "unlink"}, {&n.seek, "seek"},
      {&n.read, "read"}, {&n.read_binary, "rb"}, {&n.backslashreplace, "backslashreplace"},
      {&n.raw, "raw"}, {&n.dim1, "dim1"}, {&n.dim2, "dim2"}, {&n.overflow_pix, "overflowPix"},
      {&n.version, "version"}, {&n.normal_start, "normal_start"},
      {&n.swap_needed, "swap_needed"}};
  for (const Entry& e : entries) {
    *e.slot = frame::intern(e.text);
    if (!*e.slot) return -1;
  }
  n.zero = frame::Ref::steal(PyLong_FromLong(0));
  n.one = frame::Ref::steal(PyLong_FromLong(1));
  n.two = frame::Ref::steal(PyLong_FromLong(2));
  return n.zero && n.one && n.two ? 0 : -1;
}

// Reads names(), so create_names must have succeeded first.
int run_body(PyObject*, PyObject* dict) {
  // PyDict_SetItemString takes its own reference, so this one is still released on return.
  frame::Ref authors = frame::Ref::steal(Py_BuildValue("[ss]", "Lumora native team", "Lumora codec maintainers"));
  if (!authors || PyDict_SetItemString(dict, "__authors__", authors.get()) < 0) return -1;
  const Names& n = names();
  if (frame::set_strings(dict, {{"__contact__", "lumora-native@lumora.invalid"},
                                {"__license__", "MIT"},
                                {"__copyright__", "Lumora native team"},
                                {"__date__", "04/11/2015"}}) < 0 ||
      frame::import_modules(dict, {n.numpy.get(), n.os.get(), n.tempfile.get()}) < 0) {
    return -1;
  }
  return frame::add_functions(dict, {&compress_pck_definition, &uncompress_pck_definition});
}

// The size of -1 declares that state lives in globals, which rules out separate copies per
// sub-interpreter. The method table is null because run_body adds the functions.
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "zarvex", kDocstring, -1, nullptr,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace zarvex

PyMODINIT_FUNC PyInit_zarvex() {
  // Static, so the slots start out null. Their order must match the recipe's name list and the
  // indices read below.
  static PyObject* builtin_slots[3];
  const frame::ModuleRecipe recipe{&zarvex::definition,
                               zarvex::kModuleName,
                               "lumora/ext/zarvex.cpp",
                               /*uses_numpy=*/true,
                               /*keeps_empty_unicode=*/false,
                               zarvex::create_names,
                               {"open", "print", "__debug__"},
                               builtin_slots,
                               zarvex::run_body};
  PyObject* module = frame::initialise_module(recipe);
  // These copies are also made when initialisation failed; the null module returned afterwards
  // reports that to the importer.
  zarvex::builtins().open = builtin_slots[0];
  zarvex::builtins().print = builtin_slots[1];
  zarvex::builtins().debug = builtin_slots[2];
  return module;
}
