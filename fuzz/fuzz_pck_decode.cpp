// libFuzzer target for the pack decoders, versions 1 and 2.
//
// Input: byte 0 gives X, byte 1 gives Y (each 0 to 127), byte 2 the version (bit 0); the
// rest is the stream, copied into a buffer of exactly its size.
//
// Invariant: the decoder reads no byte beyond the stream and writes no slot beyond X * Y
// (AddressSanitizer watches both buffers), every slot ends up a 16-bit value, and the image
// equals the one the straightforward model decoder makes of the same stream: pixels a
// short stream does not reach are 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pck_decode.hpp"
#include "pck_test_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t X = data[0] % 128, Y = data[1] % 128;
  const int version = 1 + (data[2] & 1);
  const std::vector<std::uint8_t> stream(data + 3, data + size);
  std::vector<std::uint8_t> exact(stream);  // a heap block of exactly the stream's size
  std::vector<std::uint32_t> image(X * Y, 0xDEADBEEFu);
  (version == 1 ? zarvex::pck_unpack_v1 : zarvex::pck_unpack_v2)(
      image.data(), exact.data(), exact.size(), static_cast<std::int32_t>(X),
      static_cast<std::int32_t>(Y));
  for (std::uint32_t pixel : image) {
    if (pixel > 0xFFFFu) std::abort();
  }
  if (image != zarvex_test::model_decode(stream, version, X, Y)) std::abort();
  return 0;
}
