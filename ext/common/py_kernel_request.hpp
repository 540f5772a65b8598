// The kernel a test or benchmark asks for at import (LUMORA_KERNEL): glue shared by the modules
// whose cores have vector kernels, each of which applies it to its own copy of the choice.
#pragma once
#include <Python.h>

namespace lumora {

// Lowers the process's kernel to the one the interpreter's environment names; a value that
// names no kernel keeps the default and warns. A step of a module's body
// (pyglue::ModuleRecipe::extra_body) that sets nothing in the module's dict. False with an
// exception (the warning turned into an error, or a failed look-up).
bool apply_kernel_request(PyObject* module_dict);

}  // namespace lumora
