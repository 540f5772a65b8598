// The zarvex module's one table of names, integers and builtins, made once at initialisation
// and read-only afterwards, and its function definitions.
#pragma once
#include <Python.h>

#include "frame/constants.hpp"

namespace zarvex {

inline constexpr const char* kModuleName = "lumora.ext.zarvex";

struct Names {
  // Modules and attributes.
  frame::Name numpy{"numpy"}, os{"os"}, tempfile{"tempfile"};
  frame::Name empty{"empty"}, frombuffer{"frombuffer"}, ascontiguousarray{"ascontiguousarray"},
      uint8{"uint8"}, uint16{"uint16"}, uint32{"uint32"}, int32{"int32"}, offset{"offset"},
      astype{"astype"}, ravel{"ravel"}, ndim{"ndim"}, shape{"shape"};
  frame::Name mkstemp{"mkstemp"}, close{"close"}, unlink{"unlink"}, seek{"seek"}, read{"read"},
      read_binary{"rb"};
  frame::Name fstat{"fstat"}, lstat{"lstat"}, st_dev{"st_dev"}, st_ino{"st_ino"},
      st_mode{"st_mode"};
  // Parameters of uncompress_pck.
  frame::Name raw{"raw"}, dim1{"dim1"}, dim2{"dim2"}, overflow_pix{"overflowPix"},
      version{"version"}, normal_start{"normal_start"}, swap_needed{"swap_needed"};
  frame::Integer zero{0}, one{1}, two{2};
  frame::Builtin open{"open"}, print{"print"};
  frame::Builtin debug{"__debug__"};  // false when the interpreter runs optimised
};
// The module's one table; its members are made by the initialisation sequence.
inline Names the_names;
inline const Names& names() { return the_names; }

// Calls builtins.print with one text; false with an exception set.
bool print_text(PyObject* text);

extern PyMethodDef compress_pck_definition;
extern PyMethodDef uncompress_pck_definition;

}  // namespace zarvex
