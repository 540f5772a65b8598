// uncompress_pck: the bytes of a mar345 file (or any bytes holding a pack header line and
// its stream) to a 2-D uint32 image, overflow pixels restored.
#include <Python.h>

#include <cstdint>

#include "frame/args.hpp"
#include "frame/buffers.hpp"
#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "frame/module.hpp"
#include "mar345_layout.hpp"
#include "mar345_overflow.hpp"
#include "module_names.hpp"
#include "pck_codec.hpp"
#include "pck_format.hpp"

namespace zarvex {

namespace {

constexpr const char* kQualifiedName = "lumora.ext.zarvex.uncompress_pck";

// Borrowed references, kept alive by the caller's args and kwargs. The field order must match the
// name list given to parse_arguments, since uncompress_call fills this struct by position. An
// omitted optional argument is None here, never null.
struct Arguments {
  PyObject* raw;
  PyObject* dim1;
  PyObject* dim2;
  PyObject* overflow_pix;
  PyObject* version;
  PyObject* normal_start;
  PyObject* swap_needed;
};

// Where the image lies in `raw`.
struct Layout {
  // Filled from dim1, while rows comes from dim2, so numpy's (rows, columns) shape reverses the
  // argument order.
  std::int32_t columns = 0;  // cdimx
  std::int32_t rows = 0;     // cdimy
  std::int32_t version = 0;  // cversion
  // Offset in raw just after the size fields, or the caller's normal_start. Both the stream start
  // and the end of the overflow records are worked out from it.
  std::int64_t normal_offset = 0;
  // Needed only by apply_overflow, to step back from normal_offset over the key.
  int key_length = 0;
};

// PyBytes_AS_STRING does no type check, so raw must already be known to be bytes. The pointer is
// borrowed and lasts as long as raw does.
const std::uint8_t* bytes_of(PyObject* raw) {
  return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw));
}

// The interpreter's int() of some bytes of raw, as a 32-bit count.
bool parse_count(PyObject* raw, ByteRange range, std::int32_t& value) {
  // The field is copied into a bytes object of its own because PyNumber_Long parses a whole
  // object. Surrounding blanks are accepted, so b" 2300" gives 2300, while an empty or non-numeric
  // field raises ValueError.
  frame::Ref text = frame::Ref::steal(PyBytes_FromStringAndSize(
      PyBytes_AS_STRING(raw) + range.begin, static_cast<Py_ssize_t>(range.size())));
  frame::Ref number = frame::Ref::steal(text ? PyNumber_Long(text.get()) : nullptr);
  if (!number) return false;
  value = frame::to_c_long(number.get());
  // -1 is both the error mark and a possible value, so only a pending exception makes it a
  // failure: the text "-1" parses successfully.
  return !(value == -1 && PyErr_Occurred());
}

bool convert(PyObject* obj, std::int32_t& value) {
  value = frame::to_c_long(obj);
  return !(value == -1 && PyErr_Occurred());
}

// The layout is searched for unless dim1, dim2, version (1 or 2) and normal_start are all given.
int wants_search(const Arguments& a) {
  // With either size missing, the header decides everything, and a version or normal_start that
  // was given is ignored.
  if (a.dim1 == Py_None || a.dim2 == Py_None) return 1;
  // Version 2 differs from 1 but not from 2, leaving differs at 0 and the decision to the last
  // line. Version 3 differs from both and returns 1, so the header is searched. A comparison that
  // raises returns -1.
  int differs = PyObject_RichCompareBool(a.version, names().one.get(), Py_NE);
  if (differs > 0) differs = PyObject_RichCompareBool(a.version, names().two.get(), Py_NE);
  if (differs != 0) return differs;
  return a.version == Py_None || a.normal_start == Py_None;
}

