// Byte-offset stream decoding into 64-bit or 32-bit values: plain memory in, values out.
#pragma once
#include <cstdint>

#include "ext/common/cpu_features.hpp"

namespace quenta {

// Decodes at most `capacity` values from `stream` into `values` and returns how many it wrote.
// Stops at the end of the stream, after `capacity` values, or before a wider form that the end
// of the stream cuts off; never reads past `stream + stream_length`. The running value wraps
// in the output's width. `dec_cbf` reads all four forms; the 32-bit decoder reads three and
// always takes the 32-bit field after 80 00 80. Runs of one-byte differences take the AVX2
// loop when `kernel` allows it, the scalar one otherwise; both give the same values.
std::int32_t decode_byte_offset_64(const std::uint8_t* stream, std::int32_t stream_length,
                                   std::int64_t* values, std::int32_t capacity,
                                   lumora::Kernel kernel = lumora::process_kernel());
std::int32_t decode_byte_offset_32(const std::uint8_t* stream, std::int32_t stream_length,
                                   std::int32_t* values, std::int32_t capacity,
                                   lumora::Kernel kernel = lumora::process_kernel());

}  // namespace quenta
