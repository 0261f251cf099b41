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
  // Which code compresses the blocks: the processor's SHA instructions when it has them (told
  // at run time), else the portable code; a test asks for the portable code by name.
  enum class Engine { automatic, portable };
  explicit Sha256(Engine engine = Engine::automatic);
  static bool hardwareAvailable();
  void update(const void* data, std::size_t length);
  // The digest of everything given so far; the object is spent afterwards.
  Digest finish();

 private:
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buffer_;
  void (*blocks_)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

Digest sha256(const void* data, std::size_t length);

// 64 lower-case hexadecimal digits.
std::string toHex(const Digest& digest);

}  // namespace mpq
