#include "pyglue/errors.hpp"

#include <frameobject.h>

#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"
#include "pyglue/saved_exception.hpp"

namespace pyglue {

void add_traceback_entry(const char* qualified_name, int source_line, const char* source_file,
                         PyObject* globals) {
  Ref entry;
  {
    // The pending exception is set aside while the entry's objects are built, so that
    // building them cannot clobber it.
    SavedException pending;
    Ref code = Ref::steal(
        reinterpret_cast<PyObject*>(PyCode_NewEmpty(source_file, qualified_name, source_line)));
    if (code && globals) {
      entry = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
          PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals, nullptr)));
    }
  }
  // A frame that has run no instruction reports its code's first line, which is source_line.
  if (entry) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(entry.get()));
}

PyObject* fail(const char* qualified_name, int source_line) {
  // A failure that set no exception is a fault of the glue; a traceback entry for nothing
  // would crash the interpreter, so it becomes the interpreter's own SystemError.
  if (!PyErr_Occurred()) {
    PyErr_Format(PyExc_SystemError, "%s returned NULL without setting an exception",
                 qualified_name);
  }
  add_traceback_entry(qualified_name, source_line, state().source_file, state().dict.get());
  return nullptr;
}

}  // namespace pyglue
