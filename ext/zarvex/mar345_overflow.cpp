#include "ext/zarvex/mar345_overflow.hpp"

#include "ext/common/little_endian.hpp"

namespace zarvex {

namespace {

// A pair (address, value) puts value at raster index `address`, counted from 0. Real files
// decide this: in the mar345 maker's example image tests/data/mar345/a.mar1200 (HIGH 24) the 24
// addresses are exactly the raster indices of the 24 pixels saturated at 65535 in its stream;
// read from 1, six values would land on ordinary pixels and six saturated pixels would stay.
struct OverflowEntry {
  std::uint32_t address;
  std::uint32_t value;
};

std::uint32_t in_host_order(std::int32_t stored, bool swap) {
  const std::uint32_t bits = static_cast<std::uint32_t>(stored);
  return swap ? lumora::byte_swap32(bits) : bits;
}

// Calls visit(entry) for each valid entry, in record order.
template <class Visit>
void for_each_valid_entry(const std::int32_t* values, std::size_t count, bool swap,
                          std::uint64_t pixels, Visit visit) {
  for (std::size_t k = 0; k + 1 < count; k += 2) {
    const OverflowEntry entry{in_host_order(values[k], swap), in_host_order(values[k + 1], swap)};
    const std::int32_t address = static_cast<std::int32_t>(entry.address);
    const bool empty_pair = address == 0 && entry.value == 0;
    if (!empty_pair && address >= 0 && static_cast<std::uint64_t>(address) < pixels) visit(entry);
  }
}

}  // namespace

std::int64_t mar345_count_overflow_entries(const std::int32_t* values, std::size_t count, bool swap,
                                           std::uint64_t pixels) {
  std::int64_t valid = 0;
  for_each_valid_entry(values, count, swap, pixels, [&](const OverflowEntry&) { ++valid; });
  return valid;
}

void mar345_apply_overflow_entries(const std::int32_t* values, std::size_t count, bool swap,
                                   std::uint64_t pixels, std::int64_t skip, std::uint32_t* image) {
  for_each_valid_entry(values, count, swap, pixels, [&](const OverflowEntry& entry) {
    if (skip > 0) {
      --skip;
      return;
    }
    image[entry.address] = entry.value;
  });
}

}  // namespace zarvex
