// Vector prefix sums over runs of byte-offset one-byte differences (AVX2, chosen at run time;
// see cpu_features.hpp). Every function here carries the AVX2 target attribute.
#include "byte_offset_decode.hpp"

#include "one_byte_runs_avx2.hpp"

namespace quenta::detail {

#if LUMORA_X86_64

template <typename Value>
LUMORA_TARGET_AVX2 void decode_plain_blocks(const std::uint8_t* stream, std::int32_t stream_length,
                                            std::int32_t& read, Value* values,
                                            std::int32_t capacity, std::int32_t& written,
                                            Value& current) {
  avx2::decode_runs<avx2::SignedByteDifferences>(stream, stream_length, read, values, capacity,
                                                 written, current);
}

#else  // no vector kernel on this target: the scalar loop does all the work

template <typename Value>
void decode_plain_blocks(const std::uint8_t*, std::int32_t, std::int32_t&, Value*, std::int32_t,
                         std::int32_t&, Value&) {}

#endif

template void decode_plain_blocks<std::int64_t>(const std::uint8_t*, std::int32_t, std::int32_t&,
                                                std::int64_t*, std::int32_t, std::int32_t&,
                                                std::int64_t&);
template void decode_plain_blocks<std::int32_t>(const std::uint8_t*, std::int32_t, std::int32_t&,
                                                std::int32_t*, std::int32_t, std::int32_t&,
                                                std::int32_t&);

}  // namespace quenta::detail
