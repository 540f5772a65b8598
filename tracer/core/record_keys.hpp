// The key objects of the records, made once per tracer and reused.
//
// A dictionary store of a fresh int or tuple that equals a key already present costs an
// allocation, a hash and a rich comparison; the same object found again costs an identity
// test. So each line number and each arc gets one key object, kept here while the tracer
// lives; the file dictionaries see the same values as with fresh objects.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallyra {

class RecordKeys {
 public:
  RecordKeys() = default;
  ~RecordKeys();
  RecordKeys(const RecordKeys&) = delete;
  RecordKeys& operator=(const RecordKeys&) = delete;

  // Reports every key object held, for the cycle collector.
  int traverse(visitproc visit, void* arg) const;

  // A new reference to the int `line`, or null with an exception pending.
  PyObject* line(int32_t line) {
    if (line >= 0 && static_cast<std::size_t>(line) < non_negative_.size()) {
      PyObject* key = non_negative_[static_cast<std::size_t>(line)];
      if (key != nullptr) {
        return Py_NewRef(key);
      }
    }
    return line_slow(line);
  }

  // A new reference to the 2-tuple (from, to) of ints, or null with an exception pending.
  PyObject* arc(int32_t from, int32_t to) {
    const uint64_t packed = pack(from, to);
    if (!arcs_.empty()) {
      for (std::size_t i = slot_of(packed);; i = (i + 1) & (arcs_.size() - 1)) {
        const ArcEntry& entry = arcs_[i];
        if (entry.tuple == nullptr) {
          break;
        }
        if (entry.packed == packed) {
          return Py_NewRef(entry.tuple);
        }
      }
    }
    return arc_slow(from, to, packed);
  }

 private:
  struct ArcEntry {
    uint64_t packed;
    PyObject* tuple;  // owned; null for an empty entry
  };

  // Lines beyond these magnitudes, and arcs beyond this count, get fresh objects.
  static constexpr std::size_t kMaxCachedLine = std::size_t{1} << 20;
  static constexpr std::size_t kMaxCachedArcs = std::size_t{1} << 22;

  static uint64_t pack(int32_t from, int32_t to) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
  }
  std::size_t slot_of(uint64_t packed) const {
    return static_cast<std::size_t>((packed * 0x9E3779B97F4A7C15ULL) >> 32) & (arcs_.size() - 1);
  }

  PyObject* line_slow(int32_t line);
  PyObject* arc_slow(int32_t from, int32_t to, uint64_t packed);
  bool grow_arcs();

  std::vector<PyObject*> non_negative_;  // index: the line
  std::vector<PyObject*> negative_;      // index: minus the line
  std::vector<ArcEntry> arcs_;           // open addressing, power-of-two size, at most half full
  std::size_t arc_count_ = 0;
};

}  // namespace tallyra
