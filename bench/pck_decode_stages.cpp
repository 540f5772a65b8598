// The version-1 pack decoder beside the two stages a two-thread decoder would split it into:
// unpacking the bit fields into differences, and the predictor pass that turns differences
// into pixels. Built and run by bench_pck_decode_stages.py.
//   pck_decode_stages <raw uint16 pixels> <X> <Y>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ext/common/little_endian.hpp"
#include "ext/zarvex/pck_decode.hpp"
#include "ext/zarvex/pck_encode.hpp"

namespace {

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stage 1: chunk headers and fields to differences, with one unaligned 64-bit load per field.
void unpack_differences(const std::uint8_t* stream, std::size_t length, std::int32_t* d,
                        std::size_t total) {
  static const unsigned widths[8] = {0, 4, 5, 6, 7, 8, 16, 32};
  std::uint64_t bit = 0;
  const std::uint64_t end_bits = (length - 8) * 8;  // fields read while 8 bytes remain
  // Stream bit k is bit k % 8 of byte k / 8, whatever the host's byte order.
  auto peek = [&](std::uint64_t at) { return lumora::load_le64(stream + at / 8) >> (at % 8); };
  for (std::size_t i = 0; i < total && bit < end_bits;) {
    const std::uint64_t header = peek(bit);
    const unsigned count = 1u << (header & 7);
    const unsigned width = widths[(header >> 3) & 7];
    bit += 6;
    const std::size_t n = std::min<std::size_t>(count, total - i);
    if (width == 0) {
      std::fill(d + i, d + i + n, 0);
    } else {
      const std::uint64_t mask = (std::uint64_t{1} << width) - 1,
                          sign = std::uint64_t{1} << (width - 1);
      for (std::size_t k = 0; k < n && bit < end_bits; ++k, bit += width) {
        const std::uint64_t field = peek(bit) & mask;
        d[i + k] = static_cast<std::int32_t>((field ^ sign) - sign);
      }
    }
    i += n;
  }
}

// Stage 2: the predictor over differences already unpacked, with the decoder's own chain: the
// left pixel in the top 16 bits of `state`, one shift and two adds from pixel to pixel, the
// upper row's part of the sum made off the chain.
void predict(const std::int32_t* d, std::uint32_t* v, std::size_t dim1, std::size_t total) {
  auto s = [](std::uint32_t p) { return static_cast<std::int32_t>(static_cast<std::int16_t>(p)); };
  v[0] = static_cast<std::uint32_t>(d[0]) & 0xFFFF;
  for (std::size_t i = 1; i <= dim1 && i < total; ++i)
    v[i] = (v[i - 1] + static_cast<std::uint32_t>(d[i])) & 0xFFFF;
  if (total <= dim1 + 1) return;
  std::int32_t upper_left = s(v[0]), upper = s(v[1]);
  std::uint32_t state = v[dim1] << 16;
  for (std::size_t i = dim1 + 1; i < total; ++i) {
    const std::int32_t right = s(v[i - dim1 + 1]);
    const std::uint32_t rest = static_cast<std::uint32_t>(upper_left + upper + right + 2) << 14;
    std::uint32_t sum = rest + static_cast<std::uint32_t>(static_cast<std::int32_t>(state) >> 2);
    if (static_cast<std::int32_t>(sum) < 0) sum += 3u << 14;  // toward zero, rarely taken
    state = sum + (static_cast<std::uint32_t>(d[i]) << 16);
    v[i] = state >> 16;
    upper_left = upper;
    upper = right;
  }
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::size_t dim1 = std::strtoul(argv[2], nullptr, 10),
                    dim2 = std::strtoul(argv[3], nullptr, 10);
  const std::size_t total = dim1 * dim2;
  std::vector<std::uint16_t> pixels(total);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in || std::fread(pixels.data(), 2, total, in) != total) return 2;
  std::fclose(in);
  std::FILE* packed_file = std::tmpfile();
  if (!packed_file || zarvex::pck_pack_to_stream(pixels.data(), static_cast<std::int32_t>(dim1),
                                                 static_cast<std::int32_t>(dim2), packed_file)
                              .status != zarvex::PckPackStatus::ok) {
    return 2;
  }
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(std::ftell(packed_file)));
  std::rewind(packed_file);
  if (std::fread(packed.data(), 1, packed.size(), packed_file) != packed.size()) return 2;
  std::fclose(packed_file);
  std::size_t header = 0;
  for (int lines = 0; lines < 2;) lines += packed[header++] == '\n';
  const std::uint8_t* stream = packed.data() + header;
  const std::size_t length = packed.size() - header;

  std::vector<std::uint32_t> decoded(total), predicted(total);
  std::vector<std::int32_t> differences(total);
  std::vector<double> full, unpack, prediction;
  for (int round = 0; round < 15; ++round) {  // interleaved rounds, medians
    const double t0 = seconds();
    zarvex::pck_unpack_v1(decoded.data(), stream, length, dim1, dim2);
    const double t1 = seconds();
    unpack_differences(stream, length, differences.data(), total);
    const double t2 = seconds();
    predict(differences.data(), predicted.data(), dim1, total);
    const double t3 = seconds();
    full.push_back(t1 - t0);
    unpack.push_back(t2 - t1);
    prediction.push_back(t3 - t2);
  }
  // The last few pixels may lie in fields the 8-byte reads leave to the decoder's tail.
  const std::size_t checked = total > 4096 ? total - 4096 : 0;
  const bool same = std::equal(
      decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(checked), predicted.begin());
  const double a = median(full), b = median(unpack), c = median(prediction);
  std::printf("-- pack decoder stages, %zu x %zu pixels (stages agree with the decoder: %s)\n",
              dim1, dim2, same ? "yes" : "NO");
  std::printf("   pck_unpack_v1 (both stages fused)   %8.3f ms  %5.2f ns/pixel  x 1.00\n", a * 1e3,
              a / total * 1e9);
  std::printf("   stage 1: unpack fields alone        %8.3f ms  %5.2f ns/pixel  x %4.2f\n", b * 1e3,
              b / total * 1e9, b / a);
  std::printf("   stage 2: predictor alone            %8.3f ms  %5.2f ns/pixel  x %4.2f\n", c * 1e3,
              c / total * 1e9, c / a);
  std::printf(
      "   best case of a two-thread split: max(stage 1, stage 2) = x %4.2f of the fused decoder\n",
      std::max(b, c) / a);
  return same ? 0 : 1;
}
