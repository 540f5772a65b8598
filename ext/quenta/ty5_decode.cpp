#include "ty5_decode.hpp"

namespace quenta {

std::int32_t decode_ty5(const std::uint8_t* stream, std::int32_t stream_length, std::int32_t* values,
                        std::int32_t capacity, Ty5ExceptionSink& sink) {
  std::int32_t written = 0;
  std::int32_t read = 0;
  std::uint32_t current = 0;  // wraps in 32 bits
  while (read < stream_length && written < capacity) {
    const std::uint8_t first = stream[read];
    std::int32_t difference;
    if (first != kTy5Escape) {
      difference = first - kTy5Offset;
      read += 1;
    } else {
      if (stream_length - read < kTy5ExceptionLength) break;  // cut off by the end
      Ty5Exception exception;
      exception.lo = stream[read + 1] - kTy5Offset;
      exception.hi = static_cast<std::int8_t>(stream[read + 2]) * 256;
      exception.difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(exception.lo) |
                                                       static_cast<std::uint32_t>(exception.hi));
      if (!sink.report(exception)) return -1;
      difference = exception.difference;
      read += kTy5ExceptionLength;
    }
    current += static_cast<std::uint32_t>(difference);
    values[written++] = static_cast<std::int32_t>(current);
  }
  return written;
}

}  // namespace quenta
