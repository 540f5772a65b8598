#include "ty5_decode.hpp"

#include "cpu_features.hpp"

#include <climits>

namespace quenta {

namespace {

// The scalar loop; with `use_simd` it hands every stretch of plain bytes to the vector kernel
// and takes over at most one block's worth of values, or up to an exception form, between.
std::int32_t decode(const std::uint8_t* stream, std::int32_t stream_length, std::int32_t* values,
                    std::int32_t capacity, Ty5ExceptionSink& sink, bool use_simd) {
  std::int32_t written = 0;
  std::int32_t read = 0;
  std::uint32_t current = 0;  // wraps in 32 bits
  const std::int32_t scalar_run = use_simd ? 16 : INT32_MAX;
  while (read < stream_length && written < capacity) {
    if (use_simd) {
      detail::decode_ty5_plain_blocks(stream, stream_length, read, values, capacity, written,
                                      current);
    }
    for (std::int32_t n = 0; n < scalar_run && read < stream_length && written < capacity; ++n) {
      const std::uint8_t first = stream[read];
      std::int32_t difference;
      if (first != kTy5Escape) {
        difference = first - kTy5Offset;
        read += 1;
      } else {
        if (stream_length - read < kTy5ExceptionLength) return written;  // cut off by the end
        Ty5Exception exception;
        exception.lo = stream[read + 1] - kTy5Offset;
        exception.hi = static_cast<std::int8_t>(stream[read + 2]) * 256;
        exception.difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(exception.lo) |
                                                         static_cast<std::uint32_t>(exception.hi));
        if (!sink.report(exception)) return -1;
        difference = exception.difference;
        read += kTy5ExceptionLength;
        current += static_cast<std::uint32_t>(difference);
        values[written++] = static_cast<std::int32_t>(current);
        if (use_simd) break;  // plain bytes likely follow: back to the vector kernel
        continue;
      }
      current += static_cast<std::uint32_t>(difference);
      values[written++] = static_cast<std::int32_t>(current);
    }
  }
  return written;
}

}  // namespace

std::int32_t decode_ty5(const std::uint8_t* stream, std::int32_t stream_length,
                        std::int32_t* values, std::int32_t capacity, Ty5ExceptionSink& sink,
                        lumora::Kernel kernel) {
  const bool simd = lumora::runnable_kernel(kernel) >= lumora::Kernel::avx2;
  return decode(stream, stream_length, values, capacity, sink, simd);
}

}  // namespace quenta
