/*
 * Serves the key requests that the inline look-ups could not answer, and owns the cached objects
 * until destruction. A missing line or arc is built as a fresh Python object, then stored if the
 * limits and memory allow; otherwise the caller still gets it, merely uncached. Arcs take their
 * two ints from the line look-up.
 */
#include "tracer/core/record_keys.hpp"

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace tallyra {

RecordKeys::~RecordKeys() {
  for (PyObject* key : non_negative_) {
    Py_XDECREF(key);
  }
  for (PyObject* key : negative_) {
    Py_XDECREF(key);
  }
  for (const ArcEntry& entry : arcs_) {
    Py_XDECREF(entry.tuple);
  }
}

int RecordKeys::traverse(visitproc visit, void* arg) const {
  for (PyObject* key : non_negative_) {
    Py_VISIT(key);
  }
  for (PyObject* key : negative_) {
    Py_VISIT(key);
  }
  for (const ArcEntry& entry : arcs_) {
    Py_VISIT(entry.tuple);
  }
  return 0;
}

PyObject* RecordKeys::line_slow(int32_t line) {
  PyObject* key = PyLong_FromLong(line);
  // INT32_MIN leaves here because its negation below would overflow int32_t.
  if (key == nullptr || line == INT32_MIN) {
    return key;
  }
  std::vector<PyObject*>& table = line >= 0 ? non_negative_ : negative_;
  const auto index = static_cast<std::size_t>(line >= 0 ? line : -line);
  if (index >= kMaxCachedLine) {
    return key;
  }
  try {
    if (index >= table.size()) {
      table.resize(std::max(index + 1, table.size() * 2), nullptr);
    }
  } catch (const std::bad_alloc&) {
    return key;  // not cached, still a valid key
  }
  Py_XSETREF(table[index], Py_NewRef(key));
  return key;
}

bool RecordKeys::grow_arcs() {
  const std::size_t size = arcs_.empty() ? 1024 : arcs_.size() * 2;
  std::vector<ArcEntry> grown;
  try {
    grown.assign(size, ArcEntry{0, nullptr});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Swapped before rehashing, since slot_of masks with the size of arcs_; entries move with their
  // references, so no counts change.
  std::swap(arcs_, grown);
  for (const ArcEntry& entry : grown) {
    if (entry.tuple != nullptr) {
      std::size_t i = slot_of(entry.packed);
      while (arcs_[i].tuple != nullptr) {
        i = (i + 1) & (arcs_.size() - 1);
      }
      arcs_[i] = entry;
    }
  }
  return true;
}

PyObject* RecordKeys::arc_slow(int32_t from, int32_t to, uint64_t packed) {
  PyObject* first = line(from);
  if (first == nullptr) {
    return nullptr;
  }
  PyObject* second = line(to);
  if (second == nullptr) {
    Py_DECREF(first);
    return nullptr;
  }
  PyObject* tuple = PyTuple_New(2);
  if (tuple == nullptr) {
    Py_DECREF(first);
    Py_DECREF(second);
    return nullptr;
  }
  PyTuple_SET_ITEM(tuple, 0, first);
  PyTuple_SET_ITEM(tuple, 1, second);
  // Staying at most half full leaves a null entry to end every probe: with 1024 slots the 512th
  // arc still fits, the 513th doubles the table.
  if (arc_count_ >= kMaxCachedArcs || ((arc_count_ + 1) * 2 > arcs_.size() && !grow_arcs())) {
    return tuple;  // not cached, still a valid key
  }
  std::size_t i = slot_of(packed);
  while (arcs_[i].tuple != nullptr) {
    i = (i + 1) & (arcs_.size() - 1);
  }
  arcs_[i] = ArcEntry{packed, Py_NewRef(tuple)};
  ++arc_count_;
  return tuple;
}

}  // namespace tallyra
