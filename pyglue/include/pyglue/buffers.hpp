// Typed access to the memory of arrays and byte strings through the buffer protocol.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pyglue {

enum class ElementKind {
  signed_int,
  unsigned_int,
  real,
  complex,
  character,
  object,
  pointer,
  structure
};

// What a typed buffer is declared to hold; `name` is the text that messages show.
struct ElementType {
  const char* name;
  std::size_t size;
  ElementKind kind;
};

inline constexpr ElementType kInt8{"int8_t", 1, ElementKind::signed_int};
inline constexpr ElementType kUInt8{"uint8_t", 1, ElementKind::unsigned_int};
inline constexpr ElementType kUInt16{"uint16_t", 2, ElementKind::unsigned_int};
inline constexpr ElementType kInt32{"int32_t", 4, ElementKind::signed_int};
inline constexpr ElementType kUInt32{"uint32_t", 4, ElementKind::unsigned_int};
inline constexpr ElementType kInt64{"int64_t", 8, ElementKind::signed_int};

// The element type of each C++ type a module's arrays may hold; any other type does not
// compile.
template <typename T>
inline constexpr bool kNoElementType = false;
template <typename T>
constexpr const ElementType& element_type_of() {
  if constexpr (std::is_same_v<T, std::int8_t>) {
    return kInt8;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return kUInt8;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return kUInt16;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return kInt32;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return kUInt32;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return kInt64;
  } else {
    static_assert(kNoElementType<T>, "arrays hold only the element types listed here");
  }
}

// Checks a buffer's format text against the declared element type. False with ValueError.
bool check_element_format(const char* format, const ElementType& type);

// A held buffer; released when the holder goes away. The empty holder stands for `None`.
// A buffer requested with strides has shape and strides for every dimension (the request
// refuses an exporter that gives none), so shape(dim) and stride(dim) may be read for
// dim < ndim().
class HeldBuffer {
 public:
  HeldBuffer() noexcept { view_.obj = nullptr; }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() { release(); }

  void release() noexcept {
    if (view_.obj != nullptr) PyBuffer_Release(&view_);
    view_.obj = nullptr;
  }
  bool empty() const noexcept { return view_.obj == nullptr; }

  int ndim() const noexcept { return view_.ndim; }
  Py_ssize_t shape(int dim) const noexcept { return view_.shape[dim]; }
  Py_ssize_t stride(int dim) const noexcept { return view_.strides[dim]; }
  Py_ssize_t itemsize() const noexcept { return view_.itemsize; }
  Py_ssize_t length_bytes() const noexcept { return view_.len; }

  // Whether the core may walk the memory as `count` consecutive elements: held (not None),
  // C-contiguous, at least `count` elements long and, when `aligned`, at an address that
  // suits the element size. Otherwise TypeError (None) or ValueError, naming `source`, the
  // call that produced the object ("numpy.empty()"), and what was expected of it.
  bool check_contiguous(const char* source, Py_ssize_t count, bool aligned = true) const;

 protected:
  // The memory, typed only by Array<T> and View<T>, which checked its element type.
  void* memory() const noexcept { return view_.buf; }
  // Requests the buffer; when `flags` ask for strides, refuses an exporter that leaves them
  // out. False with an exception; the holder is then empty.
  bool request(PyObject* obj, int flags);
  // Releases the buffer when a later check failed; returns `ok`.
  bool keep_if(bool ok) noexcept {
    if (!ok) release();
    return ok;
  }
  Py_buffer view_{};
};

// A typed array variable: an instance of `array_type` (numpy.ndarray or a subclass), with
// strides and format, optionally writable; contiguity is not required.
class TypedArray : public HeldBuffer {
 public:
  // False with an exception; on failure the holder is empty.
  bool acquire(PyObject* obj, PyTypeObject* array_type, const ElementType& type, int ndim,
               bool writable);
};

// A typed memory view, either strided (any stride) or C-contiguous. Views ask for write access
// unless declared read-only (for memory the code only reads, so read-only exporters are
// accepted). `None` gives a view that holds nothing (`is_none()`).
class TypedView : public HeldBuffer {
 public:
  enum class Layout { strided, contiguous };
  enum class Access { writable, read_only };
  bool acquire(PyObject* obj, const ElementType& type, int ndim, Layout layout,
               Access access = Access::writable);
  bool is_none() const noexcept { return holds_none_; }

 private:
  bool holds_none_ = false;
};

namespace detail {

// A typed holder: the untyped one as a private base, so it cannot be handed to a call that
// names another element type; the element type comes from T alone.
template <typename T, typename Holder>
class Typed : private Holder {
 public:
  using Value = T;
  using Holder::check_contiguous;
  using Holder::empty;
  using Holder::itemsize;
  using Holder::length_bytes;
  using Holder::ndim;
  using Holder::release;
  using Holder::shape;
  using Holder::stride;

  T* data() const noexcept { return static_cast<T*>(this->memory()); }
  // The memory as bytes, for arrays of bytes (a stream the cores read or write byte-wise,
  // whatever the signedness of the array's type).
  std::uint8_t* bytes() const noexcept {
    static_assert(sizeof(T) == 1, "bytes() is for arrays of single bytes");
    return static_cast<std::uint8_t*>(this->memory());
  }
  bool is_none() const noexcept { return Holder::is_none(); }

  bool acquire(PyObject* obj, PyTypeObject* array_type, int dimensions, bool writable) {
    return Holder::acquire(obj, array_type, element_type_of<T>(), dimensions, writable);
  }
  bool acquire(PyObject* obj, int dimensions, TypedView::Layout layout,
               TypedView::Access access = TypedView::Access::writable) {
    return Holder::acquire(obj, element_type_of<T>(), dimensions, layout, access);
  }
};

}  // namespace detail

// A typed array or view of elements T: its memory is T*, so a core that takes another element
// type does not compile with it.
template <typename T>
using Array = detail::Typed<T, TypedArray>;
template <typename T>
using View = detail::Typed<T, TypedView>;

}  // namespace pyglue
