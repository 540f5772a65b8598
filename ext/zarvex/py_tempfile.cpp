#include "py_tempfile.hpp"

#include <utility>

#include "frame/calls.hpp"
#include "frame/saved_exception.hpp"
#include "py_names.hpp"

namespace zarvex {

namespace {

// Unpacks an iterable of exactly two items, with the interpreter's unpacking messages.
bool unpack_pair(PyObject* pair, frame::Ref& first, frame::Ref& second) {
  frame::Ref iterator = frame::Ref::steal(PyObject_GetIter(pair));
  if (!iterator) return false;
  frame::Ref* targets[] = {&first, &second};
  for (Py_ssize_t index = 0; index < 2; ++index) {
    *targets[index] = frame::Ref::steal(PyIter_Next(iterator.get()));
    if (!*targets[index]) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", index,
                     index == 1 ? "" : "s");
      }
      return false;
    }
  }
  frame::Ref extra = frame::Ref::steal(PyIter_Next(iterator.get()));
  if (extra) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
    return false;
  }
  return !PyErr_Occurred();
}

// os.<function>(argument); false with an exception.
bool call_os(PyObject* function_name, PyObject* argument) {
  const frame::Ref os = frame::module_global(names().os.get());
  frame::Ref result = frame::Ref::steal(
      os ? PyObject_CallMethodOneArg(os.get(), function_name, argument) : nullptr);
  return static_cast<bool>(result);
}

}  // namespace

bool TemporaryFile::create() {
  const frame::Ref tempfile = frame::module_global(names().tempfile.get());
  frame::Ref pair = frame::Ref::steal(
      tempfile ? PyObject_CallMethodNoArgs(tempfile.get(), names().mkstemp.get()) : nullptr);
  // Only a whole pair is the call's to close and remove.
  frame::Ref descriptor, path;
  if (!pair || !unpack_pair(pair.get(), descriptor, path)) return false;
  descriptor_ = std::move(descriptor);
  path_ = std::move(path);
  return true;
}

bool TemporaryFile::close_and_remove() {
  if (!descriptor_) return true;
  frame::Ref descriptor = std::move(descriptor_);
  frame::Ref path = std::move(path_);
  const bool closed = call_os(names().close.get(), descriptor.get());
  if (!closed) {
    // Remove the file all the same; the close error is the one reported.
    const frame::SavedException pending;
    call_os(names().unlink.get(), path.get());
    return false;
  }
  return call_os(names().unlink.get(), path.get());
}

TemporaryFile::~TemporaryFile() {
  if (!descriptor_) return;
  const frame::SavedException pending;
  close_and_remove();
}

}  // namespace zarvex
