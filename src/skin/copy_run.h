// Short copies of pixel runs, shared by the decoder and the text renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace skin {

// Copies one run of pixels (a literal run of a sprite, a row of a glyph). Runs are short and
// many, so they move in fixed-size blocks, the last block overlapping the one before, instead of
// a general copy with its start-up cost. Never touches a byte outside [0, n) of either side.
inline void copyRun(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

}  // namespace skin
