// File-tracer plug-ins: the steps of a call or line event for files measured through a
// plug-in's file tracer, and the shut-off of a plug-in whose answers cannot be used.
#pragma once

#include <Python.h>

#include <cstdint>

#include "ctracer.hpp"
#include "pyglue/ref.hpp"

namespace tallyra {

// The attribute names the plug-in steps use, each written once: (member, text), in the order
// they are made.
#define TALLYRA_ATTRIBUTE_NAMES(X)                      \
  X(trace, "trace")                                     \
  X(file_tracer, "file_tracer")                         \
  X(tallyra_enabled, "_tallyra_enabled")                \
  X(tallyra_plugin, "_tallyra_plugin")                  \
  X(tallyra_plugin_name, "_tallyra_plugin_name")        \
  X(dynamic_source_filename, "dynamic_source_filename") \
  X(line_number_range, "line_number_range")

// Interned once at module initialisation and kept for the life of the process.
struct AttributeNames {
#define TALLYRA_ATTRIBUTE_NAME_MEMBER(member, text) PyObject* member;
  TALLYRA_ATTRIBUTE_NAMES(TALLYRA_ATTRIBUTE_NAME_MEMBER)
#undef TALLYRA_ATTRIBUTE_NAME_MEMBER
};
extern AttributeNames attribute_names;

int prepare_attribute_names();

// file_tracer._tallyra_plugin._tallyra_plugin_name, or null with the look-up's exception.
pyglue::Ref fetch_plugin_name(PyObject* file_tracer);

enum class DynamicName { failed, named, not_measured, shut_off };

// Asks the file tracer which source this frame belongs to, and whether that source is
// included; on `named`, `name` holds the new trace name.
DynamicName resolve_dynamic_name(CTracer* self, PyFrameObject* frame, PyObject* disposition,
                                 PyObject* file_tracer, PyObject* trace_name, pyglue::Ref& name);

enum class LineRange { failed, range, skip };

// The lines a line event stands for, from the current frame's file tracer. `skip` means the
// plug-in was shut off and the event records nothing.
LineRange read_line_range(CTracer* self, PyFrameObject* frame, int32_t& first, int32_t& last);

// Prints the pending exception, then switches off the plug-in behind the disposition and
// reports it through `warn`. Never fails; no exception stays pending.
void shut_off_plugin(CTracer* self, PyObject* disposition);

}  // namespace tallyra
