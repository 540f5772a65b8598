// libFuzzer target for the version-1 packer.
//
// Input: byte 0 gives dim1 (1 to 64); the rest, two bytes per pixel, gives the pixels of as many
// whole rows as it holds.
//
// Invariant: the output is the header line "\nCCP4 packed image, X: %04d, Y: %04d\n" and a
// stream that the version-1 decoder turns back into the pixels exactly when dim1 >= 2; for
// dim1 = 1 it decodes to what the model decoder makes of it. The stream has no byte beyond
// the last field. The bytes of both kernels equal those of the plain reference packer of the
// unit tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ext/zarvex/pck_decode.hpp"
#include "ext/zarvex/pck_encode.hpp"
#include "tests/cpp/support/pck_reference_packer.hpp"
#include "tests/cpp/support/pck_test_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int dim1 = 1 + data[0] % 64;
  const int dim2 = static_cast<int>((size - 1) / 2 / static_cast<std::size_t>(dim1));
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(dim1) *
                                    static_cast<std::size_t>(dim2));
  if (!pixels.empty()) std::memcpy(pixels.data(), data + 1, pixels.size() * 2);

  const std::vector<std::uint8_t> packed = zarvex_test::pack(pixels, dim1, dim2);
  // Both kernels give the plain reference packer's bytes.
  if (packed != zarvex_test::reference_pack(pixels, dim1, dim2)) std::abort();
  if (zarvex_test::pack(pixels, dim1, dim2, lumora::Kernel::scalar) != packed) std::abort();
  char header[64];
  const int header_size =
      std::snprintf(header, sizeof header, "\nCCP4 packed image, X: %04d, Y: %04d\n", dim1, dim2);
  if (packed.size() < static_cast<std::size_t>(header_size) ||
      std::memcmp(packed.data(), header, static_cast<std::size_t>(header_size)) != 0) {
    std::abort();
  }
  const std::vector<std::uint8_t> stream(packed.begin() + header_size, packed.end());
  if (pixels.empty() != stream.empty()) std::abort();
  // One byte less must lose the last field: the stream has no spare byte.
  if (!stream.empty()) {
    const std::vector<std::uint8_t> shorter(stream.begin(), stream.end() - 1);
    const std::vector<std::uint32_t> cut = zarvex_test::model_decode(shorter, 1, dim1, dim2);
    const std::vector<std::uint32_t> whole = zarvex_test::model_decode(stream, 1, dim1, dim2);
    if (cut == whole && whole.back() != 0) std::abort();
  }
  std::vector<std::uint32_t> image(pixels.size(), 0xDEADBEEFu);
  std::vector<std::uint8_t> exact(stream);
  zarvex::pck_unpack_v1(image.data(), exact.data(), exact.size(), dim1, dim2);
  if (dim1 >= 2) {
    for (std::size_t k = 0; k < pixels.size(); ++k) {
      if (image[k] != pixels[k]) std::abort();
    }
  } else if (image != zarvex_test::model_decode(stream, 1, static_cast<std::size_t>(dim1),
                                                static_cast<std::size_t>(dim2))) {
    std::abort();
  }
  return 0;
}
