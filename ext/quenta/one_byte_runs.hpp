// The decoding loop shared by the byte-offset and TY5 decoders. Both streams are mostly
// one-byte differences with an escape byte that opens a wider form; a decoder says how it
// reads one form, and the loop does the rest: the running value, the output, and the hand-over
// between the vector kernel (runs of one-byte differences) and the scalar steps.
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>

#include "ext/quenta/one_byte_runs_avx2.hpp"

namespace quenta::detail {

// How one scalar step read its form: a one-byte difference, a wider form, or it stopped (a
// form cut off by the end of the stream, or one the decoder refuses).
enum class Step { plain, wide, cut_off, refused };

// Decodes at most `capacity` values and returns how many it wrote, or -1 when a step refused
// its form. `step(read, difference)` reads the form at `read` (inside the stream); on `plain`
// and `wide` it has set the difference and moved `read` past the form, on `cut_off` and
// `refused` it has left them alone. With `use_vector`, `vector_blocks` (an AVX2 kernel with the
// signature of avx2::decode_runs) takes every run it can; between runs the scalar steps take
// at most one block's worth of values, or stop right after a wide form, and then give the
// vector kernel another try. The running value wraps in the output's width.
template <typename Value, typename VectorBlocks, typename ScalarStep>
inline std::int32_t decode_one_byte_runs(const std::uint8_t* stream, std::int32_t stream_length,
                                         Value* values, std::int32_t capacity, bool use_vector,
                                         VectorBlocks vector_blocks, ScalarStep step) {
  using Unsigned = std::make_unsigned_t<Value>;
  std::int32_t written = 0;
  std::int32_t read = 0;
  Value current = 0;
  const std::int32_t scalar_run = use_vector ? avx2::kBlock : INT32_MAX;
  while (read < stream_length && written < capacity) {
    if (use_vector) vector_blocks(stream, stream_length, read, values, capacity, written, current);
    // Each step writes one value: the run ends at a count of values, or at the stream's end.
    const std::int32_t run_end = capacity - written > scalar_run ? written + scalar_run : capacity;
    while (written < run_end && read < stream_length) {
      std::int64_t difference;
      const Step taken = step(read, difference);
      if (taken == Step::cut_off) return written;
      if (taken == Step::refused) return -1;
      // Two's complement wrap in the output's width.
      current =
          static_cast<Value>(static_cast<Unsigned>(current) + static_cast<Unsigned>(difference));
      values[written++] = current;
      if (use_vector && taken == Step::wide) break;  // plain bytes likely follow
    }
  }
  return written;
}

}  // namespace quenta::detail
