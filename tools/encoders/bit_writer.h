// The bit order both MPQ bit streams share: bits are packed from the lowest bit of each byte up,
// so a value of `count` bits written here is the value the decoder's bit reader takes back.
#pragma once

#include <cstdint>
#include <vector>

namespace encoders {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // The low `count` bits of `value` (at most 32; `value` has no bits above them).
  void put(std::uint32_t value, unsigned count) {
    acc_ |= static_cast<std::uint64_t>(value) << n_;
    n_ += count;
    while (n_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      n_ -= 8;
    }
  }

  // Writes the bits of an unfinished byte, padded with zero bits, and starts on a new byte.
  void flush() {
    if (n_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    n_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  unsigned n_ = 0;
};

}  // namespace encoders
