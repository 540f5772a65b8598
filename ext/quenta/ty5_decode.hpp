// TY5 stream decoding into 32-bit values: plain memory in, values out.
//
// Each value is its difference from the previous one (the first from 0): a byte b other than
// 0xFE is the difference b - 127; 0xFE, b1, b2 is the exception form whose difference is
// (b1 - 127) OR (b2 as signed 8-bit, times 256).
#pragma once
#include <cstdint>

#include "ext/common/cpu_features.hpp"

namespace quenta {

inline constexpr std::uint8_t kTy5Escape = 0xFE;
inline constexpr std::int32_t kTy5Offset = 127;
inline constexpr std::int32_t kTy5ExceptionLength = 3;

// One exception form as decoded: its two parts and the difference they make.
struct Ty5Exception {
  std::int32_t lo;          // b1 - 127: -127..128
  std::int32_t hi;          // b2 as signed 8-bit, times 256: -32768..32512
  std::int32_t difference;  // lo OR hi
};

// Told about every exception form before its difference is used; false stops decoding.
class Ty5ExceptionSink {
 public:
  virtual bool report(const Ty5Exception& exception) = 0;

 protected:
  ~Ty5ExceptionSink() = default;
};

// Decodes at most `capacity` values from `stream` into `values` and returns how many it wrote,
// or -1 when the sink stopped decoding. Stops at the end of the stream, after `capacity`
// values, or before an exception form that the end of the stream cuts off; never reads past
// `stream + stream_length`. The running value wraps in 32 bits. Every kernel gives the same
// values and reports the same exception forms; runs of one-byte differences take the AVX2 loop
// when `kernel` allows it.
std::int32_t decode_ty5(const std::uint8_t* stream, std::int32_t stream_length,
                        std::int32_t* values, std::int32_t capacity, Ty5ExceptionSink& sink,
                        lumora::Kernel kernel = lumora::process_kernel());

}  // namespace quenta
