// libFuzzer target for the TY5 decoder.
//
// Input: the first byte sets the output capacity (its value times 4, or one value per stream
// byte when it is 255); the second byte, when odd, makes the sink refuse the exception form
// numbered by its upper seven bits; the rest is the stream.
//
// Invariant: each kernel never reads past the stream (the stream lies in an exact-size buffer
// under the sanitizer) and writes no more than the capacity; its values and reported
// exceptions equal those of a plain bounds-checked model of the format, so the scalar and
// vector kernels agree; a refusing sink ends decoding at that exception with -1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ext/quenta/ty5_decode.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Exception {
  std::int32_t lo, hi, difference;
  bool operator==(const Exception& o) const {
    return lo == o.lo && hi == o.hi && difference == o.difference;
  }
};

class Recorder final : public quenta::Ty5ExceptionSink {
 public:
  explicit Recorder(int refuse_at) : refuse_at_(refuse_at) {}
  bool report(const quenta::Ty5Exception& e) override {
    if (static_cast<int>(seen.size()) == refuse_at_) return false;
    seen.push_back({e.lo, e.hi, e.difference});
    return true;
  }
  std::vector<Exception> seen;

 private:
  int refuse_at_;
};

// The format read byte by byte through bounds-checked access.
struct Model {
  std::vector<std::int32_t> values;
  std::vector<Exception> exceptions;
  bool refused = false;
};

Model model(const std::vector<std::uint8_t>& s, std::size_t capacity, int refuse_at) {
  Model m;
  std::uint32_t current = 0;
  std::size_t j = 0;
  while (j < s.size() && m.values.size() < capacity) {
    std::int64_t difference;
    if (s.at(j) != 0xFE) {
      difference = std::int64_t{s.at(j)} - 127;
      j += 1;
    } else {
      if (j + 2 >= s.size()) break;
      const std::int64_t lo = std::int64_t{s.at(j + 1)} - 127;
      const std::int64_t hi = std::int64_t{static_cast<std::int8_t>(s.at(j + 2))} * 256;
      // lo | hi: a negative lo already has every bit from 8 up set.
      difference = lo < 0 ? lo : hi + lo;
      if (static_cast<int>(m.exceptions.size()) == refuse_at) {
        m.refused = true;
        return m;
      }
      m.exceptions.push_back({static_cast<std::int32_t>(lo), static_cast<std::int32_t>(hi),
                              static_cast<std::int32_t>(difference)});
      j += 3;
    }
    current += static_cast<std::uint32_t>(difference);
    m.values.push_back(static_cast<std::int32_t>(current));
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<std::uint8_t> stream(data + 2, data + size);
  const std::size_t capacity = data[0] == 255 ? stream.size() : std::size_t{data[0]} * 4;
  const int refuse_at = (data[1] & 1) ? data[1] >> 1 : -1;

  const Model expected = model(stream, capacity, refuse_at);
  for (const lumora::Kernel kernel : lumora::kKernels) {
    std::vector<std::int32_t> values(capacity + 1, 0x5A5A5A5A);  // one guard slot
    Recorder sink(refuse_at);
    const std::int32_t n =
        quenta::decode_ty5(stream.data(), static_cast<std::int32_t>(stream.size()), values.data(),
                           static_cast<std::int32_t>(capacity), sink, kernel);
    check(values[capacity] == 0x5A5A5A5A);
    check(sink.seen == expected.exceptions);
    if (expected.refused) {
      check(n == -1);
      continue;
    }
    check(n >= 0 && static_cast<std::size_t>(n) == expected.values.size());
    values.resize(static_cast<std::size_t>(n));
    check(values == expected.values);
  }
  return 0;
}
