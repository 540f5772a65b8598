// Pack stream decoding, versions 1 and 2: one pass, chunk by chunk.
#include <algorithm>
#include <type_traits>

#include "ext/zarvex/bit_io.hpp"
#include "ext/zarvex/pck_decode.hpp"
#include "ext/zarvex/pck_format.hpp"

namespace zarvex {

namespace {

// The chunk decoders of the bulk loop are inlined into it, so that the cursor below stays in
// registers from chunk to chunk.
#if defined(__GNUC__)
#define ZARVEX_INLINE inline __attribute__((always_inline))
#else
#define ZARVEX_INLINE inline
#endif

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
// from pixel to pixel is one shift and two adds; the difference is added last, so version
// 1's sign test reads the sum the chain makes anyway and costs no add of its own. state >> 2
// (arithmetic) puts the signed left pixel at bit 14, where rest = (upper-left + upper +
// upper-right + 2) << 14 sits: bits 14 and up of the sum are S modulo 2^18, bits 16 and up
// S / 4 rounded down (version 2), and the bits below 14 never carry into them. Version 1
// rounds toward zero: a negative S (|S| < 2^17, so the sum's sign is S's) gets 3 added
// first, a branch almost never taken.
template <class Format>
ZARVEX_INLINE std::uint32_t next_state(std::uint32_t state, std::uint32_t rest, std::uint32_t d) {
  const std::uint32_t shifted = static_cast<std::uint32_t>(static_cast<std::int32_t>(state) >> 2);
  std::uint32_t sum = rest + shifted;
  if constexpr (std::is_same_v<Format, PckFormatV1>) {
    if (static_cast<std::int32_t>(sum) < 0) {
      sum += 3u << 14;
      keep_as_branch(sum);
    }
  }
  return sum + (d << 16);
}

// The decoder's place in the image past the first row of an image at least two pixels wide:
// the window over the row above and the left pixel, carried from pixel to pixel (and, in the
// bulk loop, from chunk to chunk) so that only the upper-right neighbour is loaded per step.
// Its index i - dim1 + 1 is at most i - 1, already decoded.
struct PckCursor {
  std::uint32_t* pixel;
  const std::uint32_t* upper_right;
  std::int32_t upper_left;
  std::int32_t upper;
  std::uint32_t state;  // left pixel in the top 16 bits, as next_state wants it

  // At pixel i > dim1 of the image `out`, dim1 >= 2.
  static PckCursor at(std::uint32_t* out, std::size_t i, std::size_t dim1) {
    return {out + i, out + i - dim1 + 1, pck_signed(out[i - dim1 - 1]), pck_signed(out[i - dim1]),
            out[i - 1] << 16};
  }

  template <class Format>
  ZARVEX_INLINE void step(std::uint32_t d) {
    const std::int32_t right = pck_signed(*upper_right++);
    const std::uint32_t rest = static_cast<std::uint32_t>(upper_left + upper + right + 2) << 14;
    state = next_state<Format>(state, rest, d);
    *pixel++ = state >> 16;
    upper_left = upper;
    upper = right;
  }

