// Sprite files from outside: construction (header walk, frame table, tile rule, decoding) and
// the copy of image 0 into a bitmap.
#include <cstddef>
#include <cstdint>

#include "skin/bitmaps.h"
#include "skin/dc6.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skin::DC6 sprite(data, static_cast<std::uint32_t>(size));
  unsigned sum = 0;
  for (std::uint32_t k = 0; k < sprite.imageCount; ++k) {
    const std::uint8_t* p = sprite.pixels[k].get();
    if (!p) continue;
    std::size_t n = static_cast<std::size_t>(sprite.widths[k]) * sprite.heights[k];
    if (n) sum += p[0] + p[n - 1];  // both ends of every buffer must be its own
  }
  skin::LogPalette palette;
  auto bitmap = skin::spriteBitmap(sprite, palette);
  return static_cast<int>(sum & 0) + (bitmap ? 0 : 0);
}
