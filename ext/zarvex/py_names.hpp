// The zarvex module's one table of names, integers and builtins, made once at initialisation
// and read-only afterwards, and its function definitions.
#pragma once
#include <Python.h>

#include "pyglue/constants.hpp"

namespace zarvex {

inline constexpr const char* kModuleName = "lumora.ext.zarvex";

struct Names {
  // Modules and attributes.
  pyglue::Name numpy{"numpy"}, os{"os"}, tempfile{"tempfile"};
  pyglue::Name empty{"empty"}, frombuffer{"frombuffer"}, ascontiguousarray{"ascontiguousarray"},
      uint8{"uint8"}, uint16{"uint16"}, uint32{"uint32"}, int32{"int32"}, offset{"offset"},
      astype{"astype"}, ravel{"ravel"}, ndim{"ndim"}, shape{"shape"};
  pyglue::Name mkstemp{"mkstemp"}, close{"close"}, unlink{"unlink"}, seek{"seek"}, read{"read"},
      read_binary{"rb"};
  pyglue::Name fstat{"fstat"}, lstat{"lstat"}, st_dev{"st_dev"}, st_ino{"st_ino"},
      st_mode{"st_mode"};
  // Parameters of uncompress_pck.
  pyglue::Name raw{"raw"}, dim1{"dim1"}, dim2{"dim2"}, overflow_pix{"overflowPix"},
      version{"version"}, normal_start{"normal_start"}, swap_needed{"swap_needed"};
  pyglue::Integer zero{0}, one{1}, two{2};
  pyglue::Builtin open{"open"}, print{"print"};
  pyglue::Builtin debug{"__debug__"};  // false when the interpreter runs optimised
};
// The module's one table; its members are made by the initialisation sequence.
inline Names the_names;
inline const Names& names() { return the_names; }

// Calls builtins.print with one text; false with an exception set.
bool print_text(PyObject* text);

extern PyMethodDef compress_pck_definition;
extern PyMethodDef uncompress_pck_definition;

}  // namespace zarvex
