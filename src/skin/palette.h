// Palettes of the skin: the Windows logical-palette form that pictures are coloured with, the
// palette files of the package and the built-in text palette.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bitmap8.h"

namespace skin {

// LOGPALETTE with its 256 entries: version 0x300, entry count, then red, green, blue, flags.
struct LogPalette {
  std::uint16_t version = 0x300;
  std::uint16_t entryCount = 256;
  std::array<platform::PaletteEntry, 256> entries{};
  bool operator==(const LogPalette&) const = default;
};

// Flags of a loaded entry: PC_NOCOLLAPSE.
inline constexpr std::uint8_t kPaletteEntryFlags = 4;

// Order of the three bytes of a palette entry in the data handed to DC6::loadPalette.
inline constexpr int kOrderBgr = 0;  // blue, green, red: the built-in table
inline constexpr int kOrderRgb = 1;  // red, green, blue: the ".dat" files

// Bytes of one palette: 256 entries of three bytes.
inline constexpr std::uint32_t kPaletteFileBytes = 768;

// The built-in palette, stored blue, green, red. The small font's glyphs and the dialogs'
// backgrounds are drawn in it.
extern const std::array<std::uint8_t, kPaletteFileBytes> kBuiltinPalette;

// CreatePalette: gives the bitmap a palette made from the logical palette.
void applyPalette(platform::Bitmap8& bitmap, const LogPalette& palette);

}  // namespace skin
