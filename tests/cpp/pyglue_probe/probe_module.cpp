// Thin wrappers over the glue library's operations, for the Python tests.
#include <Python.h>

#include "ext/common/cpu_features.hpp"
#include "ext/common/py_kernel_request.hpp"
#include "pyglue/args.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/constants.hpp"
#include "pyglue/errors.hpp"
#include "pyglue/module.hpp"

#include <cstring>
#include <optional>

namespace {

struct Names {
  pyglue::Name a{"a"}, b{"b"}, c{"c"};
  pyglue::Builtin range{"range"};
};
// Constructed when the extension is loaded, before PyInit__pyglue_probe runs. The constant steps
// of initialise_module come after that, and parse() reads the names later still.
Names names;

// Turns the name given by a Python test into one of the library's own descriptors, which the
// caller must not free. An unknown name sets KeyError and returns null.
const pyglue::ElementType* element_named(const char* name) {
  static const pyglue::ElementType* const known[] = {
      &pyglue::kUInt8, &pyglue::kUInt16, &pyglue::kInt32, &pyglue::kUInt32, &pyglue::kInt64};
  for (const auto* type : known) {
    if (std::strcmp(type->name, name) == 0) return type;
  }
  PyErr_Format(PyExc_KeyError, "%s", name);
  return nullptr;
}

// The arguments (obj, element_name, ndim, flag) of view() and array().
struct HoldRequest {
  // Borrowed from the argument tuple, so it is valid for the length of the call and is not
  // released here.
  PyObject* obj;
  const pyglue::ElementType* type;
  int ndim;
  int flag;
};
std::optional<HoldRequest> parse_hold_request(PyObject* args) {
  HoldRequest request{};
  const char* element_name;
  // The "p" format takes the truth value of any object and stores 0 or 1 in an int, which is why
  // flag is not a bool.
  if (!PyArg_ParseTuple(args, "Osip", &request.obj, &element_name, &request.ndim, &request.flag))
    return std::nullopt;
  request.type = element_named(element_name);
  // Both empty results leave an exception set, by the argument parser or by element_named, so the
  // callers just return null.
  if (!request.type) return std::nullopt;
  return request;
}

// view(obj, element_name, ndim, contiguous) -> (length, stride) or None for a None view
PyObject* view(PyObject*, PyObject* args) {
  const std::optional<HoldRequest> request = parse_hold_request(args);
  if (!request) return nullptr;
  pyglue::TypedView held;
  const auto layout =
      request->flag ? pyglue::TypedView::Layout::contiguous : pyglue::TypedView::Layout::strided;
  if (!held.acquire(request->obj, *request->type, request->ndim, layout)) return nullptr;
  // None is acquired successfully but has no layout, so it is sorted out before the first
  // dimension is read.
  if (held.is_none()) Py_RETURN_NONE;
  return Py_BuildValue("nn", held.shape(0), held.stride(0));
}

// array(obj, element_name, ndim, writable) -> number of dimensions, or None for None
PyObject* array(PyObject*, PyObject* args) {
  const std::optional<HoldRequest> request = parse_hold_request(args);
  if (!request) return nullptr;
  pyglue::TypedArray held;
  // The ndarray type is in the state because the recipe at the end of this file asks for the NumPy
  // types; without that it would not have been imported.
  if (!held.acquire(request->obj, pyglue::state().numpy.ndarray, *request->type, request->ndim,
                    request->flag != 0))
    return nullptr;
  if (held.empty()) Py_RETURN_NONE;
  return PyLong_FromLong(held.ndim());
}

PyObject* format_check(PyObject*, PyObject* args) {
  const char* format;
  const char* element_name;
  if (!PyArg_ParseTuple(args, "ss", &format, &element_name)) return nullptr;
  // The name is looked up first, so an unknown element type raises KeyError whatever the format
  // is.
  const pyglue::ElementType* type = element_named(element_name);
  if (!type || !pyglue::check_element_format(format, *type)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* version_check(PyObject*, PyObject* args) {
  const char* runtime;
  if (!PyArg_ParseTuple(args, "s", &runtime)) return nullptr;
  // The overload with a runtime text lets a test play another interpreter: "2.7.18" is compared as
  // "2.7" and warns. The result is still None unless the warning is raised as an error.
  if (!pyglue::check_interpreter_version("lumora.ext.probe", runtime)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* type_size_check(PyObject*, PyObject* args) {
  const char *module, *type;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "ssn", &module, &type, &size)) return nullptr;
  PyTypeObject* found = pyglue::import_type_with_size_check(module, type, size);
  // The check returns a borrowed type, and the caller of a Python function must receive a
  // reference of its own.
  return found ? Py_NewRef(reinterpret_cast<PyObject*>(found)) : nullptr;
}

PyObject* to_c_long(PyObject*, PyObject* obj) {
  // The qualifier matters: inside this function the bare name would mean the wrapper itself.
  const std::optional<std::int32_t> value = pyglue::to_c_long(obj);
  return value ? PyLong_FromLong(*value) : nullptr;
}

// parse(*args, **kwargs) with parameters (a, b=None, c=None) -> (a, b, c)
PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Keyword values follow the positional ones in args, and kwnames names them. For parse(1, c=3),
  // args holds 1 and 3, nargs is 1 and kwnames is ("c",), which gives (1, None, 3). The final 1 is
  // the number of required parameters.
  const auto values = pyglue::parse_arguments("parse", {args, nargs, kwnames},
                                              {names.a.get(), names.b.get(), names.c.get()}, 1);
  if (!values) return pyglue::fail("_pyglue_probe.parse", __LINE__);
  return PyTuple_Pack(3, (*values)[0], (*values)[1], (*values)[2]);
}

PyObject* exact_bytes(PyObject*, PyObject* obj) {
  if (!pyglue::check_argument_type(obj, &PyBytes_Type, false, "stream")) return nullptr;
  Py_RETURN_NONE;
}

// (the kernel of this process, the best one the processor runs), as the cores choose them.
PyObject* kernels(PyObject*, PyObject*) {
  return Py_BuildValue("(ss)", lumora::kernel_name(lumora::process_kernel()),
                       lumora::kernel_name(lumora::processor_kernel()));
}

PyObject* fail_here(PyObject*, PyObject*) {
  PyErr_SetString(PyExc_RuntimeError, "probe failure");
  // A fixed number instead of __LINE__ stays the same when lines above it move.
  return pyglue::fail("_pyglue_probe.fail_here", 4242);
}

// A glue fault: a failure that set no exception.
PyObject* fail_without_exception(PyObject*, PyObject*) {
  return pyglue::fail("_pyglue_probe.fail_without_exception", 4343);
}

// The function objects keep pointers to these entries, so the table must have static storage. It
// needs no closing null entry, because module_body walks it by its array size. The flags must
// match each signature: parse takes four parameters and therefore needs the cast and both of its
// flags.
PyMethodDef methods[] = {
    {"view", view, METH_VARARGS, nullptr},
    {"array", array, METH_VARARGS, nullptr},
    {"format_check", format_check, METH_VARARGS, nullptr},
    {"version_check", version_check, METH_VARARGS, nullptr},
    {"type_size_check", type_size_check, METH_VARARGS, nullptr},
    {"to_c_long", to_c_long, METH_O, nullptr},
    {"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"exact_bytes", exact_bytes, METH_O, nullptr},
    {"fail_here", fail_here, METH_NOARGS, nullptr},
    {"fail_without_exception", fail_without_exception, METH_NOARGS, nullptr},
    {"kernels", kernels, METH_NOARGS, nullptr},
};

// The kernel asked for at import, as the codec modules apply it, so kernels() shows the choice.
bool module_body(PyObject* dict) {
  // Comes before the functions are added; if it fails, initialise_module takes the module out of
  // the module table again and the import fails.
  if (!lumora::apply_kernel_request(dict)) return false;
  for (PyMethodDef& m : methods) {
    // add_functions takes an initializer list, whose length is fixed in the source, so a table is
    // added one entry at a time.
    if (!pyglue::add_functions(dict, {&m})) return false;
  }
  return true;
}

}  // namespace

// The name has no dot, so set_package leaves __package__ alone. The three empty lists mean that
// everything particular to this module is done in module_body.
PyMODINIT_FUNC PyInit__pyglue_probe() {
  return pyglue::initialise_module(
      {"_pyglue_probe", nullptr, "_pyglue_probe.cpp", true, module_body, {}, {}, {}});
}
