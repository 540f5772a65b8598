// uncompress_pck: the bytes of a mar345 file (or any bytes holding a pack header line and
// its stream) to a 2-D uint32 image, overflow pixels restored.
#include <Python.h>

#include <cstdint>
#include <optional>

#include "ext/zarvex/mar345_layout.hpp"
#include "ext/zarvex/mar345_overflow.hpp"
#include "ext/zarvex/pck_decode.hpp"
#include "ext/zarvex/pck_format.hpp"
#include "ext/zarvex/py_names.hpp"
#include "pyglue/args.hpp"
#include "pyglue/buffers.hpp"
#include "pyglue/calls.hpp"
#include "pyglue/functions.hpp"
#include "pyglue/gil.hpp"
#include "pyglue/module.hpp"

namespace zarvex {

namespace {

constexpr pyglue::Function kUncompressPck{"uncompress_pck", "lumora.ext.zarvex.uncompress_pck",
                                          __LINE__};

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
  std::int32_t dim1 = 0;  // pixels per row: the header line's X
  std::int32_t dim2 = 0;  // rows: its Y
  std::int32_t version = 0;
  std::int64_t normal_offset = 0;
  int key_length = 0;
  // dim1 * dim2, set once both are known to be non-negative; every bound on the image
  // (its allocation check, the overflow addresses) uses this one product.
  std::uint64_t pixels = 0;
};

// Refuses a negative dimension before anything is allocated (a signed product of two would
// pass for a small image) and sets the pixel count.
bool check_dimensions(Layout& layout) {
  if (layout.dim1 < 0 || layout.dim2 < 0) {
    PyErr_SetString(PyExc_ValueError, "negative dimensions are not allowed");
    return false;
  }
  layout.pixels = static_cast<std::uint64_t>(layout.dim1) * static_cast<std::uint64_t>(layout.dim2);
  if (layout.pixels > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
    PyErr_Format(PyExc_ValueError, "an image of %d x %d pixels is too big", layout.dim1,
                 layout.dim2);
    return false;
  }
  return true;
}

const std::uint8_t* bytes_of(PyObject* raw) {
  return reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw));
}

std::size_t length_of(PyObject* raw) { return static_cast<std::size_t>(PyBytes_GET_SIZE(raw)); }

// raw[range] as a new bytes object.
pyglue::Ref slice_of(PyObject* raw, ByteRange range) {
  return pyglue::Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(raw) + range.begin,
                                                      static_cast<Py_ssize_t>(range.size())));
}

// The interpreter's int() of some bytes of raw, as a 32-bit count.
std::optional<std::int32_t> parse_count(PyObject* raw, ByteRange range) {
  const pyglue::Ref text = slice_of(raw, range);
  const pyglue::Ref number = pyglue::Ref::steal(text ? PyNumber_Long(text.get()) : nullptr);
  return number ? pyglue::to_c_long(number.get()) : std::nullopt;
}

// The layout is searched for unless dim1, dim2, version (1 or 2) and normal_start are all given.
int wants_search(const Arguments& a) {
  if (a.dim1 == Py_None || a.dim2 == Py_None) return 1;
  int differs = PyObject_RichCompareBool(a.version, names().one.get(), Py_NE);
  if (differs > 0) differs = PyObject_RichCompareBool(a.version, names().two.get(), Py_NE);
  if (differs != 0) return differs;
  return a.version == Py_None || a.normal_start == Py_None;
}

// The layout read from the pack header line found in raw.
std::optional<Layout> search_layout(PyObject* raw) {
  const PckHeaderKey key = pck_find_header_key(bytes_of(raw), length_of(raw));
  if (key.version == 0) {
    PyErr_SetString(PyExc_ValueError, "subsection not found");
    return std::nullopt;
  }
  ByteRange dim1_field, dim2_field;
  pck_size_fields(key.sizes_offset, length_of(raw), dim1_field, dim2_field);
  const std::optional<std::int32_t> dim1 = parse_count(raw, dim1_field);
  const std::optional<std::int32_t> dim2 = dim1 ? parse_count(raw, dim2_field) : std::nullopt;
  if (!dim2) return std::nullopt;
  Layout layout;
  layout.dim1 = *dim1;
  layout.dim2 = *dim2;
  layout.version = key.version;
  layout.key_length = key.key_length;
  layout.normal_offset = static_cast<std::int64_t>(key.sizes_offset) + kPckSizeCharacters;
  return layout;
}

