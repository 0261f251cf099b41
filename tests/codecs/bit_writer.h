// Builds short streams bit by bit, least significant bit first, for hand-written test vectors.
#pragma once

#include <cstdint>
#include <vector>

namespace codecsamples {

class Bits {
 public:
  explicit Bits(std::vector<std::uint8_t> prefix = {}) : bytes_(std::move(prefix)) {}
  Bits& put(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (n_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << (n_ % 8)));
      ++n_;
    }
    return *this;
  }
  Bits& bits(std::initializer_list<int> seq) {
    for (int b : seq) put(static_cast<std::uint32_t>(b), 1);
    return *this;
  }
  unsigned bitCount() const { return n_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  unsigned n_ = 0;
};

}  // namespace codecsamples
