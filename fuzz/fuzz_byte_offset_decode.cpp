// Byte-offset decoders on arbitrary bytes.
// Invariant: both kernels of both widths read only inside the input (ASan checks), write at most
// `capacity` values, and agree with each other value for value; the 32-bit decoder's values are
// the 64-bit decoder's truncated to 32 bits wherever no 15-byte form occurs before them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ext/quenta/byte_offset_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the capacity, so short outputs cut streams at every phase.
  const std::int32_t capacity = static_cast<std::int32_t>((data[0] | (data[1] << 8)) % 4096);
  data += 2;
  size -= 2;
  // An exact-size copy, so any read past the stream is a heap overflow ASan reports.
  std::vector<std::uint8_t> stream(data, data + size);
  const auto length = static_cast<std::int32_t>(stream.size());
  std::vector<std::int64_t> scalar64(capacity), simd64(capacity);
  std::vector<std::int32_t> scalar32(capacity), simd32(capacity);
  const auto n64 = quenta::decode_byte_offset_64(stream.data(), length, scalar64.data(), capacity,
                                                 lumora::Kernel::scalar);
  const auto v64 = quenta::decode_byte_offset_64(stream.data(), length, simd64.data(), capacity,
                                                 lumora::Kernel::avx2);
  const auto n32 = quenta::decode_byte_offset_32(stream.data(), length, scalar32.data(), capacity,
                                                 lumora::Kernel::scalar);
  const auto v32 = quenta::decode_byte_offset_32(stream.data(), length, simd32.data(), capacity,
                                                 lumora::Kernel::avx2);
  if (n64 != v64 || n32 != v32 || n64 > capacity || n32 > capacity) std::abort();
  if (n64 < 0 || n32 < 0) std::abort();
  for (std::int32_t k = 0; k < n64; ++k) {
    if (scalar64[k] != simd64[k]) std::abort();
  }
  for (std::int32_t k = 0; k < n32; ++k) {
    if (scalar32[k] != simd32[k]) std::abort();
  }
  // Without any 80 00 80 00 00 00 80 marker the two widths read the same forms.
  static const std::uint8_t marker[] = {0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80};
  bool has_wide = false;
  for (std::size_t k = 0; k + sizeof marker <= size && !has_wide; ++k) {
    has_wide = std::memcmp(stream.data() + k, marker, sizeof marker) == 0;
  }
  if (!has_wide) {
    if (n32 != n64) std::abort();
    for (std::int32_t k = 0; k < n32; ++k) {
      if (scalar32[k] != static_cast<std::int32_t>(scalar64[k])) std::abort();
    }
  }
  return 0;
}
