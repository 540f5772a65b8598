// Compiled once as it stands (it must build) and once per ELEMENT_TYPE_MISUSE case, each of
// which must not: the element type of an array is part of its type.
#include <Python.h>

#include <cstdint>

#include "pyglue/buffers.hpp"

namespace {

void core_of_int64(std::int64_t*, std::int32_t) {}

}  // namespace

void element_type_check(PyObject* obj, PyTypeObject* array_type) {
#if ELEMENT_TYPE_MISUSE == 1  // an int32 array's memory to a core of int64 values
  pyglue::Array<std::int32_t> values;
#else
  pyglue::Array<std::int64_t> values;
#endif
  if (!values.acquire(obj, array_type, 1, true)) return;
  core_of_int64(values.data(), 0);
#if ELEMENT_TYPE_MISUSE == 2  // the untyped acquire, naming another element type
  values.acquire(obj, array_type, pyglue::kInt32, 1, true);
#elif ELEMENT_TYPE_MISUSE == 3  // an array of a type with no element type
  pyglue::Array<float> reals;
  reals.acquire(obj, array_type, 1, true);
#elif ELEMENT_TYPE_MISUSE == 4  // bytes of wider elements
  values.bytes();
#endif
}
