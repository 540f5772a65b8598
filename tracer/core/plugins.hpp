// File-tracer plug-ins: the steps of a call or line event for files measured through a
// plug-in's file tracer, and the shut-off of a plug-in whose answers cannot be used.
#pragma once

#include <Python.h>

#include <cstdint>

#include "pyglue/ref.hpp"
#include "tracer/core/recording_core.hpp"

namespace tallyra {

// Interns the attribute names the plug-in steps use into the process state (at module
// initialisation); false with an exception pending.
[[nodiscard]] bool prepare_attribute_names();

// file_tracer._tallyra_plugin._tallyra_plugin_name, or null with the look-up's exception.
pyglue::Ref fetch_plugin_name(PyObject* file_tracer);

enum class DynamicName { failed, named, not_measured, shut_off };

// Asks the file tracer which source this frame belongs to, and whether that source is
// included; on `named`, `name` holds the new trace name.
DynamicName resolve_dynamic_name(RecordingCore& core, PyFrameObject* frame, PyObject* disposition,
                                 PyObject* file_tracer, PyObject* trace_name, pyglue::Ref& name);

enum class LineRange { failed, range, skip };

// The lines a line event stands for, from the frame's file tracer. `skip` means the plug-in
// was shut off and the event records nothing.
LineRange read_line_range(RecordingCore& core, PyObject* file_tracer, PyObject* disposition,
                          PyFrameObject* frame, int32_t& first, int32_t& last);

// Prints the pending exception, then switches off the plug-in behind the disposition and
// reports it through `warn`. Never fails; no exception stays pending.
void shut_off_plugin(RecordingCore& core, PyObject* disposition);

}  // namespace tallyra
