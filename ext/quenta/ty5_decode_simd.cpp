// Vector prefix sums over runs of TY5 one-byte differences (AVX2, chosen at run time).
// Only the functions marked with the AVX2 target use its instructions, so the rest of the
// file runs on any x86-64 processor.
#include "ty5_decode.hpp"

#include "one_byte_runs_avx2.hpp"

#if LUMORA_X86_64

namespace quenta::detail {

LUMORA_TARGET_AVX2 void decode_ty5_plain_blocks(const std::uint8_t* stream,
                                                std::int32_t stream_length, std::int32_t& read,
                                                std::int32_t* values, std::int32_t capacity,
                                                std::int32_t& written, std::uint32_t& current) {
  static_assert(avx2::OffsetByteDifferences::kEscape == kTy5Escape &&
                avx2::OffsetByteDifferences::kOffset == kTy5Offset);
  // The running value wraps in 32 bits either way; the shared loop keeps it signed.
  std::int32_t value = static_cast<std::int32_t>(current);
  avx2::decode_runs<avx2::OffsetByteDifferences>(stream, stream_length, read, values, capacity,
                                                 written, value);
  current = static_cast<std::uint32_t>(value);
}

}  // namespace quenta::detail

#else  // no vector kernel on this target: the scalar loop does all the work

namespace quenta::detail {
void decode_ty5_plain_blocks(const std::uint8_t*, std::int32_t, std::int32_t&, std::int32_t*,
                             std::int32_t, std::int32_t&, std::uint32_t&) {}
}  // namespace quenta::detail

#endif
