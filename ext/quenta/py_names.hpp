// The quenta module's one table of names and builtins, and its function definitions.
#pragma once
#include <Python.h>

#include <cstdint>

#include "pyglue/constants.hpp"

namespace quenta {

inline constexpr const char* kModuleName = "lumora.ext.quenta";

struct Names {
  // numpy and what the functions take from it
  pyglue::Name numpy{"numpy"}, empty{"empty"}, zeros{"zeros"}, asarray{"asarray"},
      ascontiguousarray{"ascontiguousarray"}, int8{"int8"}, int32{"int32"}, int64{"int64"};
  pyglue::Name ravel{"ravel"};
  // parameters of the decoders
  pyglue::Name stream{"stream"}, size{"size"};
  pyglue::Builtin print{"print"};
};
// The module's one table; its members are made by the initialisation sequence.
inline Names the_names;
inline const Names& names() { return the_names; }

// The NumPy dtype of each element type the functions make or read; no other type has one.
template <typename Value>
PyObject* dtype_name() = delete;
template <>
inline PyObject* dtype_name<std::int64_t>() {
  return names().int64.get();
}
template <>
inline PyObject* dtype_name<std::int32_t>() {
  return names().int32.get();
}
template <>
inline PyObject* dtype_name<std::int8_t>() {
  return names().int8.get();
}

// Function definitions, one file per family of functions.
extern PyMethodDef comp_cbf32_definition;
extern PyMethodDef comp_cbf_definition;
extern PyMethodDef dec_cbf_definition;
extern PyMethodDef dec_cbf32_definition;
extern PyMethodDef dec_ty5_definition;

}  // namespace quenta
