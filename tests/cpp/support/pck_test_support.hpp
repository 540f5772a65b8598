// What the pack codec tests share: an independent stream builder, packing into memory, a
// straightforward model decoder, and stream bytes placed right before an unreadable page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ext/zarvex/pck_decode.hpp"
#include "ext/zarvex/pck_encode.hpp"

namespace zarvex_test {

// Writes fields least significant bit first, as the format lays them out; kept apart from
// the codec's own writer so that the two check each other.
class StreamBuilder {
 public:
  StreamBuilder& put(std::uint64_t value, unsigned width) {
    for (unsigned k = 0; k < width; ++k) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() =
          static_cast<std::uint8_t>(bytes_.back() | (((value >> k) & 1u) << (bits_ % 8)));
      ++bits_;
    }
    return *this;
  }
  // A chunk header: count code, then width code, of 3 bits each (version 1) or 4 (version 2).
  StreamBuilder& header(int version, unsigned count_code, unsigned width_code) {
    const unsigned bits = version == 1 ? 3 : 4;
    return put(count_code, bits).put(width_code, bits);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// The whole output of pck_pack_to_stream: header line and stream.
inline std::vector<std::uint8_t> pack(const std::vector<std::uint16_t>& pixels, int dim1, int dim2,
                                      lumora::Kernel kernel = lumora::process_kernel()) {
  std::FILE* file = std::tmpfile();
  if (!file) throw std::runtime_error("tmpfile");
  if (zarvex::pck_pack_to_stream(pixels.data(), dim1, dim2, file, kernel).status !=
      zarvex::PckPackStatus::ok) {
    std::fclose(file);
    throw std::runtime_error("pack failed");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
  std::rewind(file);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

inline std::size_t header_length(const std::vector<std::uint8_t>& packed) {
  std::size_t newlines = 0;
  for (std::size_t k = 0; k < packed.size(); ++k) {
    if (packed[k] == '\n' && ++newlines == 2) return k + 1;
  }
  throw std::runtime_error("no header line");
}

inline std::vector<std::uint8_t> stream_of(const std::vector<std::uint8_t>& packed) {
  return {packed.begin() + static_cast<std::ptrdiff_t>(header_length(packed)), packed.end()};
}

// The format read pixel by pixel, straight from its description. Decoding stops at the first
// field that does not fit in the stream; the pixels not reached are 0. For dim1 = 1 the missing
// upper-right neighbour is the upper one.
inline std::vector<std::uint32_t> model_decode(const std::vector<std::uint8_t>& stream, int version,
                                               std::size_t dim1, std::size_t dim2) {
  static const unsigned widths_v1[8] = {0, 4, 5, 6, 7, 8, 16, 32};
  static const unsigned widths_v2[16] = {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 0};
  const unsigned count_bits = version == 1 ? 3 : 4;
  const std::size_t total = dim1 * dim2;
  std::vector<std::uint32_t> v(total, 0);
  std::size_t bit = 0;
  const std::size_t stream_bits = stream.size() * 8;
  auto field = [&](unsigned width, std::uint64_t& value) {
    if (bit + width > stream_bits) return false;
    value = 0;
    for (unsigned k = 0; k < width; ++k, ++bit)
      value |= std::uint64_t((stream[bit / 8] >> (bit % 8)) & 1u) << k;
    return true;
  };
  auto s = [](std::uint32_t pixel) {
    return pixel >= 32768 ? std::int64_t(pixel) - 65536 : std::int64_t(pixel);
  };
  std::size_t i = 0;
  while (i < total) {
    std::uint64_t count_code, width_code;
    if (!field(count_bits, count_code) || !field(count_bits, width_code)) break;
    const unsigned width = version == 1 ? widths_v1[width_code] : widths_v2[width_code];
    for (std::uint64_t n = 0; n < (std::uint64_t{1} << count_code) && i < total; ++n, ++i) {
      std::uint64_t raw = 0;
      if (!field(width, raw)) return v;
      std::int64_t d = static_cast<std::int64_t>(raw);
      if (width > 0 && (raw >> (width - 1)) & 1u) d -= std::int64_t{1} << width;
      std::int64_t value;
      if (i == 0) {
        value = d;
      } else if (i <= dim1) {
        value = v[i - 1] + d;
      } else {
        const std::int64_t upper_right = dim1 == 1 ? s(v[i - 1]) : s(v[i - dim1 + 1]);
        const std::int64_t sum =
            s(v[i - dim1 - 1]) + s(v[i - dim1]) + upper_right + s(v[i - 1]) + 2;
        const std::int64_t p = version == 1 ? sum / 4 : (sum >= 0 ? sum / 4 : -((-sum + 3) / 4));
        value = p + d;
      }
      v[i] = static_cast<std::uint32_t>(value & 0xFFFF);
    }
  }
  return v;
}

// Bytes whose last one sits right before an unreadable page: a read past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::vector<std::uint8_t>& bytes) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (bytes.size() + page_ - 1) / page_ + 1;
    void* area =
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<std::uint8_t*>(area);
    mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
    data_ = base_ + (pages_ - 1) * page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, pages_ * page_); }
  const std::uint8_t* data() const { return data_; }

 private:
  std::size_t page_ = 0, pages_ = 0;
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

}  // namespace zarvex_test
