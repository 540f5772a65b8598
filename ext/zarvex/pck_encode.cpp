// The version-1 packer: difference blocks, chunk choice, bit writing, the file.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <new>

#include "bit_io.hpp"
#include "pck_codec.hpp"
#include "pck_format.hpp"
#include "pck_pack_steps.hpp"

namespace zarvex {

namespace {

unsigned magnitude_bits(std::uint32_t magnitude) {
  return magnitude == 0 ? 0u : 32u - static_cast<unsigned>(__builtin_clz(magnitude));
}

// The common width of a run: the width of its largest absolute difference.
int run_width(const std::int32_t* differences, int count) {
  std::uint32_t largest = 0;
  for (int k = 0; k < count; ++k) {
    const std::int32_t d = differences[k];
    largest = std::max(largest, static_cast<std::uint32_t>(d < 0 ? -d : d));
  }
  return kPckWidthForMagnitudeBits[std::min(magnitude_bits(largest), 17u)];
}

// How many differences the next chunk takes, starting at `cur`, and their width: doubling
// while at least 2n + 2 differences remain and the doubled chunk costs less than two chunks
// (6 header bits). With costs n * w1 and n * w2 the doubled one costs 2n * max(w1, w2),
// so it is cheaper exactly when n * |w1 - w2| < 6.
int choose_chunk(const std::int32_t* differences, int cur, int last, int& width) {
  int n = 1;
  width = run_width(differences + cur, 1);
  while (last - cur > 2 * n) {
    const int second = run_width(differences + cur + n, n);
    if (n * std::abs(width - second) >= 6) break;
    width = std::max(width, second);
    n *= 2;
    if (n == kPckLargestChunkV1) break;
  }
  return n;
}

}  // namespace

int pck_block_differences(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                          std::int32_t first, std::int32_t* differences) {
  const std::int64_t total = static_cast<std::int64_t>(X) * Y;
  const std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::int64_t{first} + kPckBlockLength));
  std::int32_t i = first;
  std::int32_t* d = differences;
  // Pixels 0 .. X predict from their left neighbour (pixel 0 from 0).
  for (; i < end && i <= X; ++i) {
    *d++ = pck_signed(pixels[i]) - (i > 0 ? pck_signed(pixels[i - 1]) : 0);
  }
  // The rest from four neighbours; for one-pixel-wide images the upper-right one is the pixel itself.
  for (; i < end; ++i) {
    const std::int32_t sum = pck_neighbour_sum(pck_signed(pixels[i - X - 1]), pck_signed(pixels[i - X]),
                                               pck_signed(pixels[i - X + 1]), pck_signed(pixels[i - 1]));
    *d++ = pck_signed(pixels[i]) - PckFormatV1::prediction(sum);
  }
  return end - first;
}

int pck_bits_needed(const std::int32_t* differences, int count) {
  return run_width(differences, count) * count;
}

void pck_put_bits(PckBitWriter& writer, const std::int32_t* values, int count, int width) {
  const unsigned w = static_cast<unsigned>(width);
  for (int k = 0; k < count; ++k) writer.put(static_cast<std::uint32_t>(values[k]), w);
}

void pck_emit_chunk(PckBitWriter& writer, const std::int32_t* differences, int count, int width) {
  const unsigned count_code = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(count)));
  const unsigned width_code = pck_width_code_v1(static_cast<unsigned>(width));
  writer.reserve(PckFormatV1::kHeaderBits + static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
  writer.put(count_code | width_code << PckFormatV1::kCountBits, PckFormatV1::kHeaderBits);
  if (width != 0) pck_put_bits(writer, differences, count, width);
}

PckPackResult pck_pack_to_stream(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                                 std::FILE* file) {
  if (std::fprintf(file, kPckHeaderLineV1, X, Y) < 0) return {PckPackStatus::write_failed, errno};
  // The byte buffer and the block of differences (128 KiB) live on the heap: the call may
  // run on a thread with a small stack.
  struct Work {
    explicit Work(std::FILE* f) : writer(f) {}
    PckBitWriter writer;
    std::int32_t differences[kPckBlockLength];
  };
  const std::unique_ptr<Work> work(new (std::nothrow) Work(file));
  if (!work) return {PckPackStatus::out_of_memory, 0};
  const std::int64_t total = static_cast<std::int64_t>(X) * Y;
  for (std::int64_t first = 0; first < total; first += kPckBlockLength) {
    const std::int32_t* differences = work->differences;
    const int count = pck_block_differences(pixels, X, Y, static_cast<std::int32_t>(first), work->differences);
    const int last = count - 1;
    for (int cur = 0; cur <= last;) {
      int width = 0;
      const int n = choose_chunk(differences, cur, last, width);
      pck_emit_chunk(work->writer, differences + cur, n, width);
      cur += n;
    }
  }
  if (work->writer.finish()) return {PckPackStatus::ok, 0};
  return {PckPackStatus::write_failed, work->writer.error_number()};
}

PckPackResult pck_pack_to_file(const std::uint16_t* pixels, std::int32_t X, std::int32_t Y,
                               const PckPathChar* path) {
#if defined(_WIN32)
  std::FILE* file = _wfopen(path, L"ab");
#else
  std::FILE* file = std::fopen(path, "ab");
#endif
  if (file == nullptr) return {PckPackStatus::cannot_open, errno};
  PckPackResult result = pck_pack_to_stream(pixels, X, Y, file);
  if (std::fclose(file) != 0 && result.status == PckPackStatus::ok) {
    result = {PckPackStatus::write_failed, errno};
  }
  return result;
}

}  // namespace zarvex
