// The quenta module's name table and looked-up builtins, created once at initialisation.
#pragma once
#include <Python.h>

#include "frame/ref.hpp"

namespace quenta {

inline constexpr const char* kModuleName = "lumora.ext.quenta";

struct Names {
  frame::Ref numpy, empty, zeros, dtype, int32, int64, stream, size, data;
  frame::Ref ravel, ascontiguousarray, int8, asarray;
};
Names& names();

struct Builtins {
  PyObject* print = nullptr;  // borrowed: builtins live as long as the process
};
Builtins& builtins();

// The module-level name `numpy`, looked up at each call so the module attribute decides;
// a new reference, or null with NameError.
PyObject* module_numpy();

// Function definitions, one file per family of functions.
extern PyMethodDef comp_cbf32_definition;
extern PyMethodDef comp_cbf_definition;
extern PyMethodDef dec_cbf_definition;
extern PyMethodDef dec_cbf32_definition;
extern PyMethodDef dec_TY5_definition;

}  // namespace quenta
