/*
 * Decodes TY5 by giving the shared one-byte-run loop two parts: a block kernel for plain bytes and
 * a scalar step that reads one form at a time. Only the scalar step has the sink, so exception
 * forms are reported there, and its Step result tells the loop what it met.
 */
#include "ext/quenta/ty5_decode.hpp"

#include "ext/common/cpu_features.hpp"
#include "ext/quenta/one_byte_runs.hpp"

namespace quenta {

using detail::decode_one_byte_runs;
using detail::Step;
namespace avx2 = detail::avx2;

namespace {

#if LUMORA_X86_64
// The vector kernel: whole blocks of one-byte differences (one_byte_runs_avx2.hpp).
LUMORA_TARGET_AVX2 void plain_blocks_avx2(const std::uint8_t* stream, std::int32_t stream_length,
                                          std::int32_t& read, std::int32_t* values,
                                          std::int32_t capacity, std::int32_t& written,
                                          std::int32_t& current) {
  // Ties the vector kernel's constants to the scalar ones at compile time; if they differed, the
  // two paths would decode the same bytes differently.
  static_assert(avx2::OffsetByteDifferences::kEscape == kTy5Escape &&
                avx2::OffsetByteDifferences::kOffset == kTy5Offset);
  avx2::decode_runs<avx2::OffsetByteDifferences>(stream, stream_length, read, values, capacity,
                                                 written, current);
}
#else  // no vector kernel on this target: the scalar steps do all the work
void plain_blocks_avx2(const std::uint8_t*, std::int32_t, std::int32_t&, std::int32_t*,
                       std::int32_t, std::int32_t&, std::int32_t&) {}
#endif

// One form: a plain byte, or an exception form, which the sink hears of before it is used.
inline Step read_difference(const std::uint8_t* stream, std::int32_t stream_length,
                            Ty5ExceptionSink& sink, std::int32_t& read, std::int64_t& difference) {
  // No bounds check here: the caller must ensure read < stream_length.
  const std::uint8_t first = stream[read];
  if (first != kTy5Escape) {
    difference = first - kTy5Offset;
    read += 1;
    return Step::plain;
  }
  // With 10 bytes and read at 8, two are left, fewer than three, so the form is cut off and read
  // stays on the escape byte.
  if (stream_length - read < kTy5ExceptionLength) return Step::cut_off;
  Ty5Exception exception;
  exception.lo = stream[read + 1] - kTy5Offset;
  exception.hi = static_cast<std::int8_t>(stream[read + 2]) * 256;
  // The parts are ORed, not added. b1 = 130, b2 = 2 gives 3 | 512 = 515, but a negative lo already
  // has its upper 24 bits set, so b1 = 100, b2 = 2 gives -27 and hi has no effect.
  exception.difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(exception.lo) |
                                                   static_cast<std::uint32_t>(exception.hi));
  // A refusal returns before difference and read are changed.
  if (!sink.report(exception)) return Step::refused;
  difference = exception.difference;
  read += kTy5ExceptionLength;
  return Step::wide;
}

}  // namespace

std::int32_t decode_ty5(const std::uint8_t* stream, std::int32_t stream_length,
                        std::int32_t* values, std::int32_t capacity, Ty5ExceptionSink& sink,
                        lumora::Kernel kernel) {
  const bool use_vector = lumora::runnable_kernel(kernel) >= lumora::Kernel::avx2;
  return decode_one_byte_runs(
      stream, stream_length, values, capacity, use_vector, plain_blocks_avx2,
      [stream, stream_length, &sink](std::int32_t& read, std::int64_t& difference) {
        return read_difference(stream, stream_length, sink, read, difference);
      });
}

}  // namespace quenta
