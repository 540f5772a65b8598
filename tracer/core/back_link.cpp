// The back link's capsule: the one place that writes it.
#include "tracer/core/back_link.hpp"

#include <Python.h>

namespace tallyra {
namespace {

int link_pointer_target = 0;  // a capsule's pointer may not be null; this is never read

}  // namespace

bool ensure_back_link(PyObject*& link, const char* name, void* owner) {
  if (link != nullptr) {
    return true;
  }
  link = PyCapsule_New(&link_pointer_target, name, nullptr);
  if (link == nullptr || PyCapsule_SetContext(link, owner) < 0) {
    Py_CLEAR(link);
    return false;
  }
  return true;
}

void cut_back_link(PyObject* link) {
  if (link != nullptr) {
    PyCapsule_SetContext(link, nullptr);
  }
}

}  // namespace tallyra
