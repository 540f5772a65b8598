// Typed access to the memory of arrays and byte strings through the buffer protocol.
#pragma once
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace frame {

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
  bool is_unsigned;
};

inline constexpr ElementType kInt8{"int8_t", 1, ElementKind::signed_int, false};
inline constexpr ElementType kUInt8{"uint8_t", 1, ElementKind::unsigned_int, true};
inline constexpr ElementType kUInt16{"uint16_t", 2, ElementKind::unsigned_int, true};
inline constexpr ElementType kInt32{"int32_t", 4, ElementKind::signed_int, false};
inline constexpr ElementType kUInt32{"uint32_t", 4, ElementKind::unsigned_int, true};
inline constexpr ElementType kInt64{"int64_t", 8, ElementKind::signed_int, false};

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

  template <typename T>
  T* data() const noexcept {
    return static_cast<T*>(view_.buf);
  }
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

// The operations under the names the modules use.
inline bool acquire_typed_array(TypedArray& target, PyObject* obj, PyTypeObject* array_type,
                                const ElementType& type, int ndim, bool writable) {
  return target.acquire(obj, array_type, type, ndim, writable);
}
inline bool acquire_typed_view(TypedView& target, PyObject* obj, const ElementType& type, int ndim,
                               TypedView::Layout layout,
                               TypedView::Access access = TypedView::Access::writable) {
  return target.acquire(obj, type, ndim, layout, access);
}

}  // namespace frame
