// The _strell module's one table of names, made once at initialisation.
#pragma once
#include <Python.h>

#include "frame/constants.hpp"

namespace strell {

inline constexpr const char* kModuleName = "lumora.ext._strell";

struct Names {
  frame::Name numpy{"numpy"}, strip{"strip"};
};
const Names& names();

extern PyMethodDef split_tokens_definition;

}  // namespace strell
