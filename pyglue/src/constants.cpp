/*
 * Collects constants in a linked list as they are constructed and later creates their Python
 * objects. Construction only stores values and links, so it needs no running interpreter.
 */
#include "pyglue/constants.hpp"

#include "pyglue/ref.hpp"

namespace pyglue {

// The first constant becomes `first_`; each later one is appended behind `last_`, which keeps
// declaration order.
Constant::Constant(Kind kind, const char* text, long value) noexcept
    : kind_(kind), text_(text), value_(value) {
  (last_ ? last_->next_ : first_) = this;
  last_ = this;
}

bool Constant::make(PyObject* builtins) {
  switch (kind_) {
    case Kind::name: object_ = PyUnicode_InternFromString(text_); break;
    case Kind::integer: object_ = PyLong_FromLong(value_); break;
    case Kind::builtin: {
      Ref found = Ref::steal(PyObject_GetAttrString(builtins, text_));
      if (!found) {
        // Only a missing attribute is turned into NameError; other exceptions pass through
        // unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        Ref text = Ref::steal(PyUnicode_FromString(text_));
        if (text) PyErr_Format(PyExc_NameError, "name '%U' is not defined", text.get());
        return false;
      }
      // The builtins module lives as long as the process: a borrowed object is enough.
      object_ = found.get();
      break;
    }
  }
  return object_ != nullptr;
}

bool Constant::make_names_and_integers() {
  for (Constant* c = first_; c; c = c->next_) {
    // Objects already made are kept, so a repeated pass creates none twice.
    if (c->kind_ != Kind::builtin && !c->object_ && !c->make(nullptr)) return false;
  }
  return true;
}

bool Constant::look_up_builtins(PyObject* builtins) {
  for (Constant* c = first_; c; c = c->next_) {
    if (c->kind_ == Kind::builtin && !c->make(builtins)) return false;
  }
  return true;
}

}  // namespace pyglue
