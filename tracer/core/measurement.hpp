// The per-file decision that CTracer and CMonitor share: the disposition cache and the
// should_trace call, the plug-in steps for a file measured through a file tracer, and the
// opening of the file's record in `data`.
//
// Every routine returns true on success, or false with a Python exception pending.
#pragma once

#include <Python.h>

#include "pyglue/ref.hpp"
#include "tracer/core/recording_core.hpp"

namespace tallyra {

// The disposition of a file: cached per file name in should_trace_cache, asked of
// should_trace(filename, frame) once. A null `frame` stands for the frame running now, which
// is then made only if a Python function needs it (the monitoring API hands over no frame).
[[nodiscard]] bool find_disposition(RecordingCore& core, PyObject* filename, PyFrameObject* frame,
                                    pyglue::Ref& disposition);

// Whether a disposition that measures its file does so through a plug-in's file tracer.
bool measures_through_plugin(PyObject* disposition);

// Where a measured frame's records go; file_dict stays null for a frame that is not measured.
// Both are held: the calls between the decision and their use may run Python code.
struct Measurement {
  pyglue::Ref file_dict;
  pyglue::Ref file_tracer = pyglue::Ref::borrow(Py_None);
};

// Decides from a disposition whether the frame is measured and opens its file's record in
// `data` (with the plug-in steps for a file tracer). `frame` as for find_disposition.
[[nodiscard]] bool decide_measurement(RecordingCore& core, PyFrameObject* frame,
                                      PyObject* disposition, Measurement& measurement);

}  // namespace tallyra
