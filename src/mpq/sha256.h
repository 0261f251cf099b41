// SHA-256 (FIPS 180-4): the digest the installer keeps of its package and the subtitle archive
// of each video, so a download damaged or cut short on the way is told from a good one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mpq {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t length);
  // The digest of everything given so far; the object is spent afterwards.
  Digest finish();

 private:
  void block(const std::uint8_t* p);
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

Digest sha256(const void* data, std::size_t length);

// 64 lower-case hexadecimal digits.
std::string toHex(const Digest& digest);

}  // namespace mpq
