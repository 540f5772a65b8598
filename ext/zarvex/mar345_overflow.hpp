// mar345 overflow records: (address, value) pairs of 32-bit integers that give the full
// value of the pixels whose 16-bit stream value cannot hold it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvex {

// A pair names the pixel at raster index `address` (counted from 0) when
// 0 <= address < pixels; the empty pair (0, 0) that fills up a last record names none.
// `values` holds `count` integers in the writer's byte order, reversed when `swap` is set;
// a lone integer after the last pair is not an entry.
std::int64_t mar345_count_overflow_entries(const std::int32_t* values, std::size_t count, bool swap,
                                           std::uint64_t pixels);

// Sets image[address] = value (as unsigned 32 bits) for the valid entries in order, after
// passing over the first `skip` of them; a later entry for the same pixel prevails.
void mar345_apply_overflow_entries(const std::int32_t* values, std::size_t count, bool swap,
                                   std::uint64_t pixels, std::int64_t skip, std::uint32_t* image);

}  // namespace zarvex