// The layout as the arguments give it.
std::optional<Layout> given_layout(const Arguments& a) {
  std::optional<std::int32_t> values[4];
  PyObject* const objects[4] = {a.dim1, a.dim2, a.version, a.normal_start};
  for (int k = 0; k < 4; ++k) {
    values[k] = pyglue::to_c_long(objects[k]);
    if (!values[k]) return std::nullopt;
  }
  Layout layout;
  layout.dim1 = *values[0];
  layout.dim2 = *values[1];
  layout.version = *values[2];
  layout.normal_offset = *values[3];
  layout.key_length = layout.version == 1 ? kPckKeyLengthV1 : kPckKeyLengthV2;
  return layout;
}

std::optional<Layout> find_layout(const Arguments& a) {
  const int search = wants_search(a);
  if (search < 0) return std::nullopt;
  const std::optional<Layout> layout = search ? search_layout(a.raw) : given_layout(a);
  if (layout && layout->version != 1 && layout->version != 2) {
    PyErr_SetString(
        PyExc_RuntimeError,
        "Cannot determine the compression scheme for PCK compression (either version 1 or 2)");
    return std::nullopt;
  }
  return layout;
}

// The number of overflow pixels: given, or read from the "HIGH" line of the text header.
std::optional<std::int32_t> overflow_count(const Arguments& a) {
  if (a.overflow_pix != Py_None) return pyglue::to_c_long(a.overflow_pix);
  const std::uint8_t* raw = bytes_of(a.raw);
  const ByteRange high_line = mar345_high_line(raw, length_of(a.raw));
  ByteRange word;
  if (second_word(raw, high_line, word)) return parse_count(a.raw, word);
  const ByteRange shown = strip_whitespace(raw, high_line);
  const pyglue::Ref text = pyglue::Ref::steal(
      PyUnicode_DecodeASCII(PyBytes_AS_STRING(a.raw) + shown.begin,
                            static_cast<Py_ssize_t>(shown.size()), "backslashreplace"));
  const pyglue::Ref message = pyglue::Ref::steal(
      text
          ? PyUnicode_FromFormat("Error while looking for overflowed pixels in line %U", text.get())
          : nullptr);
  if (!message || !print_text(message.get())) return std::nullopt;
  return 0;
}

// numpy.<function>(first, dtype=numpy.<dtype_name>[, offset=...]) through the module's numpy.
pyglue::Ref call_numpy(PyObject* function_name, PyObject* first, PyObject* dtype_name,
                       pyglue::Keyword extra = {}) {
  const pyglue::Ref numpy = pyglue::module_global(names().numpy.get());
  return numpy ? pyglue::call_with_dtype(numpy.get(), function_name, first, dtype_name, extra)
               : pyglue::Ref();
}

// data = numpy.empty((dim2, dim1), dtype=numpy.uint32), held writable as a 2-D uint32
// array that the decoder writes as dim1 * dim2 contiguous slots.
pyglue::Ref new_image(const Layout& layout, pyglue::Array<std::uint32_t>& image) {
  const pyglue::Ref shape = pyglue::Ref::steal(Py_BuildValue("(ii)", layout.dim2, layout.dim1));
  pyglue::Ref array =
      shape ? call_numpy(names().empty.get(), shape.get(), names().uint32.get()) : pyglue::Ref();
  const Py_ssize_t pixels = static_cast<Py_ssize_t>(layout.pixels);
  if (!array ||
      !image.acquire(array.get(), pyglue::state().numpy.ndarray, 2,
                     /*writable=*/true) ||
      !image.check_contiguous("numpy.empty()", pixels)) {
    return pyglue::Ref();
  }
  return array;
}

// instream = numpy.frombuffer(raw, dtype=numpy.uint8, offset=<stream start>), held as 1-D
// uint8 that the decoder reads as shape(0) consecutive bytes.
pyglue::Ref hold_stream(PyObject* raw, std::int64_t normal_offset,
                        pyglue::Array<std::uint8_t>& stream) {
  const std::size_t start =
      pck_stream_start(bytes_of(raw), length_of(raw), slice_bound(normal_offset, length_of(raw)));
  const pyglue::Ref offset = pyglue::Ref::steal(PyLong_FromSize_t(start));
  pyglue::Ref instream = offset ? call_numpy(names().frombuffer.get(), raw, names().uint8.get(),
                                             {names().offset.get(), offset.get()})
                                : pyglue::Ref();
  if (!instream ||
      !stream.acquire(instream.get(), pyglue::state().numpy.ndarray, 1,
                      /*writable=*/false) ||
      !stream.check_contiguous("numpy.frombuffer()", 0)) {
    return pyglue::Ref();
  }
  return instream;
}

