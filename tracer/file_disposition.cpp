// The CFileDisposition type: seven plain attributes, unset until the Python side sets them.
#include "file_disposition.hpp"

#include <Python.h>

#include <cstddef>

#include "interpreter_compat.hpp"

namespace tallyra {

// Builds a garbage-collected Python heap type whose instances hold object references exposed as
// plain attributes. The member table maps attribute names to struct offsets, so reads and writes
// need no accessor code here. Traverse, clear and the member table must cover the same fields. The
// pointer below owns its own reference to the type, set when the type is created.
PyTypeObject* file_disposition_type = nullptr;

namespace {

// A file tracer commonly refers back to its disposition: a cycle only the collector can break.
int CFileDisposition_traverse(PyObject* object, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<CFileDisposition*>(object);
  Py_VISIT(Py_TYPE(object));  // instances of heap types hold their type
  // Py_VISIT skips a null field and returns early if the visitor gives nonzero.
  Py_VISIT(self->original_filename);
  Py_VISIT(self->canonical_filename);
  Py_VISIT(self->source_filename);
  Py_VISIT(self->trace);
  Py_VISIT(self->reason);
  Py_VISIT(self->file_tracer);
  Py_VISIT(self->has_dynamic_filename);
  return 0;
}

int CFileDisposition_clear(PyObject* object) {
  auto* self = reinterpret_cast<CFileDisposition*>(object);
  // Py_CLEAR nulls the field before dropping the reference, so Python code run by that release
  // never sees a dangling pointer, and a second clear does nothing.
  Py_CLEAR(self->original_filename);
  Py_CLEAR(self->canonical_filename);
  Py_CLEAR(self->source_filename);
  Py_CLEAR(self->trace);
  Py_CLEAR(self->reason);
  Py_CLEAR(self->file_tracer);
  Py_CLEAR(self->has_dynamic_filename);
  return 0;
}

void CFileDisposition_dealloc(PyObject* object) {
  // Untracked first, so a collection triggered by the releases below cannot traverse a
  // half-destroyed object.
  PyObject_GC_UnTrack(object);
  CFileDisposition_clear(object);
  // Read before tp_free, after which the object's memory is gone.
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types hold their type
}

#define TALLYRA_DISPOSITION_MEMBER(field) \
  { #field, compat::kObjectMember, offsetof(CFileDisposition, field), 0, PyDoc_STR("") }

PyMemberDef CFileDisposition_members[] = {
    TALLYRA_DISPOSITION_MEMBER(original_filename),
    TALLYRA_DISPOSITION_MEMBER(canonical_filename),
    TALLYRA_DISPOSITION_MEMBER(source_filename),
    TALLYRA_DISPOSITION_MEMBER(trace),
    TALLYRA_DISPOSITION_MEMBER(reason),
    TALLYRA_DISPOSITION_MEMBER(file_tracer),
    TALLYRA_DISPOSITION_MEMBER(has_dynamic_filename),
    {nullptr, 0, 0, 0, nullptr},
};

#undef TALLYRA_DISPOSITION_MEMBER

PyType_Slot CFileDisposition_slots[] = {
    {Py_tp_doc, const_cast<char*>("CFileDisposition objects")},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(CFileDisposition_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(CFileDisposition_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(CFileDisposition_clear)},
    {Py_tp_members, CFileDisposition_members},
    {0, nullptr},
};

PyType_Spec CFileDisposition_type_shape = {
    "tallyra.CFileDispositionType",
    static_cast<int>(sizeof(CFileDisposition)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    CFileDisposition_slots,
};

}  // namespace

PyObject* create_file_disposition_type() {
  PyObject* type = PyType_FromSpec(&CFileDisposition_type_shape);
  if (type != nullptr) {
    // The caller gets one reference and the global another; a repeated call releases the type held
    // before, while a failed one leaves it in place.
    Py_XSETREF(file_disposition_type, reinterpret_cast<PyTypeObject*>(Py_NewRef(type)));
  }
  return type;
}

}  // namespace tallyra
