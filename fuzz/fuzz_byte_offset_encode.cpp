// libFuzzer target for the byte-offset encoders.
//
// Input: a sequence of records, each a control byte and 0, 1, 2, 4 or 8 little-endian bytes
// (the control's low three bits choose the width); the control's next bit says whether the
// field is added to the previous value or replaces it, so runs of small steps and jumps of
// every size, wraps included, both occur. The values are encoded as 64-bit and as 32-bit.
//
// Invariant: each stream fits its worst-case bound and nothing past it is written; the bytes
// after the stream stay zero; the scalar and the vector kernels write the same bytes; and
// the 64-bit (32-bit) decoder reads back exactly the values (truncated to 32 bits).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ext/quenta/byte_offset_decode.hpp"
#include "ext/quenta/byte_offset_encode.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::int64_t> values_from(const std::uint8_t* data, std::size_t size) {
  static constexpr std::size_t kWidths[8] = {0, 1, 1, 2, 2, 4, 8, 8};
  std::vector<std::int64_t> values;
  std::uint64_t current = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t control = data[at++];
    const std::size_t width = kWidths[control & 7];
    std::uint64_t field = 0;
    for (std::size_t k = 0; k < width && at < size; ++k)
      field |= std::uint64_t{data[at++]} << (8 * k);
    if (width > 0 && width < 8 && (field >> (8 * width - 1)) & 1)
      field |= ~std::uint64_t{0} << (8 * width);
    current = (control & 8) ? field : current + field;
    values.push_back(static_cast<std::int64_t>(current));
  }
  return values;
}

// Encodes with `kernel` into a zero-filled buffer of the bound plus a guard; checks the guard
// and the zero tail, and returns the stream.
template <typename Value, typename Encode>
std::vector<std::uint8_t> encode(const std::vector<Value>& values, std::int32_t bound,
                                 Encode encoder, lumora::Kernel kernel) {
  constexpr std::size_t kGuard = 16;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bound) + kGuard, 0);
  std::memset(buffer.data() + bound, 0xA5, kGuard);
  const std::int32_t length =
      encoder(values.data(), static_cast<std::int32_t>(values.size()), buffer.data(), kernel);
  check(length >= 0 && length <= bound);
  for (std::int32_t k = length; k < bound; ++k) check(buffer[static_cast<std::size_t>(k)] == 0);
  for (std::size_t k = 0; k < kGuard; ++k)
    check(buffer[static_cast<std::size_t>(bound) + k] == 0xA5);
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

template <typename Value, typename Encode, typename Decode>
void round_trip(const std::vector<Value>& values, std::int32_t bound, Encode encoder,
                Decode decoder) {
  const auto stream = encode(values, bound, encoder, lumora::Kernel::scalar);
  for (const lumora::Kernel kernel : lumora::kKernels) {
    check(encode(values, bound, encoder, kernel) == stream);
  }
  // An exact-size copy, so a decoder read past the stream is caught by the sanitizer.
  std::vector<std::uint8_t> exact(stream);
  for (const lumora::Kernel kernel : lumora::kKernels) {
    std::vector<Value> decoded(values.size() + 1);
    const std::int32_t n =
        decoder(exact.data(), static_cast<std::int32_t>(exact.size()), decoded.data(),
                static_cast<std::int32_t>(decoded.size()), kernel);
    check(static_cast<std::size_t>(n) == values.size());
    decoded.resize(values.size());
    check(decoded == values);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::int64_t> v64 = values_from(data, size);
  const std::vector<std::int32_t> v32(v64.begin(), v64.end());
  const auto count = static_cast<std::int32_t>(v64.size());
  round_trip(v64, quenta::byte_offset_bound_64(count), quenta::encode_byte_offset_64,
             quenta::decode_byte_offset_64);
  round_trip(v32, quenta::byte_offset_bound_32(count), quenta::encode_byte_offset_32,
             quenta::decode_byte_offset_32);
  return 0;
}
