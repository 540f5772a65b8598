// Byte access for the cores: little-endian fields of a stream at any byte address, and native
// values in arrays that need not be aligned (NumPy hands out unaligned contiguous arrays).
// Everything goes through memcpy, which compilers turn into one plain load or store; a
// big-endian host swaps the stream fields, so they read the same everywhere.
#pragma once
#include <cstdint>
#include <cstring>

namespace lumora {

namespace detail {

inline constexpr bool kBigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

inline std::uint16_t swap_on_big_endian(std::uint16_t v) {
  return kBigEndianHost ? __builtin_bswap16(v) : v;
}
inline std::uint32_t swap_on_big_endian(std::uint32_t v) {
  return kBigEndianHost ? __builtin_bswap32(v) : v;
}
inline std::uint64_t swap_on_big_endian(std::uint64_t v) {
  return kBigEndianHost ? __builtin_bswap64(v) : v;
}

template <typename T>
inline T load_bytes(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace detail

// The four bytes of `v` in reverse order: for data written on a host of the other byte order.
inline std::uint32_t byte_swap32(std::uint32_t v) { return __builtin_bswap32(v); }

inline std::uint16_t load_le16(const std::uint8_t* p) {
  return detail::swap_on_big_endian(detail::load_bytes<std::uint16_t>(p));
}
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return detail::swap_on_big_endian(detail::load_bytes<std::uint32_t>(p));
}
inline std::uint64_t load_le64(const std::uint8_t* p) {
  return detail::swap_on_big_endian(detail::load_bytes<std::uint64_t>(p));
}
inline void store_le64(std::uint8_t* p, std::uint64_t v) {
  v = detail::swap_on_big_endian(v);
  std::memcpy(p, &v, sizeof v);
}

// values[index] in the host's byte order, wherever the array starts.
template <typename T>
inline T load_unaligned(const T* values, std::int64_t index) {
  return detail::load_bytes<T>(reinterpret_cast<const unsigned char*>(values) +
                               static_cast<std::int64_t>(sizeof(T)) * index);
}

}  // namespace lumora
