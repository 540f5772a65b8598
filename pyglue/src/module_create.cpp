// The module object every initialisation starts from; apart from the shared sequence
// (module.cpp), so that a module with an initialisation of its own links only this.
#include <Python.h>

#include "pyglue/module.hpp"
#include "pyglue/ref.hpp"

namespace pyglue {

Ref create_module(PyModuleDef& definition) {
  Ref module = Ref::steal(PyModule_Create(&definition));
  if (!module) return Ref();
#ifdef Py_GIL_DISABLED
  if (PyUnstable_Module_SetGIL(module.get(), Py_MOD_GIL_NOT_USED) < 0) return Ref();
#endif
  return module;
}

}  // namespace pyglue
