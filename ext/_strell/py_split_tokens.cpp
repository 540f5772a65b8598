// split_tokens: the scanner's field boundaries turned into stripped slices of the argument.
#include <Python.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "cif_scanner.hpp"
#include "py_names.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/ref.hpp"

namespace strell {

namespace {

constexpr pyglue::Function kSplitTokens{"split_tokens", "lumora.ext._strell.split_tokens",
                                        __LINE__};

// Read access to a bytearray argument while fields are cut from it: the export keeps the
// argument from being resized under the scan.
class HeldText : public pyglue::HeldBuffer {
 public:
  bool acquire(PyObject* obj) { return request(obj, PyBUF_SIMPLE); }
  const char* text() const noexcept { return static_cast<const char*>(memory()); }
};

// Positions are signed 32-bit, so longer texts are refused.
bool check_length(Py_ssize_t length) {
  if (length <= INT32_MAX) return true;
  PyErr_Format(PyExc_OverflowError, "text of %zd bytes is longer than 2147483647 bytes", length);
  return false;
}

using MakeBytes = PyObject* (*)(const char*, Py_ssize_t);

// A `bytes` or `bytearray` argument: each field is one new object of the argument's type,
// made straight from the stripped range (what slicing and strip() would give).
bool collect_fields(const std::uint8_t* text, std::size_t size, MakeBytes make, PyObject* fields) {
  CifScanner scanner(text, size);
  FieldBounds field;
  while (scanner.next(field)) {
    const FieldBounds stripped = strip_ascii_whitespace(text, field);
    pyglue::Ref item =
        pyglue::Ref::steal(make(reinterpret_cast<const char*>(text) + stripped.begin,
                                static_cast<Py_ssize_t>(stripped.end - stripped.begin)));
    if (!item || PyList_Append(fields, item.get()) < 0) return false;
  }
  return true;
}

// text[begin:end].strip(), or text[begin:].strip() for a field that runs to the end.
PyObject* stripped_slice(PyObject* text, FieldBounds field, bool to_end) {
  pyglue::Ref begin = pyglue::Ref::steal(PyLong_FromSize_t(field.begin));
  pyglue::Ref end =
      to_end ? pyglue::Ref::borrow(Py_None) : pyglue::Ref::steal(PyLong_FromSize_t(field.end));
  if (!begin || !end) return nullptr;
  pyglue::Ref bounds = pyglue::Ref::steal(PySlice_New(begin.get(), end.get(), nullptr));
  pyglue::Ref piece = pyglue::Ref::steal(bounds ? PyObject_GetItem(text, bounds.get()) : nullptr);
  return piece ? PyObject_CallMethodNoArgs(piece.get(), names().strip.get()) : nullptr;
}

// The bytearray constructor takes an integer-like object (before any buffer it exports) as a
// count of zero bytes to make, and len() refuses it only afterwards: such an argument gets
// len()'s error before anything is allocated.
bool check_not_a_count(PyObject* text) {
  if (!PyIndex_Check(text)) return true;
  const PySequenceMethods* sequence = Py_TYPE(text)->tp_as_sequence;
  const PyMappingMethods* mapping = Py_TYPE(text)->tp_as_mapping;
  if ((sequence && sequence->sq_length) || (mapping && mapping->mp_length)) return true;
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(text)->tp_name);
  return false;
}

// Any other argument goes through the interpreter: copied by the bytearray constructor,
// measured by len(), and sliced and stripped as its own type does it, so its fields and its
// errors are the ones those operations give.
PyObject* split_other(PyObject* text) {
  if (!check_not_a_count(text)) return nullptr;
  const pyglue::Ref copy = pyglue::Ref::steal(PyByteArray_FromObject(text));
  if (!copy) return nullptr;
  const Py_ssize_t length = PyObject_Size(text);
  if (length < 0 || !check_length(length)) return nullptr;
  pyglue::Ref fields = pyglue::Ref::steal(PyList_New(0));
  if (!fields) return nullptr;
  // The scan reads the private copy only, which no Python code can reach.
  const auto size = static_cast<std::size_t>(std::min(length, PyByteArray_GET_SIZE(copy.get())));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(copy.get()));
  CifScanner scanner(bytes, size);
  FieldBounds field;
  while (scanner.next(field)) {
    const pyglue::Ref item = pyglue::Ref::steal(stripped_slice(text, field, field.end == size));
    if (!item || PyList_Append(fields.get(), item.get()) < 0) return nullptr;
  }
  return fields.release();
}

// Everything the call holds lives in this scope, so it is released before the traceback entry.
PyObject* split_tokens_call(PyObject* text) {
  const bool is_bytes = PyBytes_CheckExact(text);
  if (!is_bytes && !PyByteArray_CheckExact(text)) return split_other(text);

  HeldText held;
  if (!is_bytes && !held.acquire(text)) return nullptr;
  const char* data = is_bytes ? PyBytes_AS_STRING(text) : held.text();
  const Py_ssize_t length = is_bytes ? PyBytes_GET_SIZE(text) : held.length_bytes();
  if (!check_length(length)) return nullptr;
  pyglue::Ref fields = pyglue::Ref::steal(PyList_New(0));
  if (!fields ||
      !collect_fields(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length),
                      is_bytes ? PyBytes_FromStringAndSize : PyByteArray_FromStringAndSize,
                      fields.get())) {
    return nullptr;
  }
  return fields.release();
}

}  // namespace

PyMethodDef split_tokens_definition =
    pyglue::one_argument_function<kSplitTokens, split_tokens_call>(
        "split_tokens(bytes_text, /)\n--\n\n"
        "\n    Separate the text representing a CIF file into a list of tokens. \n\n"
        "    @param bytes_text: the content of the CIF - file\n"
        "    @type bytes_text:  8-bit string (str in python2 or bytes in python3)\n"
        "    @return: list of all the fields of the CIF\n"
        "    @rtype: list\n    ");

}  // namespace strell
