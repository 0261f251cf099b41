// Palette files from the package (and the game's palettes a modder packs): any bytes, in both
// byte orders. A short file leaves the palette as it was; a whole one fills every entry from its
// own three bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "skin/dc6.h"
#include "skin/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skin::DC6 reader(nullptr, 0);  // no sprite: only the palette reader is wanted
  const auto count = static_cast<std::uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
  for (int order : {skin::kOrderRgb, skin::kOrderBgr}) {
    skin::LogPalette palette;
    palette.entryCount = 7;
    palette.entries[0].red = 0x5A;
    const skin::LogPalette before = palette;
    reader.loadPalette(palette, data, count, order);
    if (size < skin::kPaletteFileBytes) {
      if (reader.status != skin::dc6status::kNoImage || !(palette == before)) std::abort();
      continue;
    }
    if (reader.status != 0 || palette.version != 0x300 || palette.entryCount != 256) std::abort();
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint8_t* e = data + 3 * i;
      const auto& p = palette.entries[i];
      const std::uint8_t red = order == skin::kOrderRgb ? e[0] : e[2];
      const std::uint8_t blue = order == skin::kOrderRgb ? e[2] : e[0];
      if (p.red != red || p.green != e[1] || p.blue != blue || p.flags != skin::kPaletteEntryFlags) std::abort();
    }
  }
  return 0;
}
