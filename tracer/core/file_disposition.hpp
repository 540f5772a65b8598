// CFileDisposition: the record by which the Python side's should_trace says what to do with
// one file. The tracer reads its fields directly.
#pragma once

#include <Python.h>

#include "tracer/core/process_state.hpp"

namespace tallyra {

struct CFileDisposition {
  PyObject_HEAD PyObject* original_filename;
  PyObject* canonical_filename;
  PyObject* source_filename;  // the key of the file's records in `data`
  PyObject* trace;            // measured only if this is True itself
  PyObject* reason;
  PyObject* file_tracer;           // None, or the file-tracer plug-in object
  PyObject* has_dynamic_filename;  // True when the file tracer names the source per frame
};

// Makes the type once per process and keeps it in the process state for is_file_disposition.
PyObject* create_file_disposition_type();

inline bool is_file_disposition(PyObject* object) {
  PyTypeObject* type = process_state.file_disposition_type;
  return type != nullptr && PyObject_TypeCheck(object, type) != 0;
}

}  // namespace tallyra
