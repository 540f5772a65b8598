/*
 * Decoding is one loop with two interchangeable parts: a vector function for blocks of one-byte
 * differences and a scalar step that reads a single form of any length. Both public functions go
 * through decode, which picks the parts from the value width, the number of forms and the kernel,
 * then hands them to decode_one_byte_runs. The scalar step moves the read position only past a
 * complete form, so a truncated tail is never half consumed.
 */
#include "ext/quenta/byte_offset_decode.hpp"

#include "ext/common/cpu_features.hpp"
#include "ext/common/little_endian.hpp"
#include "ext/quenta/byte_offset_format.hpp"
#include "ext/quenta/one_byte_runs.hpp"

namespace quenta {

using namespace byte_offset;
using detail::decode_one_byte_runs;
using detail::Step;
using lumora::load_le16;
using lumora::load_le32;
using lumora::load_le64;
namespace avx2 = detail::avx2;

namespace {

// Reads the form at `read` (which is inside the stream). A cut-off form leaves everything as it
// was, so the caller returns the values decoded before it.
template <bool kFourForms>
inline Step read_difference(const std::uint8_t* stream, std::int32_t stream_length,
                            std::int32_t& read, std::int64_t& difference) {
  const std::uint8_t first = stream[read];
  if (first != kEscape8) {
    // The cast restores the sign: FF gives -1. 80 is the escape, so this form carries -127..127.
    difference = static_cast<std::int8_t>(first);
    read += kForm1;
    return Step::plain;
  }
  // Counted from the escape byte, so it compares with whole form lengths: two bytes left cannot
  // hold the 3-byte form.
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
  // With three forms, 80 00 80 00 00 00 80 is the difference -2^31; with four, the same bytes open
  // the 15-byte form.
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

#if LUMORA_X86_64
// The vector kernel: whole blocks of one-byte differences (one_byte_runs_avx2.hpp).
template <typename Value>
LUMORA_TARGET_AVX2 void plain_blocks_avx2(const std::uint8_t* stream, std::int32_t stream_length,
                                          std::int32_t& read, Value* values, std::int32_t capacity,
                                          std::int32_t& written, Value& current) {
  avx2::decode_runs<avx2::SignedByteDifferences>(stream, stream_length, read, values, capacity,
                                                 written, current);
}
#else  // no vector kernel on this target: the scalar steps do all the work
template <typename Value>
void plain_blocks_avx2(const std::uint8_t*, std::int32_t, std::int32_t&, Value*, std::int32_t,
                       std::int32_t&, Value&) {}
#endif

template <typename Value, bool kFourForms>
std::int32_t decode(const std::uint8_t* stream, std::int32_t stream_length, Value* values,
                    std::int32_t capacity, lumora::Kernel kernel) {
  // An SSE2 request leaves this false, as does a processor without AVX2, and the scalar step then
  // decodes everything.
  const bool use_vector = lumora::runnable_kernel(kernel) >= lumora::Kernel::avx2;
  return decode_one_byte_runs(
      stream, stream_length, values, capacity, use_vector, plain_blocks_avx2<Value>,
      [stream, stream_length](std::int32_t& read, std::int64_t& difference) {
        return read_difference<kFourForms>(stream, stream_length, read, difference);
      });
}

}  // namespace

std::int32_t decode_byte_offset_64(const std::uint8_t* stream, std::int32_t stream_length,
                                   std::int64_t* values, std::int32_t capacity,
                                   lumora::Kernel kernel) {
  return decode<std::int64_t, true>(stream, stream_length, values, capacity, kernel);
}

std::int32_t decode_byte_offset_32(const std::uint8_t* stream, std::int32_t stream_length,
                                   std::int32_t* values, std::int32_t capacity,
                                   lumora::Kernel kernel) {
  // Three forms suffice here: differences wrapped to 32 bits always fit the 7-byte form's field.
  return decode<std::int32_t, false>(stream, stream_length, values, capacity, kernel);
}

}  // namespace quenta
