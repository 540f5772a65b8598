// The back link from a callback the interpreter keeps (a weak reference's callback, a
// registered monitoring callback) to the recorder it serves: a capsule whose context points at
// the recorder. The callback holds the capsule, not the recorder, so the recorder can still be
// released while the callback lives; going, the recorder cuts the link, and a callback that
// comes later finds no recorder.
#pragma once

#include <Python.h>

namespace tallyra {

// Makes `link` (a new capsule named `name`, pointing at `owner`) unless it is made already.
// False with an exception pending, `link` left null.
[[nodiscard]] bool ensure_back_link(PyObject*& link, const char* name, void* owner);

// The recorder behind a link; null once the link is cut.
inline void* back_link_owner(PyObject* link) { return PyCapsule_GetContext(link); }

// Points the link (if made) at nothing: the callbacks that still hold it find no recorder.
void cut_back_link(PyObject* link);

}  // namespace tallyra
