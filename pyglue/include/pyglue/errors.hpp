// Traceback entries: every failing function adds exactly one, naming itself.
#pragma once
#include <Python.h>

namespace pyglue {

// Pushes a traceback entry for the pending exception: a frame whose code object carries the
// function's qualified name, the module's source path and a line, with the module dictionary
// as globals.
void add_traceback_entry(const char* qualified_name, int source_line, const char* source_file,
                         PyObject* globals);

// The one ending of a failing Python-callable function (pyglue/functions.hpp calls it), after
// everything the call held has been released: one traceback entry with the module's source
// path and dictionary, then null for the interpreter. The line is that of the function's
// record, a place in the glue that means something whatever step failed. With no exception
// pending it sets a SystemError first, so there is always one for the entry.
PyObject* fail(const char* qualified_name, int source_line);

}  // namespace pyglue
