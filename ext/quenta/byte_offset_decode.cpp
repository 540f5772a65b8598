#include "byte_offset_decode.hpp"

#include <climits>
#include <type_traits>

#include "byte_offset_format.hpp"
#include "cpu_features.hpp"
#include "little_endian.hpp"

namespace quenta {

using namespace byte_offset;
using lumora::load_le16;
using lumora::load_le32;
using lumora::load_le64;

namespace {

enum class Step { plain, wide, cut_off };

// Reads the form at `read` (which is inside the stream). A cut-off form leaves everything as it
// was, so the caller returns the values decoded before it.
template <bool kFourForms>
inline Step read_difference(const std::uint8_t* stream, std::int32_t stream_length,
                            std::int32_t& read, std::int64_t& difference) {
  const std::uint8_t first = stream[read];
  if (first != kEscape8) {
    difference = static_cast<std::int8_t>(first);
    read += kForm1;
    return Step::plain;
  }
  const std::int32_t left = stream_length - read;
  if (left < kForm3) return Step::cut_off;
  const std::uint16_t field16 = load_le16(stream + read + 1);
  if (field16 != kEscape16) {
    difference = static_cast<std::int16_t>(field16);
    read += kForm3;
    return Step::wide;
  }
  if (left < kForm7) return Step::cut_off;
  const std::uint32_t field32 = load_le32(stream + read + 3);
  if (!kFourForms || field32 != kEscape32) {
    difference = static_cast<std::int32_t>(field32);
    read += kForm7;
    return Step::wide;
  }
  if (left < kForm15) return Step::cut_off;
  difference = static_cast<std::int64_t>(load_le64(stream + read + 7));
  read += kForm15;
  return Step::wide;
}

template <typename Value, bool kFourForms, typename Blocks>
std::int32_t decode(const std::uint8_t* stream, std::int32_t stream_length, Value* values,
                    std::int32_t capacity, lumora::Kernel kernel, Blocks plain_blocks) {
  const bool use_simd = lumora::runnable_kernel(kernel) >= lumora::Kernel::avx2;
  using Unsigned = std::make_unsigned_t<Value>;
  std::int32_t written = 0;
  std::int32_t read = 0;
  Value current = 0;
  // Between vector runs the scalar loop takes at most one block's worth of values, or stops
  // right after a wide form, and then gives the vector kernel another try.
  const std::int32_t scalar_run = use_simd ? 16 : INT32_MAX;
  while (read < stream_length && written < capacity) {
    if (use_simd) {
      plain_blocks(stream, stream_length, read, values, capacity, written, current);
    }
    for (std::int32_t n = 0; n < scalar_run && read < stream_length && written < capacity; ++n) {
      std::int64_t difference;
      const Step step = read_difference<kFourForms>(stream, stream_length, read, difference);
      if (step == Step::cut_off) return written;
      // Two's complement wrap in the output's width.
      current =
          static_cast<Value>(static_cast<Unsigned>(current) + static_cast<Unsigned>(difference));
      values[written++] = current;
      if (use_simd && step == Step::wide) break;
    }
  }
  return written;
}

}  // namespace

std::int32_t decode_byte_offset_64(const std::uint8_t* stream, std::int32_t stream_length,
                                   std::int64_t* values, std::int32_t capacity,
                                   lumora::Kernel kernel) {
  return decode<std::int64_t, true>(stream, stream_length, values, capacity, kernel,
                                    detail::decode_plain_blocks<std::int64_t>);
}

std::int32_t decode_byte_offset_32(const std::uint8_t* stream, std::int32_t stream_length,
                                   std::int32_t* values, std::int32_t capacity,
                                   lumora::Kernel kernel) {
  return decode<std::int32_t, false>(stream, stream_length, values, capacity, kernel,
                                     detail::decode_plain_blocks<std::int32_t>);
}

}  // namespace quenta