  // A chunk of `count` zero differences (width 0). Among zeros (outside a round detector
  // face, say) it stays zero: every sum is 2, every prediction 0. The row above must be
  // decoded that far, so the shortcut is taken only for chunks shorter than a row.
  template <class Format>
  ZARVEX_INLINE void zero_run(std::size_t count, std::size_t dim1) {
    if (count < dim1 && (state >> 16 | static_cast<std::uint32_t>(upper_left | upper)) == 0) {
      std::uint32_t any = 0;
      for (std::size_t k = 0; k < count; ++k) any |= upper_right[k];
      if (any == 0) {
        std::fill(pixel, pixel + count, 0u);
        pixel += count;
        upper_right += count;
        state = 0;
        return;
      }
    }
    for (std::size_t k = 0; k < count; ++k) step<Format>(0);
  }
};

// Calls step(d) for the `count` differences of `width` bits (not 0) that start at bit `at`,
// one field at a time: with one 64-bit load each when the run ends at least 8 bytes before
// the end of the stream, byte by byte otherwise.
template <class Step>
void for_each_difference(const PckBitReader& reader, std::uint64_t at, unsigned width,
                         std::size_t count, Step step) {
  const PckFieldSign sign(width);
  if (reader.fast_until(at + std::uint64_t{width} * count)) {
    for (std::size_t k = 0; k < count; ++k, at += width)
      step(sign.extend(reader.read_fast(at, sign.mask)));
  } else {
    for (std::size_t k = 0; k < count; ++k, at += width)
      step(sign.extend(reader.read_safe(at, width)));
  }
}

// One chunk's `n` differences for pixels first .. first + n - 1, wherever they lie in the
// image; they start at the reader's position. The careful path: the first row, images one
// pixel wide, and the chunks at the edges of the stream and the image.
template <class Format>
void decode_run(std::uint32_t* out, std::size_t first, std::size_t n, unsigned width,
                std::size_t dim1, const PckBitReader& reader) {
  std::size_t i = first;
  const std::size_t end = first + n;
  std::uint64_t at = reader.position();
  const auto each_difference = [&](std::size_t count, auto step) {
    if (width == 0) {
      for (std::size_t k = 0; k < count; ++k) step(0u);
    } else {
      for_each_difference(reader, at, width, count, step);
    }
    at += std::uint64_t{width} * count;
  };

  // Pixels 0 .. dim1 predict from their left neighbour (pixel 0 from 0).
  if (i <= dim1) {
    std::uint32_t left = i > 0 ? out[i - 1] : 0;
    each_difference(std::min(end, dim1 + 1) - i, [&](std::uint32_t d) {
      left = (left + d) & 0xFFFFu;
      out[i++] = left;
    });
  }
  if (i >= end) return;

  if (dim1 == 1) {
    // The upper-right neighbour would be the pixel being decoded: its upper neighbour
    // stands in for it.
    std::int32_t upper_left = pck_signed(out[i - 2]);
    std::int32_t upper = pck_signed(out[i - 1]);
    each_difference(end - i, [&](std::uint32_t d) {
      const std::int32_t p = Format::prediction(pck_neighbour_sum(upper_left, upper, upper, upper));
      upper_left = upper;
      upper = pck_signed(static_cast<std::uint32_t>(p) + d);
      out[i++] = static_cast<std::uint16_t>(upper);
    });
    return;
  }
  PckCursor cursor = PckCursor::at(out, i, dim1);
  if (width == 0) {
    cursor.zero_run<Format>(end - i, dim1);
  } else {
    each_difference(end - i, [&](std::uint32_t d) { cursor.step<Format>(d); });
  }
}

// How many fields of width W one 64-bit load serves (57 bits are there after the offset
// shift), a power of two so that every chunk count is a multiple of it or below it.
template <unsigned W>
inline constexpr unsigned kFieldsPerLoad = W <= 7    ? 8
                                           : W <= 14 ? 4
                                           : W <= 28 ? 2
                                                     : 1;

// Field j of width W in `word`, moved to the top and shifted back down arithmetically, which
// sign-extends it.
template <unsigned W>
ZARVEX_INLINE std::uint32_t field_at(std::uint64_t word, unsigned j) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(word << (64 - (j + 1) * W)) >>
                                    (64 - W));
}

// One chunk of `count` differences of width W from bit `at`, all of them readable with one
// load each, for pixels whose neighbours are all decoded.
template <class Format, unsigned W>
ZARVEX_INLINE void decode_chunk(PckCursor& cursor, const PckBitReader& reader, std::uint64_t at,
                                std::size_t count, std::size_t dim1) {
  if constexpr (W == 0) {
    cursor.zero_run<Format>(count, dim1);
  } else {
    constexpr unsigned kFields = kFieldsPerLoad<W>;
    std::size_t k = 0;
    for (; k + kFields <= count; k += kFields, at += kFields * W) {
      const std::uint64_t word = reader.load_fast(at);
      for (unsigned j = 0; j < kFields; ++j) cursor.step<Format>(field_at<W>(word, j));
    }
    if (k < count) {
      const std::uint64_t word = reader.load_fast(at);
      for (unsigned j = 0; k + j < count; ++j) cursor.step<Format>(field_at<W>(word, j));
    }
  }
}

