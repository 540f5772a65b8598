// The _strell module's one table of names, made once at initialisation.
#pragma once
#include <Python.h>

#include "pyglue/constants.hpp"

namespace strell {

inline constexpr const char* kModuleName = "lumora.ext._strell";

struct Names {
  pyglue::Name numpy{"numpy"}, strip{"strip"};
};
// The module's one table; its members are made by the initialisation sequence.
inline Names the_names;
inline const Names& names() { return the_names; }

extern PyMethodDef split_tokens_definition;

}  // namespace strell
