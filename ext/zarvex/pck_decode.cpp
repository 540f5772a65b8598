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
// The common narrow widths, 4 to 7, are also known at compile time: eight fields, one load.
struct ZeroFields {
  static constexpr unsigned kNarrowWidth = 0;
  static std::uint32_t read(const PckBitReader&, std::uint64_t, unsigned, std::uint32_t) { return 0; }
};
struct FastFields {
  static constexpr unsigned kNarrowWidth = 0;
  static std::uint32_t read(const PckBitReader& reader, std::uint64_t at, unsigned, std::uint32_t mask) {
    return reader.read_fast(at, mask);
  }
};
template <unsigned W>
struct NarrowFields : FastFields {
  static_assert(W >= 1 && 8 * W + 7 <= 64, "eight fields and the offset fit in one load");
  static constexpr unsigned kNarrowWidth = W;
};
struct SafeFields {
  static constexpr unsigned kNarrowWidth = 0;
  static std::uint32_t read(const PckBitReader& reader, std::uint64_t at, unsigned width, std::uint32_t) {
    return reader.read_safe(at, width);
  }
};

// Calls step(d) for the `count` differences of `width` bits that start at bit `at`. Up to
// width 28 one 64-bit load serves two fields (57 bits are there after the offset shift),
// up to width 7 eight.
template <class Fields, class Step>
void for_each_difference(const PckBitReader& reader, std::uint64_t at, unsigned width,
                         std::size_t count, Step step) {
  const PckFieldSign sign(width);
  std::size_t k = 0;
  if constexpr (constexpr unsigned W = Fields::kNarrowWidth; W > 0) {
    // Each field is moved to the top of the word and shifted back down arithmetically,
    // which sign-extends it.
    for (; k + 8 <= count; k += 8, at += 8 * W) {
      const std::uint64_t word = reader.load_fast(at);
      for (unsigned j = 0; j < 8; ++j) {
        step(static_cast<std::uint32_t>(static_cast<std::int64_t>(word << (64 - (j + 1) * W)) >> (64 - W)));
      }
    }
  } else if constexpr (std::is_same_v<Fields, FastFields>) {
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

// Keeps `value` a register the compiler knows nothing about, so that the rare rounding
// correction below stays a branch instead of becoming a conditional move on every pixel.
inline void keep_as_branch(std::uint32_t& value) {
#if defined(__GNUC__)
  asm("" : "+r"(value));
#else
  (void)value;
#endif
}

// One predictor step with the left pixel in the top 16 bits of `state`, so that the chain
// from pixel to pixel is one shift and one add. state >> 2 (arithmetic) puts the signed left
// pixel at bit 14, where rest = (upper-left + upper + upper-right + 2) << 14 sits: bits 14
// and up of the sum are S modulo 2^18, bits 16 and up S / 4 rounded down (version 2), and
// the bits below 14 never carry into them. Version 1 rounds toward zero: a negative S
// (|S| < 2^17, so the sum's sign is S's) gets 3 added first, a branch almost never taken.
template <class Format>
std::uint32_t next_state(std::uint32_t state, std::uint32_t rest, std::uint32_t d) {
  const std::uint32_t shifted = static_cast<std::uint32_t>(static_cast<std::int32_t>(state) >> 2);
  std::uint32_t next = rest + (d << 16) + shifted;
  if constexpr (std::is_same_v<Format, PckFormatV1>) {
    if (static_cast<std::int32_t>(rest + shifted) < 0) {
      next += 3u << 14;
      keep_as_branch(next);
    }
  }
  return next;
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
  if (X == 1) {
    // The upper-right neighbour would be the pixel being decoded: its upper neighbour
    // stands in for it.
    std::int32_t left = pck_signed(out[i - 1]);
    for_each_difference<Fields>(reader, at, width, end - i, [&](std::uint32_t d) {
      const std::int32_t p = Format::prediction(pck_neighbour_sum(upper_left, upper, upper, left));
      left = pck_signed(static_cast<std::uint32_t>(p) + d);
      out[i++] = static_cast<std::uint16_t>(left);
      upper_left = upper;
      upper = left;
    });
    return;
  }
  if constexpr (std::is_same_v<Fields, ZeroFields>) {
    // Among zeros (outside a round detector face, say) a run without differences stays
    // zero: every sum is 2, every prediction 0. The row above must be decoded that far.
    if (end - i < X) {
      std::uint32_t any = out[i - 1];
      for (const std::uint32_t* above = out + i - X - 1; above <= out + end - X; ++above) any |= *above;
      if (any == 0) {
        std::fill(out + i, out + end, 0u);
        return;
      }
    }
  }
  // The window over the row above slides one pixel per step; only the upper-right
  // neighbour is loaded. Its index i - X + 1 is at most i - 1, already decoded.
  std::uint32_t* pixel = out + i;
  const std::uint32_t* upper_right = pixel - X + 1;
  std::uint32_t state = out[i - 1] << 16;
  for_each_difference<Fields>(reader, at, width, end - i, [&](std::uint32_t d) {
    const std::int32_t right = pck_signed(*upper_right++);
    const std::uint32_t rest = static_cast<std::uint32_t>(upper_left + upper + right + 2) << 14;
    state = next_state<Format>(state, rest, d);
    *pixel++ = state >> 16;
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
      switch (width) {
        case 4: decode_run<Format, NarrowFields<4>>(out, i, n, width, X, reader); break;
        case 5: decode_run<Format, NarrowFields<5>>(out, i, n, width, X, reader); break;
        case 6: decode_run<Format, NarrowFields<6>>(out, i, n, width, X, reader); break;
        case 7: decode_run<Format, NarrowFields<7>>(out, i, n, width, X, reader); break;
        default: decode_run<Format, FastFields>(out, i, n, width, X, reader); break;
      }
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
