// Vector prefix sums over runs of byte-offset one-byte differences (AVX2, chosen at run time;
// see cpu_features.hpp). Every function here carries the AVX2 target attribute.
#include "byte_offset_decode.hpp"

#include "one_byte_runs_avx2.hpp"

#if LUMORA_X86_64

namespace quenta::detail {

LUMORA_TARGET_AVX2 void decode_plain_blocks_64(const std::uint8_t* stream,
                                               std::int32_t stream_length, std::int32_t& read,
                                               std::int64_t* values, std::int32_t capacity,
                                               std::int32_t& written, std::int64_t& current) {
  avx2::decode_runs<avx2::SignedByteDifferences>(stream, stream_length, read, values, capacity,
                                                 written, current);
}

LUMORA_TARGET_AVX2 void decode_plain_blocks_32(const std::uint8_t* stream,
                                               std::int32_t stream_length, std::int32_t& read,
                                               std::int32_t* values, std::int32_t capacity,
                                               std::int32_t& written, std::int32_t& current) {
  avx2::decode_runs<avx2::SignedByteDifferences>(stream, stream_length, read, values, capacity,
                                                 written, current);
}

}  // namespace quenta::detail

#else  // no vector kernel on this target: the scalar loop does all the work

namespace quenta::detail {
void decode_plain_blocks_64(const std::uint8_t*, std::int32_t, std::int32_t&, std::int64_t*,
                            std::int32_t, std::int32_t&, std::int64_t&) {}
void decode_plain_blocks_32(const std::uint8_t*, std::int32_t, std::int32_t&, std::int32_t*,
                            std::int32_t, std::int32_t&, std::int32_t&) {}
}  // namespace quenta::detail

#endif
