// libFuzzer target for the pack decoders, versions 1 and 2.
//
// Input: byte 0 gives dim1, byte 1 gives dim2 (each 0 to 127), byte 2 the version (bit 0); the
// rest is the stream, copied into a buffer of exactly its size.
//
// Invariant: the decoder reads no byte beyond the stream and writes no slot beyond dim1 * dim2
// (AddressSanitizer watches both buffers), every slot ends up a 16-bit value, and the image
// equals the one the straightforward model decoder makes of the same stream: pixels a
// short stream does not reach are 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ext/zarvex/pck_decode.hpp"
#include "tests/cpp/support/pck_test_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t dim1 = data[0] % 128, dim2 = data[1] % 128;
  const int version = 1 + (data[2] & 1);
  const std::vector<std::uint8_t> stream(data + 3, data + size);
  std::vector<std::uint8_t> exact(stream);  // a heap block of exactly the stream's size
  std::vector<std::uint32_t> image(dim1 * dim2, 0xDEADBEEFu);
  (version == 1 ? zarvex::pck_unpack_v1 : zarvex::pck_unpack_v2)(
      image.data(), exact.data(), exact.size(), static_cast<std::int32_t>(dim1),
      static_cast<std::int32_t>(dim2));
  for (std::uint32_t pixel : image) {
    if (pixel > 0xFFFFu) std::abort();
  }
  if (image != zarvex_test::model_decode(stream, version, dim1, dim2)) std::abort();
  return 0;
}