// The chunk whose header is H, its width and count both known at compile time.
template <class Format, unsigned H>
ZARVEX_INLINE void decode_chunk_v1(PckCursor& cursor, const PckBitReader& reader, std::uint64_t& at,
                                   std::size_t dim1) {
  constexpr unsigned kWidth = Format::kWidths[H >> Format::kCountBits];
  constexpr std::size_t kCount = std::size_t{1} << (H & ((1u << Format::kCountBits) - 1));
  decode_chunk<Format, kWidth>(cursor, reader, at, kCount, dim1);
  at += kWidth * kCount;
}

// Decodes chunks from pixel i and bit `at` while a whole chunk of the largest count and width
// surely lies within the image and the stream's fast part; needs i > dim1 >= 2. Advances both.
template <class Format>
void unpack_bulk(std::uint32_t* out, std::size_t& i, PckBitReader& reader, std::size_t dim1,
                 std::size_t total, std::size_t length) {
  constexpr std::size_t kLargestCount = std::size_t{1} << ((1u << Format::kCountBits) - 1);
  constexpr std::uint64_t kLargestChunkBits =
      Format::kHeaderBits + 32 * std::uint64_t{kLargestCount};
  constexpr std::uint32_t kHeaderMask = (1u << Format::kHeaderBits) - 1;
  if (length < 8 || total < kLargestCount) return;
  const std::uint64_t fast_end = (std::uint64_t{length} - 8) * 8;
  std::uint64_t at = reader.position();
  PckCursor cursor = PckCursor::at(out, i, dim1);
  const std::uint32_t* const last_start = out + (total - kLargestCount);
  while (cursor.pixel <= last_start && at + kLargestChunkBits <= fast_end) {
    const std::uint32_t header = static_cast<std::uint32_t>(reader.load_fast(at)) & kHeaderMask;
    at += Format::kHeaderBits;
    if constexpr (std::is_same_v<Format, PckFormatV1>) {
#define ZARVEX_CHUNK_CASES(code)                                                             \
  case (code)*8 + 0: decode_chunk_v1<Format, (code)*8 + 0>(cursor, reader, at, dim1); break; \
  case (code)*8 + 1: decode_chunk_v1<Format, (code)*8 + 1>(cursor, reader, at, dim1); break; \
  case (code)*8 + 2: decode_chunk_v1<Format, (code)*8 + 2>(cursor, reader, at, dim1); break; \
  case (code)*8 + 3: decode_chunk_v1<Format, (code)*8 + 3>(cursor, reader, at, dim1); break; \
  case (code)*8 + 4: decode_chunk_v1<Format, (code)*8 + 4>(cursor, reader, at, dim1); break; \
  case (code)*8 + 5: decode_chunk_v1<Format, (code)*8 + 5>(cursor, reader, at, dim1); break; \
  case (code)*8 + 6: decode_chunk_v1<Format, (code)*8 + 6>(cursor, reader, at, dim1); break; \
  case (code)*8 + 7: decode_chunk_v1<Format, (code)*8 + 7>(cursor, reader, at, dim1); break;
      // One jump on the whole header: width and count each cost no branch of their own.
      switch (header) {
        ZARVEX_CHUNK_CASES(0)
        ZARVEX_CHUNK_CASES(1)
        ZARVEX_CHUNK_CASES(2)
        ZARVEX_CHUNK_CASES(3)
        ZARVEX_CHUNK_CASES(4)
        ZARVEX_CHUNK_CASES(5)
        ZARVEX_CHUNK_CASES(6)
        ZARVEX_CHUNK_CASES(7)
        default: break;
      }
#undef ZARVEX_CHUNK_CASES
    } else {
      const std::size_t n = std::size_t{1} << (header & ((1u << Format::kCountBits) - 1));
      const unsigned width = Format::kWidths[header >> Format::kCountBits];
      switch (width) {
        case 0: decode_chunk<Format, 0>(cursor, reader, at, n, dim1); break;
        case 4: decode_chunk<Format, 4>(cursor, reader, at, n, dim1); break;
        case 5: decode_chunk<Format, 5>(cursor, reader, at, n, dim1); break;
        case 6: decode_chunk<Format, 6>(cursor, reader, at, n, dim1); break;
        case 7: decode_chunk<Format, 7>(cursor, reader, at, n, dim1); break;
        case 8: decode_chunk<Format, 8>(cursor, reader, at, n, dim1); break;
        case 9: decode_chunk<Format, 9>(cursor, reader, at, n, dim1); break;
        case 10: decode_chunk<Format, 10>(cursor, reader, at, n, dim1); break;
        case 11: decode_chunk<Format, 11>(cursor, reader, at, n, dim1); break;
        case 12: decode_chunk<Format, 12>(cursor, reader, at, n, dim1); break;
        case 13: decode_chunk<Format, 13>(cursor, reader, at, n, dim1); break;
        case 14: decode_chunk<Format, 14>(cursor, reader, at, n, dim1); break;
        case 15: decode_chunk<Format, 15>(cursor, reader, at, n, dim1); break;
        case 16: decode_chunk<Format, 16>(cursor, reader, at, n, dim1); break;
        default: decode_chunk<Format, 32>(cursor, reader, at, n, dim1); break;
      }
      at += std::uint64_t{width} * n;
    }
  }
  i = static_cast<std::size_t>(cursor.pixel - out);
  reader.skip(at - reader.position());
}

