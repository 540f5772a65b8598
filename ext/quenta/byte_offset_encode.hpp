// Byte-offset stream encoding of 64-bit or 32-bit values: plain memory in, stream bytes out.
#pragma once
#include <cstdint>

#include "ext/common/cpu_features.hpp"

namespace quenta {

// Worst-case stream size for `count` values: 15 bytes each (64-bit) or 7 (32-bit).
// -1 when `count` is negative or the size does not fit in a signed 32-bit integer, so
// the caller refuses the input before allocating anything.
std::int32_t byte_offset_bound_64(std::int32_t count);
std::int32_t byte_offset_bound_32(std::int32_t count);

// Encodes `count` values (their array need not be aligned) as their differences from the previous
// value (the first from 0), each in the narrowest form that holds it, widest tests first. `stream`
// must hold at least byte_offset_bound_*(count) bytes and be zero-filled; nothing is written past
// the stream's end, and the bytes after it stay zero. Returns the stream length. The 64-bit encoder
// writes the 1-, 3-, 7- and 15-byte forms; the 32-bit one wraps the differences in 32 bits and
// writes the first three. Runs of one-byte differences take vector blocks as `kernel` allows:
// the 64-bit encoder has SSE2 blocks, the 32-bit one SSE2 and AVX2 blocks; every kernel gives
// the same bytes.
std::int32_t encode_byte_offset_64(const std::int64_t* values, std::int32_t count,
                                   std::uint8_t* stream,
                                   lumora::Kernel kernel = lumora::process_kernel());
std::int32_t encode_byte_offset_32(const std::int32_t* values, std::int32_t count,
                                   std::uint8_t* stream,
                                   lumora::Kernel kernel = lumora::process_kernel());

}  // namespace quenta