// On failure an exception is set, line holds the place for the traceback, and layout may be partly
// filled, so the caller must not use it.
bool find_layout(const Arguments& a, Layout& layout, int& line) {
  const int search = wants_search(a);
  if (search < 0) {
    line = __LINE__;
    return false;
  }
  if (search) {
    const std::size_t length = static_cast<std::size_t>(PyBytes_GET_SIZE(a.raw));
    const PckHeaderKey key = pck_find_header_key(bytes_of(a.raw), length);
    if (key.version == 0) {
      PyErr_SetString(PyExc_ValueError, "subsection not found");
      line = __LINE__;
      return false;
    }
    ByteRange columns, rows;
    pck_size_fields(key.sizes_offset, length, columns, rows);
    // The || stops at the first field that fails, so the second parse does not run with an
    // exception pending.
    if (!parse_count(a.raw, columns, layout.columns) || !parse_count(a.raw, rows, layout.rows)) {
      line = __LINE__;
      return false;
    }
    layout.version = key.version;
    layout.key_length = key.key_length;
    layout.normal_offset = static_cast<std::int64_t>(key.sizes_offset) + kPckSizeCharacters;
  } else {
    // normal_start is converted to 32 bits first and then widened into the 64-bit offset.
    std::int32_t normal_start = 0;
    if (!convert(a.dim1, layout.columns) || !convert(a.dim2, layout.rows) ||
        !convert(a.version, layout.version) || !convert(a.normal_start, normal_start)) {
      line = __LINE__;
      return false;
    }
    layout.normal_offset = normal_start;
    // No key was searched for, so its length follows from the version. Any version other than 1
    // takes the second length here, but one that is not 2 is refused just below.
    layout.key_length = layout.version == 1 ? kPckKeyLengthV1 : kPckKeyLengthV2;
  }
  if (layout.version != 1 && layout.version != 2) {
    PyErr_SetString(PyExc_RuntimeError,
                    "Cannot determine the compression scheme for PCK compression (either version 1 or 2)");
    line = __LINE__;
    return false;
  }
  return true;
}

// The number of overflow pixels: given, or read from the "HIGH" line of the text header.
bool overflow_count(const Arguments& a, std::int32_t& count, int& line) {
  // A given count wins and the text header is not read. Zero or a negative number switches the
  // overflow step off in uncompress_call.
  if (a.overflow_pix != Py_None) {
    if (convert(a.overflow_pix, count)) return true;
    line = __LINE__;
    return false;
  }
  const std::uint8_t* raw = bytes_of(a.raw);
  const ByteRange high_line = mar345_high_line(raw, static_cast<std::size_t>(PyBytes_GET_SIZE(a.raw)));
  ByteRange word;
  if (second_word(raw, high_line, word)) {
    if (parse_count(a.raw, word, count)) return true;
    line = __LINE__;
    return false;
  }
  // A HIGH line without a second word is not an error: the line is printed, the count becomes 0
  // and the image is still decoded. Only a failure to build or print the message stops the call.
  const ByteRange shown = strip_whitespace(raw, high_line);
  // With backslashreplace a non-ASCII byte cannot fail the decoding: byte 0xE9 is shown as \xe9.
  frame::Ref text = frame::Ref::steal(PyUnicode_DecodeASCII(
      PyBytes_AS_STRING(a.raw) + shown.begin, static_cast<Py_ssize_t>(shown.size()), "backslashreplace"));
  frame::Ref message = frame::Ref::steal(
      text ? PyUnicode_FromFormat("Error while looking for overflowed pixels in line %U", text.get()) : nullptr);
  if (!message || !print_text(message.get())) {
    line = __LINE__;
    return false;
  }
  count = 0;
  return true;
}

// numpy.<factory>(first, dtype=numpy.<dtype_name>[, offset=...]) through the module's numpy.
PyObject* call_numpy(PyObject* factory_name, PyObject* first, PyObject* dtype_name,
                     PyObject* offset = nullptr) {
  // Each step runs only if the one before gave an object, so the single test of keywords covers
  // them all and the first exception is the one that remains.
  frame::Ref numpy = frame::Ref::steal(module_global(names().numpy.get()));
  frame::Ref factory = frame::Ref::steal(numpy ? PyObject_GetAttr(numpy.get(), factory_name) : nullptr);
  frame::Ref dtype = frame::Ref::steal(factory ? PyObject_GetAttr(numpy.get(), dtype_name) : nullptr);
  frame::Ref call_args = frame::Ref::steal(dtype ? PyTuple_Pack(1, first) : nullptr);
  frame::Ref keywords = frame::Ref::steal(call_args ? PyDict_New() : nullptr);
  if (!keywords || PyDict_SetItem(keywords.get(), names().dtype.get(), dtype.get()) < 0) return nullptr;
  if (offset && PyDict_SetItem(keywords.get(), names().offset.get(), offset) < 0) return nullptr;
  // Returns a new reference, or null with an exception; callers wrap it in a Ref at once.
  return PyObject_Call(factory.get(), call_args.get(), keywords.get());
}

