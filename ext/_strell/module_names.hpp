// The _strell module's name table, created once at initialisation.
#pragma once
#include <Python.h>

#include "frame/ref.hpp"

namespace strell {

inline constexpr const char* kModuleName = "lumora.ext._strell";

struct Names {
  frame::Ref numpy, strip;
};
Names& names();

extern PyMethodDef split_tokens_definition;

}  // namespace strell
