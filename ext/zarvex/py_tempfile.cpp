#include "ext/zarvex/py_tempfile.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "ext/zarvex/py_names.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/saved_exception.hpp"

namespace zarvex {

namespace {

// Unpacks an iterable of exactly two items, with the interpreter's unpacking messages.
bool unpack_pair(PyObject* pair, pyglue::Ref& first, pyglue::Ref& second) {
  pyglue::Ref iterator = pyglue::Ref::steal(PyObject_GetIter(pair));
  if (!iterator) return false;
  pyglue::Ref* targets[] = {&first, &second};
  for (Py_ssize_t index = 0; index < 2; ++index) {
    *targets[index] = pyglue::Ref::steal(PyIter_Next(iterator.get()));
    if (!*targets[index]) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", index,
                     index == 1 ? "" : "s");
      }
      return false;
    }
  }
  pyglue::Ref extra = pyglue::Ref::steal(PyIter_Next(iterator.get()));
  if (extra) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
    return false;
  }
  return !PyErr_Occurred();
}

// os.<function>(argument); null with an exception.
pyglue::Ref os_result(PyObject* function_name, PyObject* argument) {
  const pyglue::Ref os = pyglue::module_global(names().os.get());
  return pyglue::Ref::steal(os ? PyObject_CallMethodOneArg(os.get(), function_name, argument)
                               : nullptr);
}

bool call_os(PyObject* function_name, PyObject* argument) {
  return static_cast<bool>(os_result(function_name, argument));
}

// A file as os.fstat / os.lstat describe it: which file it is, and whether it is a regular one.
struct FileIdentity {
  pyglue::Ref device;
  pyglue::Ref inode;
  bool regular = false;
};

// The file type bits of st_mode and the regular-file type, as Python's stat module has them
// on every platform.
constexpr long kFileTypeBits = 0170000;
constexpr long kRegularFile = 0100000;

// os.<function>(argument) as an identity; nullopt with an exception.
std::optional<FileIdentity> identity_of(PyObject* function_name, PyObject* argument) {
  const Names& n = names();
  const pyglue::Ref status = os_result(function_name, argument);
  if (!status) return std::nullopt;
  FileIdentity identity;
  identity.device = pyglue::Ref::steal(PyObject_GetAttr(status.get(), n.st_dev.get()));
  identity.inode = pyglue::Ref::steal(
      identity.device ? PyObject_GetAttr(status.get(), n.st_ino.get()) : nullptr);
  const pyglue::Ref mode = pyglue::Ref::steal(
      identity.inode ? PyObject_GetAttr(status.get(), n.st_mode.get()) : nullptr);
  const long mode_bits = mode ? PyLong_AsLong(mode.get()) : -1;
  if (mode_bits == -1 && (!mode || PyErr_Occurred())) return std::nullopt;
  identity.regular = (mode_bits & kFileTypeBits) == kRegularFile;
  return identity;
}

// 1 when both are the same regular file, 0 when not, -1 with an exception.
int same_regular_file(const FileIdentity& a, const FileIdentity& b) {
  if (!a.regular || !b.regular) return 0;
  const int same_device = PyObject_RichCompareBool(a.device.get(), b.device.get(), Py_EQ);
  if (same_device != 1) return same_device;
  return PyObject_RichCompareBool(a.inode.get(), b.inode.get(), Py_EQ);
}

// os.unlink(path) when the path names the descriptor's file; lstat, as unlink would remove a
// link itself, not the file it leads to.
bool remove_if_ours(PyObject* path, const FileIdentity& ours) {
  const std::optional<FileIdentity> named = identity_of(names().lstat.get(), path);
  const int same = named ? same_regular_file(ours, *named) : -1;
  if (same < 0) return false;
  if (same == 0) {
    PyErr_Format(PyExc_OSError,
                 "%R is not the regular file that the temporary descriptor refers to; it is left "
                 "in place",
                 path);
    return false;
  }
  return call_os(names().unlink.get(), path);
}

}  // namespace

bool TemporaryFile::create() {
  const pyglue::Ref tempfile = pyglue::module_global(names().tempfile.get());
  pyglue::Ref pair = pyglue::Ref::steal(
      tempfile ? PyObject_CallMethodNoArgs(tempfile.get(), names().mkstemp.get()) : nullptr);
  // Only a whole pair is the call's to close and remove.
  pyglue::Ref descriptor, path;
  if (!pair || !unpack_pair(pair.get(), descriptor, path)) return false;
  descriptor_ = std::move(descriptor);
  path_ = std::move(path);
  return true;
}

bool TemporaryFile::expected_file(PckExpectedFile& expected) const {
#if defined(_WIN32)
  const pyglue::Ref msvcrt = pyglue::Ref::steal(PyImport_ImportModule("msvcrt"));
  const pyglue::Ref handle = pyglue::Ref::steal(
      msvcrt ? PyObject_CallMethod(msvcrt.get(), "get_osfhandle", "O", descriptor_.get())
             : nullptr);
  if (!handle) return false;
  const long long value = PyLong_AsLongLong(handle.get());
  if (value == -1 && PyErr_Occurred()) return false;
  expected.handle = reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
  return true;
#else
  const std::optional<FileIdentity> ours = identity_of(names().fstat.get(), descriptor_.get());
  if (!ours) return false;
  expected.device = PyLong_AsUnsignedLongLong(ours->device.get());
  if (PyErr_Occurred()) return false;
  expected.inode = PyLong_AsUnsignedLongLong(ours->inode.get());
  return !PyErr_Occurred();
#endif
}

bool TemporaryFile::close_and_remove() {
  if (!descriptor_) return true;
  pyglue::Ref descriptor = std::move(descriptor_);
  pyglue::Ref path = std::move(path_);
  // Which file the call wrote, taken while the descriptor is open.
  const std::optional<FileIdentity> ours = identity_of(names().fstat.get(), descriptor.get());
  if (!ours) {
    const pyglue::SavedException pending;
    call_os(names().close.get(), descriptor.get());
    return false;
  }
  const bool closed = call_os(names().close.get(), descriptor.get());
  if (!closed) {
    // Remove the file all the same; the close error is the one reported.
    const pyglue::SavedException pending;
    remove_if_ours(path.get(), *ours);
    return false;
  }
  return remove_if_ours(path.get(), *ours);
}

TemporaryFile::~TemporaryFile() {
  if (!descriptor_) return;
  const pyglue::SavedException pending;
  close_and_remove();
}

}  // namespace zarvex
