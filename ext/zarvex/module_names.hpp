// The zarvex module's name table, constants and looked-up builtins, created once at
// initialisation and read-only afterwards.
#pragma once
#include <Python.h>

#include "frame/ref.hpp"

namespace zarvex {

inline constexpr const char* kModuleName = "lumora.ext.zarvex";

struct Names {
  // Modules and attributes.
  frame::Ref numpy, os, tempfile, empty, frombuffer, ascontiguousarray, uint8, uint16, uint32,
      int32, dtype, offset, astype, ravel, ndim, shape, mkstemp, encode, ascii, close, unlink,
      seek, read, read_binary, backslashreplace;
  // Parameters of uncompress_pck.
  frame::Ref raw, dim1, dim2, overflow_pix, version, normal_start, swap_needed;
  // Small integers.
  frame::Ref zero, one, two;
};
Names& names();

struct Builtins {
  // Borrowed: builtins live as long as the process.
  PyObject* open = nullptr;
  PyObject* print = nullptr;
  PyObject* debug = nullptr;  // __debug__: false when the interpreter runs optimised
};
Builtins& builtins();

// A module-level name (numpy, os, tempfile), looked up at each call so that the module
// attribute decides; a new reference, or null with NameError.
PyObject* module_global(PyObject* name);

// Calls builtins.print with one text; false with an exception set.
bool print_text(PyObject* text);

extern PyMethodDef compress_pck_definition;
extern PyMethodDef uncompress_pck_definition;

}  // namespace zarvex
