// The implode compressor: writes streams that the explode codec of the archive engine reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace encoders {

enum class ImplodeMode : std::uint8_t {
  binary = 0,  // literals stored as plain bytes
  ascii = 1,   // literals coded with the fixed text code (short codes for letters)
};

// Implodes `data` as one stream with a dictionary of 64 << dictBits bytes (dictBits 4, 5 or 6
// for 1024, 2048 or 4096). Returns the stream, or an empty vector for another dictBits.
// An archive implodes each sector on its own.
std::vector<std::uint8_t> implode(std::span<const std::uint8_t> data, ImplodeMode mode, unsigned dictBits);

}  // namespace encoders
