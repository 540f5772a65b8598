#include "mar345_overflow.hpp"

#include "little_endian.hpp"

namespace zarvex {

namespace {

// A record's pair names its pixel by an address counted from 1, as the file stores it; the
// entry holds the raster index (address less 1).
struct OverflowEntry {
  std::int64_t index;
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
    const auto address = static_cast<std::int32_t>(in_host_order(values[k], swap));
    const OverflowEntry entry{std::int64_t{address} - 1, in_host_order(values[k + 1], swap)};
    // Address 0, the filler of a record's unused pairs, and addresses past the image name no
    // pixel.
    if (entry.index >= 0 && static_cast<std::uint64_t>(entry.index) < pixels) visit(entry);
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
    image[entry.index] = entry.value;
  });
}

}  // namespace zarvex