// Writes the full values of the overflow pixels, whose records end before the header line.
bool apply_overflow(const Arguments& a, const Layout& layout, std::int32_t count,
                    std::uint32_t* image) {
  const std::int64_t records_end = mar345_records_end(layout.normal_offset, layout.key_length);
  ByteRange block;
  if (!mar345_overflow_block(records_end, count, length_of(a.raw), block)) {
    PyErr_Format(PyExc_ValueError,
                 "%d overflow pixels need %lld records of 64 bytes before offset %lld, "
                 "more than the bytes hold",
                 count, static_cast<long long>(mar345_overflow_records(count)),
                 static_cast<long long>(records_end));
    return false;
  }
  const pyglue::Ref block_bytes = slice_of(a.raw, block);
  const pyglue::Ref odata =
      block_bytes ? call_numpy(names().frombuffer.get(), block_bytes.get(), names().int32.get())
                  : pyglue::Ref();
  pyglue::Array<std::int32_t> records;
  if (!odata ||
      !records.acquire(odata.get(), pyglue::state().numpy.ndarray, 1,
                       /*writable=*/false) ||
      !records.check_contiguous("numpy.frombuffer()", 0)) {
    return false;
  }
  const int swap = PyObject_IsTrue(a.swap_needed);
  if (swap < 0) return false;
  const std::int32_t* values = records.data();
  const std::size_t n_values = static_cast<std::size_t>(records.shape(0));
  const std::uint64_t pixels = layout.pixels;
  const std::int64_t valid = mar345_count_overflow_entries(values, n_values, swap != 0, pixels);
  if (valid > count) {
    const pyglue::Ref message = pyglue::Ref::steal(PyUnicode_FromFormat(
        "Found %lld High values, expected only %d. Taking the last ones (mar555 compatibility)",
        static_cast<long long>(valid), count));
    if (!message || !print_text(message.get())) return false;
  }
  mar345_apply_overflow_entries(values, n_values, swap != 0, pixels,
                                valid > count ? valid - count : 0, image);
  return true;
}

// Everything the call holds lives in this scope, so it is released before the traceback entry.
PyObject* uncompress_call(const pyglue::CallArguments& call) {
  const Names& n = names();
  const auto given =
      pyglue::parse_arguments("uncompress_pck", call,
                              {n.raw.get(), n.dim1.get(), n.dim2.get(), n.overflow_pix.get(),
                               n.version.get(), n.normal_start.get(), n.swap_needed.get()},
                              1);
  if (!given) return nullptr;
  const auto [raw, dim1, dim2, overflow_pix, version, normal_start, swap_needed] = *given;
  const Arguments a{raw, dim1, dim2, overflow_pix, version, normal_start, swap_needed};
  if (!pyglue::check_argument_type(a.raw, &PyBytes_Type, false, "raw")) return nullptr;
  std::optional<Layout> layout = find_layout(a);
  if (!layout || !check_dimensions(*layout)) return nullptr;
  const std::optional<std::int32_t> count = overflow_count(a);
  if (!count) return nullptr;

  pyglue::Array<std::uint32_t> image;
  pyglue::Ref data = new_image(*layout, image);
  if (!data) return nullptr;
  pyglue::Array<std::uint8_t> stream;
  const pyglue::Ref instream = hold_stream(a.raw, layout->normal_offset, stream);
  if (!instream) return nullptr;
  {
    pyglue::ReleasedGil unlocked;
    const auto unpack = layout->version == 1 ? pck_unpack_v1 : pck_unpack_v2;
    unpack(image.data(), stream.data(), static_cast<std::size_t>(stream.shape(0)), layout->dim1,
           layout->dim2);
  }
  if (*count > 0 && !apply_overflow(a, *layout, *count, image.data())) return nullptr;
  return data.release();
}

}  // namespace

PyMethodDef uncompress_pck_definition = pyglue::keyword_function<kUncompressPck, uncompress_call>(
    "uncompress_pck(raw, dim1=None, dim2=None, overflowPix=None, version=None, normal_start=None, "
    "swap_needed=None)\n--\n\n"
    "\n"
    "    Unpack a mar345 compressed image\n"
    "\n"
    "    @param raw: input string (bytes in python3)\n"
    "    @param dim1,dim2: optional parameters size\n"
    "    @param overflowPix: optional parameters: number of overflowed pixels\n"
    "    @param version: PCK version 1 or 2\n"
    "    @param normal_start: position of the normal value section (can be auto-guessed)\n"
    "    @param swap_needed: set to True when reading data from a foreign endianness (little on "
    "big or big on little)\n"
    "    @return : ndarray of 2D with the right size\n"
    "    ");

}  // namespace zarvex
