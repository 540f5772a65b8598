// The pack stream's bit order, for reading and writing: stream bit k is bit (k mod 8) of
// byte k / 8, and a field of width w fills w consecutive stream bits, least significant
// first, across byte boundaries without alignment.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ext/common/little_endian.hpp"

namespace zarvex {

inline constexpr std::uint32_t pck_low_mask(unsigned width) {
  return static_cast<std::uint32_t>((std::uint64_t{1} << width) - 1);  // width 0 to 32
}

// A width-w field as a w-bit two's-complement number, modulo 2^32 (only the low 16 bits
// reach a pixel); width 0 gives 0.
struct PckFieldSign {
  explicit PckFieldSign(unsigned width)
      : mask(pck_low_mask(width)),
        sign_bit(static_cast<std::uint32_t>((std::uint64_t{1} << width) >> 1)) {}
  std::uint32_t extend(std::uint32_t field) const { return (field ^ sign_bit) - sign_bit; }
  std::uint32_t mask;
  std::uint32_t sign_bit;
};

// Reads fields at a bit position from `length` bytes and never touches a byte beyond them.
// A field that lies at least 8 bytes before the end is read with one unaligned 64-bit load
// at its first byte (a field of up to 32 bits plus 7 bits of offset fits in 64).
class PckBitReader {
 public:
  PckBitReader(const std::uint8_t* bytes, std::size_t length) noexcept
      : bytes_(bytes), length_(length) {}

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t bits_left() const noexcept { return std::uint64_t{length_} * 8 - position_; }

  // Whether every field that ends by bit `end` may be read with read_fast.
  bool fast_until(std::uint64_t end) const noexcept { return end / 8 + 8 <= length_; }

  // The 57 or more stream bits from `at` on, in the low bits.
  std::uint64_t load_fast(std::uint64_t at) const noexcept {
    return lumora::load_le64(bytes_ + at / 8) >> (at % 8);
  }
  std::uint32_t read_fast(std::uint64_t at, std::uint32_t mask) const noexcept {
    return static_cast<std::uint32_t>(load_fast(at)) & mask;
  }

  // The field of `width` bits at `at`, which must end within the stream, byte by byte.
  std::uint32_t read_safe(std::uint64_t at, unsigned width) const noexcept {
    std::uint64_t field = 0;
    const std::size_t first = static_cast<std::size_t>(at / 8);
    const std::size_t last = static_cast<std::size_t>((at + width + 7) / 8);  // one past
    for (std::size_t k = first; k < last; ++k)
      field |= std::uint64_t{bytes_[k]} << (8 * (k - first));
    return static_cast<std::uint32_t>(field >> (at % 8)) & pck_low_mask(width);
  }

  // Takes the next field; it must end within the stream.
  std::uint32_t take(unsigned width) noexcept {
    const std::uint64_t at = position_;
    position_ += width;
    return fast_until(position_) ? read_fast(at, pck_low_mask(width)) : read_safe(at, width);
  }

  void skip(std::uint64_t bits) noexcept { position_ += bits; }

 private:
  const std::uint8_t* bytes_;
  std::size_t length_;
  std::uint64_t position_ = 0;
};

// Where a bit writer's bytes go: a C stream, or the packer's own file (pck_output_file.hpp).
class PckByteSink {
 public:
  // Takes all `count` bytes; false with the error number of the failed write.
  virtual bool write(const std::uint8_t* bytes, std::size_t count, int& error_number) noexcept = 0;

 protected:
  ~PckByteSink() = default;
};

class PckStreamSink final : public PckByteSink {
 public:
  explicit PckStreamSink(std::FILE* file) noexcept : file_(file) {}
  bool write(const std::uint8_t* bytes, std::size_t count, int& error_number) noexcept override {
    if (std::fwrite(bytes, 1, count, file_) == count) return true;
    error_number = errno;
    return false;
  }

 private:
  std::FILE* file_;
};

// The bit writer of one packing call. Fewer than 8 bits wait in a 64-bit word; each field is
// added to it and the whole word stored at the first unfinished byte, so the bytes it
// completes are in place without a test, and the next store rewrites the partly filled one.
// The byte buffer goes to the file as it fills; a large one means few, large writes.
class PckBitWriter {
 public:
  // Bits one put_field may take: 56 more on top of the 7 that may wait keep the word whole.
  static constexpr unsigned kMaxFieldBits = 56;
  // The smallest buffer: room for the largest chunk (4102 bits) and the slack.
  static constexpr std::size_t kMinCapacity = 1024;

  // A buffer of `capacity` bytes (at least kMinCapacity); check ok() for the allocation.
  explicit PckBitWriter(PckByteSink& sink, std::size_t capacity = std::size_t{1} << 16) noexcept
      : sink_(sink),
        capacity_(capacity < kMinCapacity ? kMinCapacity : capacity),
        bytes_(new (std::nothrow) std::uint8_t[capacity_]) {}
  bool ok() const noexcept { return bytes_ != nullptr; }
  PckBitWriter(const PckBitWriter&) = delete;
  PckBitWriter& operator=(const PckBitWriter&) = delete;

  // Appends the low `width` bits of `value` (width 0 to 32). Room must have been reserved.
  void put(std::uint32_t value, unsigned width) noexcept {
    put_field(value & pck_low_mask(width), width);
  }

  // Appends a field of `width` bits (0 to kMaxFieldBits) whose higher bits are zero. Room
  // must have been reserved.
  void put_field(std::uint64_t field, unsigned width) noexcept {
    pending_ |= field << pending_bits_;
    pending_bits_ += width;
    lumora::store_le64(bytes_.get() + used_, pending_);
    const unsigned whole_bytes = pending_bits_ / 8;
    used_ += whole_bytes;
    pending_ >>= 8 * whole_bytes;
    pending_bits_ %= 8;
  }

  // Appends bytes when no bits are waiting (the header line before the stream).
  void put_bytes(const void* bytes, std::size_t count) noexcept {
    while (count > 0) {
      reserve(0);
      const std::size_t room = capacity_ - kSlack - used_;
      const std::size_t now = count < room ? count : room;
      std::memcpy(bytes_.get() + used_, bytes, now);
      used_ += now;
      bytes = static_cast<const std::uint8_t*>(bytes) + now;
      count -= now;
    }
  }

  // Makes room for `bits` more bits (at most a few thousand), writing the buffer out when needed.
  void reserve(std::size_t bits) noexcept {
    if (used_ + bits / 8 + kSlack > capacity_) write_out();
  }

  // Writes what is left, the last byte's unused high bits zero. False when a write failed;
  // error_number() then holds the errno of the first failed write.
  bool finish() noexcept {
    if (pending_bits_ > 0) {
      bytes_[used_++] = static_cast<std::uint8_t>(pending_);
      pending_ = 0;
      pending_bits_ = 0;
    }
    write_out();
    return !failed_;
  }
  int error_number() const noexcept { return error_number_; }
  // Bytes the file has accepted so far.
  std::uint64_t bytes_written() const noexcept { return written_; }

 private:
  // The word stored past the last whole byte, and the partly filled byte.
  static constexpr std::size_t kSlack = 16;

  void write_out() noexcept {
    if (!failed_ && used_ > 0) {
      if (sink_.write(bytes_.get(), used_, error_number_)) {
        written_ += used_;
      } else {
        failed_ = true;
      }
    }
    used_ = 0;
  }

  PckByteSink& sink_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint64_t pending_ = 0;
  unsigned pending_bits_ = 0;
  std::size_t used_ = 0;
  bool failed_ = false;
  int error_number_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace zarvex
