// Traceback entries: every failing function adds exactly one, naming itself.
#pragma once
#include <Python.h>

namespace frame {

// Pushes a traceback entry for the pending exception: a frame whose code object carries the
// function's qualified name, the module's source path and the failing statement's line,
// with the module dictionary as globals.
void add_traceback_entry(const char* qualified_name, int source_line, const char* source_file,
                         PyObject* globals);

// The usual ending of a failing Python-callable function: one traceback entry with the
// module's source path and dictionary, then null for the interpreter.
PyObject* fail(const char* qualified_name, int source_line);

}  // namespace frame