// data = numpy.empty((rows, columns), dtype=numpy.uint32), held as a 2-D uint32 array.
PyObject* new_image(const Layout& layout, frame::TypedArray& image) {
  // Rows go first, as numpy's default layout keeps each row contiguous: dim1=3 and dim2=2 give
  // shape (2, 3), six slots.
  frame::Ref shape = frame::Ref::steal(Py_BuildValue("(ii)", layout.rows, layout.columns));
  frame::Ref array = frame::Ref::steal(shape ? call_numpy(names().empty.get(), shape.get(), names().uint32.get()) : nullptr);
  // The decoder writes the image as X * Y contiguous slots.
  const Py_ssize_t pixels = static_cast<Py_ssize_t>(layout.rows) * layout.columns;
  if (!array ||
      !frame::acquire_typed_array(image, array.get(), frame::state().numpy.ndarray, frame::kUInt32,
                                  2, /*writable=*/false) ||
      !image.check_contiguous("numpy.empty()", pixels)) {
    return nullptr;
  }
  return array.release();
}

// instream = numpy.frombuffer(raw, dtype=numpy.uint8, offset=<stream start>), held as 1-D uint8.
bool hold_stream(PyObject* raw, std::int64_t normal_offset, frame::Ref& instream,
                 frame::TypedArray& stream) {
  const std::size_t length = static_cast<std::size_t>(PyBytes_GET_SIZE(raw));
  // The search for the stream starts from normal_offset after slice_bound has related it to the
  // length of raw.
  const std::size_t start = pck_stream_start(bytes_of(raw), length, slice_bound(normal_offset, length));
  frame::Ref offset = frame::Ref::steal(PyLong_FromSize_t(start));
  if (!offset) return false;
  // numpy.frombuffer makes a view, not a copy: the decoder reads the memory of raw itself, so
  // instream must outlive the decoding.
  instream = frame::Ref::steal(call_numpy(names().frombuffer.get(), raw, names().uint8.get(), offset.get()));
  // The decoder reads shape(0) consecutive bytes from the data address.
  return instream &&
         frame::acquire_typed_array(stream, instream.get(), frame::state().numpy.ndarray,
                                    frame::kUInt8, 1, /*writable=*/false) &&
         stream.check_contiguous("numpy.frombuffer()", 0);
}

// Writes the full values of the overflow pixels, whose records end before the header line.
bool apply_overflow(const Arguments& a, const Layout& layout, std::int32_t count,
                    std::uint32_t* image, int& line) {
  // Signed on purpose of the arithmetic: a small normal_start can take the result below zero. With
  // normal_offset 5000 and key_length 40 it is 4946.
  const std::int64_t records_end = layout.normal_offset - layout.key_length - 14;
  ByteRange block;
  if (!mar345_overflow_block(records_end, count, static_cast<std::size_t>(PyBytes_GET_SIZE(a.raw)), block)) {
    // The record count in the message rounds up to whole records of eight pixels: 9 pixels give (9
    // + 7) / 8 = 2 records, or 128 bytes. Widening count before adding 7 keeps a count near the
    // 32-bit maximum from overflowing.
    PyErr_Format(PyExc_ValueError,
                 "%d overflow pixels need %lld records of 64 bytes before offset %lld, "
                 "more than the bytes hold",
                 count, static_cast<long long>((std::int64_t{count} + 7) / 8),
                 static_cast<long long>(records_end));
    line = __LINE__;
    return false;
  }
  // The block gets its own bytes object, so frombuffer sees exactly the records and needs no
  // offset or count.
  frame::Ref block_bytes = frame::Ref::steal(PyBytes_FromStringAndSize(
      PyBytes_AS_STRING(a.raw) + block.begin, static_cast<Py_ssize_t>(block.size())));
  frame::Ref odata = frame::Ref::steal(
      block_bytes ? call_numpy(names().frombuffer.get(), block_bytes.get(), names().int32.get()) : nullptr);
  frame::TypedArray records;
  if (!odata ||
      !frame::acquire_typed_array(records, odata.get(), frame::state().numpy.ndarray,
                                  frame::kInt32, 1, /*writable=*/false) ||
      !records.check_contiguous("numpy.frombuffer()", 0)) {
    line = __LINE__;
    return false;
  }
  // Any object's truth value is accepted, and the default None means no swap. A truth test that
  // raises gives -1.
  const int swap = PyObject_IsTrue(a.swap_needed);
  if (swap < 0) {
    line = __LINE__;
    return false;
  }
  const std::int32_t* values = records.data<std::int32_t>();
  // Counts 32-bit integers, not pixels: two records of 64 bytes give 32.
  const std::size_t n_values = static_cast<std::size_t>(records.shape(0));
  const std::uint64_t pixels = static_cast<std::uint64_t>(layout.columns) * static_cast<std::uint64_t>(layout.rows);
  // Counting needs a pass of its own before anything is written, because the number of entries to
  // skip depends on the total.
  const std::int64_t valid = mar345_count_overflow_entries(values, n_values, swap != 0, pixels);
  if (valid > count) {
    frame::Ref message = frame::Ref::steal(PyUnicode_FromFormat(
        "Found %lld High values, expected only %d. Taking the last ones (mar555 compatibility)",
        static_cast<long long>(valid), count));
    if (!message || !print_text(message.get())) {
      line = __LINE__;
      return false;
    }
  }
  // Surplus entries are skipped from the front: with 10 valid and 8 expected, the first 2 are
  // passed over. With 8 or fewer valid, nothing is skipped.
  mar345_apply_overflow_entries(values, n_values, swap != 0, pixels, valid > count ? valid - count : 0, image);
  return true;
}

