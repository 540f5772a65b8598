// Module lumora.ext._strell: the CIF tokenizer.
#include <Python.h>

#include "ext/_strell/py_names.hpp"
#include "ext/common/py_kernel_request.hpp"
#include "pyglue/module.hpp"

// The braced arguments are matched by position, so their order must follow the parameter's fields.
// The import list holds the address of the numpy name, not its object, because the members of
// the_names are made only during the initialisation this call starts; reading the object here
// would be too early.
PyMODINIT_FUNC PyInit__strell() {
  using namespace strell;
  // No docstring in the definition: the body sets __doc__.
  return pyglue::initialise_module({kModuleName,
                                    /*docstring=*/nullptr,
                                    "lumora/ext/_strell.cpp",
                                    /*uses_numpy=*/true,
                                    /*extra_body=*/lumora::apply_kernel_request,
                                    {{"__doc__", "Cif parser helper functions"},
                                     {"__author__", "Lumora native team"},
                                     {"__contact__", "lumora-native@lumora.invalid"},
                                     {"__license__", "MIT"},
                                     {"__copyright__", "Lumora native team"},
                                     {"__date__", "30/10/2015"}},
                                    {&the_names.numpy},
                                    {&split_tokens_definition}});
}
