// split_tokens: the scanner's field boundaries turned into stripped slices of the argument.
#include <Python.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "ext/_strell/cif_scanner.hpp"
#include "ext/_strell/py_names.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/gil.hpp"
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

// Fields are cut in batches without the interpreter lock and turned into objects with it, so
// other threads run during the scan and no growing buffer of bounds is kept.
constexpr std::size_t kBatch = 512;

std::size_t count_fields(const std::uint8_t* text, std::size_t size) {
  pyglue::ReleasedGil unlocked;
  CifScanner scanner(text, size);
  FieldBounds field;
  std::size_t count = 0;
  while (scanner.next(field)) ++count;
  return count;
}

// A `bytes` or `bytearray` argument: each field is one new object of the argument's type,
// made straight from the stripped range (what slicing and strip() would give). The list is
// made at its final length from a first pass that only counts, so it never grows (a growing
// list reallocates, and a large one moves through fresh pages each time); a text changed
// between the passes by another thread still gives a well-formed list.
PyObject* collect_fields(const std::uint8_t* text, std::size_t size, MakeBytes make) {
  const std::size_t expected = count_fields(text, size);
  pyglue::Ref fields = pyglue::Ref::steal(PyList_New(static_cast<Py_ssize_t>(expected)));
  if (!fields) return nullptr;
  CifScanner scanner(text, size);
  std::array<FieldBounds, kBatch> batch;
  std::size_t filled = 0;
  bool more = true;
  while (more) {
    std::size_t taken = 0;
    {
      pyglue::ReleasedGil unlocked;
      FieldBounds field;
      while (taken < kBatch && (more = scanner.next(field))) {
        batch[taken++] = strip_ascii_whitespace(text, field);
      }
    }
    for (std::size_t i = 0; i < taken; ++i, ++filled) {
      PyObject* item = make(reinterpret_cast<const char*>(text) + batch[i].begin,
                            static_cast<Py_ssize_t>(batch[i].end - batch[i].begin));
      if (!item) return nullptr;
      if (filled < expected) {
        PyList_SET_ITEM(fields.get(), static_cast<Py_ssize_t>(filled), item);
      } else {
        const int appended = PyList_Append(fields.get(), item);
        Py_DECREF(item);
        if (appended < 0) return nullptr;
      }
    }
  }
  if (filled < expected && PyList_SetSlice(fields.get(), static_cast<Py_ssize_t>(filled),
                                           static_cast<Py_ssize_t>(expected), nullptr) < 0) {
    return nullptr;
  }
  return fields.release();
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
  return collect_fields(reinterpret_cast<const std::uint8_t*>(data),
                        static_cast<std::size_t>(length),
                        is_bytes ? PyBytes_FromStringAndSize : PyByteArray_FromStringAndSize);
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