// Everything the call holds lives in this scope, so it is released before the traceback entry.
PyObject* uncompress_call(PyObject* args, PyObject* kwargs, int& line) {
  const Names& n = names();
  PyObject* given[7];
  if (!frame::parse_arguments("uncompress_pck", args, kwargs,
                              {n.raw.get(), n.dim1.get(), n.dim2.get(), n.overflow_pix.get(),
                               n.version.get(), n.normal_start.get(), n.swap_needed.get()},
                              1, given)) {
    line = __LINE__;
    return nullptr;
  }
  // Arguments not given are null after parsing; making them None lets the later code test for one
  // value only.
  for (PyObject*& argument : given) {
    if (!argument) argument = Py_None;
  }
  const Arguments a{given[0], given[1], given[2], given[3], given[4], given[5], given[6]};
  // Must precede find_layout and overflow_count, which read raw through unchecked PyBytes macros.
  if (!frame::check_argument_type(a.raw, &PyBytes_Type, false, "raw")) {
    line = __LINE__;
    return nullptr;
  }
  Layout layout;
  // find_layout, overflow_count and apply_overflow set line themselves, so their failures return
  // directly.
  if (!find_layout(a, layout, line)) return nullptr;
  std::int32_t count = 0;
  if (!overflow_count(a, count, line)) return nullptr;

  frame::TypedArray image;
  // data owns the array from here on, so every early return below releases it.
  frame::Ref data = frame::Ref::steal(new_image(layout, image));
  if (!data) {
    line = __LINE__;
    return nullptr;
  }
  frame::Ref instream;
  frame::TypedArray stream;
  if (!hold_stream(a.raw, layout.normal_offset, instream, stream)) {
    line = __LINE__;
    return nullptr;
  }
  {
    // Other Python threads may run while the decoder works. The block ends before apply_overflow,
    // which makes Python calls and needs the GIL back.
    frame::ReleasedGil unlocked;
    const auto unpack = layout.version == 1 ? pck_unpack_v1 : pck_unpack_v2;
    unpack(image.data<std::uint32_t>(), stream.data<std::uint8_t>(),
           static_cast<std::size_t>(stream.shape(0)), static_cast<std::size_t>(layout.columns),
           static_cast<std::size_t>(layout.rows));
  }
  // Runs after unpacking because it writes into the decoded image; in the reverse order the
  // decoder could overwrite the restored values.
  if (count > 0 && !apply_overflow(a, layout, count, image.data<std::uint32_t>(), line)) return nullptr;
  // Hands the array's reference to the caller.
  return data.release();
}

PyObject* uncompress_pck(PyObject*, PyObject* args, PyObject* kwargs) {
  int line = 0;
  PyObject* result = uncompress_call(args, kwargs, line);
  // A null result goes to frame::fail with the recorded line, after uncompress_call has released
  // its locals.
  return result ? result : frame::fail(kQualifiedName, line);
}

}  // namespace

// The flags must agree with the three-parameter signature of uncompress_pck: the interpreter
// passes a tuple and a keyword dict, which may be null. The cast goes through void (*)() because
// PyCFunction itself takes only two parameters.
PyMethodDef uncompress_pck_definition = {
    "uncompress_pck",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(uncompress_pck)),
    METH_VARARGS | METH_KEYWORDS,
    "\n"
    "    Unpack a mar345 compressed image\n"
    "\n"
    "    @param raw: input string (bytes in python3)\n"
    "    @param dim1,dim2: optional parameters size\n"
    "    @param overflowPix: optional parameters: number of overflowed pixels\n"
    "    @param version: PCK version 1 or 2\n"
    "    @param normal_start: position of the normal value section (can be auto-guessed)\n"
    "    @param swap_needed: set to True when reading data from a foreign endianness (little on big or big on little)\n"
    "    @return : ndarray of 2D with the right size\n"
    "    "};

}  // namespace zarvex
