// Pack stream decoding, versions 1 and 2: one pass, chunk by chunk.
#include <algorithm>
#include <type_traits>

#include "bit_io.hpp"
#include "pck_codec.hpp"
#include "pck_format.hpp"

namespace zarvex {

namespace {

// How the fields of one chunk are read: not at all for width 0, each with one 64-bit load
// when the chunk ends at least 8 bytes before the end of the stream, byte by byte otherwise.
struct ZeroFields {
  static std::uint32_t read(const PckBitReader&, std::uint64_t, unsigned, std::uint32_t) { return 0; }
};
struct FastFields {
  static std::uint32_t read(const PckBitReader& reader, std::uint64_t at, unsigned, std::uint32_t mask) {
    return reader.read_fast(at, mask);
  }
};
struct SafeFields {
  static std::uint32_t read(const PckBitReader& reader, std::uint64_t at, unsigned width, std::uint32_t) {
    return reader.read_safe(at, width);
  }
};

// Calls step(d) for the `count` differences of `width` bits that start at bit `at`. Up to
// width 28 one 64-bit load serves two fields (57 bits are there after the offset shift).
template <class Fields, class Step>
void for_each_difference(const PckBitReader& reader, std::uint64_t at, unsigned width,
                         std::size_t count, Step step) {
  const PckFieldSign sign(width);
  std::size_t k = 0;
  if constexpr (std::is_same_v<Fields, FastFields>) {
    if (width <= 28) {
      for (; k + 2 <= count; k += 2, at += 2 * width) {
        const std::uint64_t word = reader.load_fast(at);
        step(sign.extend(static_cast<std::uint32_t>(word) & sign.mask));
        step(sign.extend(static_cast<std::uint32_t>(word >> width) & sign.mask));
      }
    }
  }
  for (; k < count; ++k, at += width) step(sign.extend(Fields::read(reader, at, width, sign.mask)));
}

// One chunk's `n` differences, for pixels first .. first + n - 1; they start at the
// reader's position.
template <class Format, class Fields>
void decode_run(std::uint32_t* out, std::size_t first, std::size_t n, unsigned width,
                std::size_t X, const PckBitReader& reader) {
  std::size_t i = first;
  const std::size_t end = first + n;
  std::uint64_t at = reader.position();

  // Pixels 0 .. X predict from their left neighbour (pixel 0 from 0).
  if (i <= X) {
    const std::size_t stop = std::min(end, X + 1);
    std::uint32_t left = i > 0 ? out[i - 1] : 0;
    for_each_difference<Fields>(reader, at, width, stop - i, [&](std::uint32_t d) {
      left = (left + d) & 0xFFFFu;
      out[i++] = left;
    });
    at += std::uint64_t{width} * (stop - first);
  }
  if (i >= end) return;

  std::int32_t upper_left = pck_signed(out[i - X - 1]);
  std::int32_t upper = pck_signed(out[i - X]);
  std::int32_t left = pck_signed(out[i - 1]);
  if (X == 1) {
    // The upper-right neighbour would be the pixel being decoded: its upper neighbour
    // stands in for it.
    for_each_difference<Fields>(reader, at, width, end - i, [&](std::uint32_t d) {
      const std::int32_t p = Format::prediction(pck_neighbour_sum(upper_left, upper, upper, left));
      left = pck_signed(static_cast<std::uint32_t>(p) + d);
      out[i++] = static_cast<std::uint16_t>(left);
      upper_left = upper;
      upper = left;
    });
    return;
  }
  // The window over the row above slides one pixel per step; only the upper-right
  // neighbour is loaded. Its index i - X + 1 is at most i - 1, already decoded.
  std::uint32_t* pixel = out + i;
  const std::uint32_t* upper_right = pixel - X + 1;
  for_each_difference<Fields>(reader, at, width, end - i, [&](std::uint32_t d) {
    const std::int32_t right = pck_signed(*upper_right++);
    const std::int32_t p = Format::prediction(pck_neighbour_sum(upper_left, upper, right, left));
    left = pck_signed(static_cast<std::uint32_t>(p) + d);
    *pixel++ = static_cast<std::uint16_t>(left);
    upper_left = upper;
    upper = right;
  });
}

template <class Format>
void unpack(std::uint32_t* out, const std::uint8_t* packed, std::size_t packed_length,
            std::size_t X, std::size_t Y) {
  const std::size_t total = X * Y;
  constexpr std::uint32_t kCountMask = (1u << Format::kCountBits) - 1;
  PckBitReader reader(packed, packed_length);
  std::size_t i = 0;
  while (i < total && reader.bits_left() >= Format::kHeaderBits) {
    const std::uint32_t header = reader.take(Format::kHeaderBits);
    const unsigned width = Format::kWidths[header >> Format::kCountBits];
    std::size_t n = std::min(std::size_t{1} << (header & kCountMask), total - i);
    // A stream that ends inside the chunk: decode the differences it still holds, then stop.
    const bool stream_ends = std::uint64_t{n} * width > reader.bits_left();
    if (stream_ends) n = static_cast<std::size_t>(reader.bits_left() / width);
    const std::uint64_t run_bits = std::uint64_t{n} * width;
    if (width == 0) {
      decode_run<Format, ZeroFields>(out, i, n, width, X, reader);
    } else if (reader.fast_until(reader.position() + run_bits)) {
      decode_run<Format, FastFields>(out, i, n, width, X, reader);
    } else {
      decode_run<Format, SafeFields>(out, i, n, width, X, reader);
    }
    reader.skip(run_bits);
    i += n;
    if (stream_ends) break;
  }
  std::fill(out + i, out + total, 0u);
}

}  // namespace

void pck_unpack_v1(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::size_t X, std::size_t Y) {
  unpack<PckFormatV1>(output, packed, packed_length, X, Y);
}

void pck_unpack_v2(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::size_t X, std::size_t Y) {
  unpack<PckFormatV2>(output, packed, packed_length, X, Y);
}

}  // namespace zarvex
