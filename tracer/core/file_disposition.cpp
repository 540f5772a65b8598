// The CFileDisposition type: seven plain attributes, unset until the Python side sets them.
#include "tracer/core/file_disposition.hpp"

#include <Python.h>

#include <cstddef>
#include <iterator>

#include "tracer/core/process_state.hpp"
#include "tracer/core/python_compat.hpp"

namespace tallyra {

namespace {

// A plain object attribute with the empty documentation string.
constexpr PyMemberDef disposition_member(const char* name, std::size_t offset) {
  return {name, compat::kObjectMember, static_cast<Py_ssize_t>(offset), 0, PyDoc_STR("")};
}

// The attributes, in the published order: the one list that the member table, the collector's
// visit and clear all read.
PyMemberDef disposition_members[] = {
    disposition_member("original_filename", offsetof(CFileDisposition, original_filename)),
    disposition_member("canonical_filename", offsetof(CFileDisposition, canonical_filename)),
    disposition_member("source_filename", offsetof(CFileDisposition, source_filename)),
    disposition_member("trace", offsetof(CFileDisposition, trace)),
    disposition_member("reason", offsetof(CFileDisposition, reason)),
    disposition_member("file_tracer", offsetof(CFileDisposition, file_tracer)),
    disposition_member("has_dynamic_filename", offsetof(CFileDisposition, has_dynamic_filename)),
    {nullptr, 0, 0, 0, nullptr},
};
constexpr std::size_t kAttributeCount = std::size(disposition_members) - 1;

PyObject*& attribute_field(PyObject* object, const PyMemberDef& member) {
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + member.offset);
}

// A file tracer commonly refers back to its disposition: a cycle only the collector can break.
int traverse_disposition(PyObject* object, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(object));  // instances of heap types hold their type
  for (std::size_t i = 0; i < kAttributeCount; ++i) {
    Py_VISIT(attribute_field(object, disposition_members[i]));
  }
  return 0;
}

int clear_disposition(PyObject* object) {
  for (std::size_t i = 0; i < kAttributeCount; ++i) {
    Py_CLEAR(attribute_field(object, disposition_members[i]));
  }
  return 0;
}

void dealloc_disposition(PyObject* object) {
  PyObject_GC_UnTrack(object);
  clear_disposition(object);
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types hold their type
}

PyType_Slot disposition_slots[] = {
    // The first line, up to "--", is the signature the interpreter keeps for inspect.signature
    // (named as the type is); __doc__ is what follows. The arguments are accepted and ignored.
    {Py_tp_doc,
     const_cast<char*>("CFileDispositionType(*args, **kwargs)\n--\n\nCFileDisposition objects")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_disposition)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse_disposition)},
    {Py_tp_clear, reinterpret_cast<void*>(clear_disposition)},
    {Py_tp_members, disposition_members},
    {0, nullptr},
};

PyType_Spec disposition_type_spec = {
    "tallyra.CFileDispositionType",
    static_cast<int>(sizeof(CFileDisposition)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    disposition_slots,
};

}  // namespace

PyObject* create_file_disposition_type() {
  PyObject* type = PyType_FromSpec(&disposition_type_spec);
  if (type != nullptr) {
    Py_XSETREF(process_state.file_disposition_type,
               reinterpret_cast<PyTypeObject*>(Py_NewRef(type)));
  }
  return type;
}

}  // namespace tallyra