// Decodes the chunk at the reader's position, whatever its place in the image and the stream;
// false when there is none or the stream ended inside it.
template <class Format>
bool unpack_chunk(std::uint32_t* out, std::size_t& i, PckBitReader& reader, std::size_t dim1,
                  std::size_t total) {
  constexpr std::uint32_t kCountMask = (1u << Format::kCountBits) - 1;
  if (i >= total || reader.bits_left() < Format::kHeaderBits) return false;
  const std::uint32_t header = reader.take(Format::kHeaderBits);
  const unsigned width = Format::kWidths[header >> Format::kCountBits];
  std::size_t n = std::min(std::size_t{1} << (header & kCountMask), total - i);
  // A stream that ends inside the chunk: decode the differences it still holds, then stop.
  const bool stream_ends = std::uint64_t{n} * width > reader.bits_left();
  if (stream_ends) n = static_cast<std::size_t>(reader.bits_left() / width);
  const std::uint64_t run_bits = std::uint64_t{n} * width;
  decode_run<Format>(out, i, n, width, dim1, reader);
  reader.skip(run_bits);
  i += n;
  return !stream_ends;
}

// The first row and a one-pixel-wide image chunk by chunk with every check, the bulk in
// unpack_bulk, the last chunks of the image and the stream with every check again.
template <class Format>
void unpack(std::uint32_t* out, const std::uint8_t* packed, std::size_t packed_length,
            std::size_t dim1, std::size_t dim2) {
  const std::size_t total = dim1 * dim2;
  PckBitReader reader(packed, packed_length);
  std::size_t i = 0;
  bool more = true;
  while (more && i <= dim1) more = unpack_chunk<Format>(out, i, reader, dim1, total);
  if (more && dim1 >= 2) unpack_bulk<Format>(out, i, reader, dim1, total, packed_length);
  while (more) more = unpack_chunk<Format>(out, i, reader, dim1, total);
  std::fill(out + i, out + total, 0u);
}

#undef ZARVEX_INLINE

// Sizes are signed 32-bit as everywhere in the codec; a negative one is an empty image.
std::size_t image_size(std::int32_t size) { return size > 0 ? static_cast<std::size_t>(size) : 0; }

}  // namespace

void pck_unpack_v1(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::int32_t dim1, std::int32_t dim2) {
  unpack<PckFormatV1>(output, packed, packed_length, image_size(dim1), image_size(dim2));
}

void pck_unpack_v2(std::uint32_t* output, const std::uint8_t* packed, std::size_t packed_length,
                   std::int32_t dim1, std::int32_t dim2) {
  unpack<PckFormatV2>(output, packed, packed_length, image_size(dim1), image_size(dim2));
}

}  // namespace zarvex
