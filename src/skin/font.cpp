// Bitmap fonts: a DC6 whose image k is glyph k, its metric table, and the two text renderers.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "skin/copy_run.h"
#include "skin/dc6.h"
#include "skin/font_layout.h"

namespace skin {

// Identity except for the Czech letters whose glyphs the game's fonts keep elsewhere.
const std::uint8_t kCharacterMap[256] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,   // 0x00
    16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,   // 0x10
    32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,   // 0x20
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,   // 0x30
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,   // 0x40
    80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,   // 0x50
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,  // 0x60
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,  // 0x70
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,  // 0x80
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,  // 0x90
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,  // 0xA0
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,  // 0xB0
    192, 168, 194, 195, 196, 197, 198, 199, 205, 172, 202, 203, 213, 174, 206, 207,  // 0xC0 Á Č É Ě Í
    208, 209, 224, 176, 212, 213, 214, 215, 229, 241, 180, 219, 220, 182, 222, 223,  // 0xD0 Ň Ó Ř Ů Ú Ý
    224, 184, 226, 227, 228, 229, 230, 231, 206, 188, 234, 235, 214, 190, 238, 208,  // 0xE0 á č é ě í ď
    240, 241, 223, 192, 244, 245, 246, 247, 230, 242, 196, 251, 252, 198, 254, 255,  // 0xF0 ň ó ř ů ú ý
};

namespace {

constexpr std::uint64_t kIconGap = 10;

}  // namespace

void DC6::loadMetrics(const std::uint8_t* bytes, std::uint32_t count) {
  status = dc6status::kOk;
  platform::Bytes table(bytes, bytes ? count : 0);
  std::uint32_t version = 0;
  std::uint16_t entries = 0;
  using namespace fontlayout;
  if (table.size() < kHeaderBytes || std::memcmp(bytes + kSignatureAt, kSignature, sizeof kSignature) != 0 ||
      !platform::readU32(table, kVersionAt, version) || version != kVersion ||
      !platform::readU16(table, kEntryCountAt, entries) ||
      !platform::inRange(table, kHeaderBytes, std::size_t{entries} * kEntryBytes)) {
    // A table cut short is refused whole, so the font is never left half measured.
    status = dc6status::kOverrun;
    return;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = bytes + kHeaderBytes + kEntryBytes * i;
    std::uint16_t glyph = platform::loadU16(e + kEntryGlyphAt);
    // An entry for a glyph the font does not have describes nothing that can be drawn.
    if (glyph >= imageCount) continue;
    advances[glyph] = e[kEntryAdvanceAt];
    extraMetrics[glyph] = e[kEntryExtraAt];
  }
}

std::uint64_t DC6::drawingWidth(std::uint32_t glyph) const {
  if (glyph >= imageCount) return 0;
  return advances[glyph] != 0 ? advances[glyph] : widths[glyph];
}

DC6::TextSize DC6::measure(const char* text) const {
  TextSize size;
  if (text == nullptr) return size;
  for (const char* s = text; *s; ++s) {
    std::uint8_t glyph = kCharacterMap[static_cast<std::uint8_t>(*s)];
    if (glyph == 0) break;
    // A glyph number the font does not have is left out: it has no width and no height.
    if (glyph >= imageCount) continue;
    size.width += drawingWidth(glyph);
    size.height = std::max(size.height, heights[glyph]);
  }
  return size;
}

// One row of a glyph, `width` pixels wide. Columns past the glyph's own width (an advance wider
// than the image) are drawn as index 0, the empty background, rather than read from whatever
// follows the row.
void DC6::drawGlyphRow(std::uint8_t* out, std::uint32_t glyph, std::uint32_t row, std::uint64_t width) const {
  std::uint64_t own = std::min<std::uint64_t>(width, widths[glyph]);
  if (pixels[glyph] && row < heights[glyph] && own) {
    copyRun(out, pixels[glyph].get() + static_cast<std::size_t>(row) * widths[glyph], static_cast<std::size_t>(own));
  } else {
    own = 0;
  }
  if (width > own) std::memset(out + own, 0, static_cast<std::size_t>(width - own));
}

platform::Bitmap8* DC6::startRendering(const LogPalette* palette) {
  status = dc6status::kOk;
  rendered.reset();
  rendered.reset(new (std::nothrow) platform::Bitmap8());
  if (!rendered) {
    status = dc6status::kOutOfMemory;
    return nullptr;
  }
  rendered->setPixelFormat(platform::PixelFormat::bits8);
  if (palette) applyPalette(*rendered, *palette);
  return rendered.get();
}

namespace {
bool sizeBitmap(platform::Bitmap8& bitmap, std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return width <= kMax && height <= kMax &&
         bitmap.setSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
}
}  // namespace

platform::Bitmap8* DC6::renderText(const char* text, const LogPalette* palette) {
  platform::Bitmap8* bitmap = startRendering(palette);
  if (!bitmap) return nullptr;
  TextSize size = measure(text);
  if (size.width == 0) {
    status = dc6status::kNoImage;
    return bitmap;
  }
  if (!sizeBitmap(*bitmap, size.width, size.height)) {
    status = dc6status::kOutOfMemory;
    return bitmap;
  }
  std::uint64_t x = 0;
  for (const char* s = text; *s; ++s) {
    std::uint8_t glyph = kCharacterMap[static_cast<std::uint8_t>(*s)];
    if (glyph == 0) break;
    if (glyph >= imageCount) continue;
    std::uint64_t w = drawingWidth(glyph);
    if (w == 0) continue;
    // Top alignment: rows below a short glyph keep what the new bitmap holds.
    for (std::uint32_t r = 0; r < heights[glyph]; ++r)
      drawGlyphRow(bitmap->scanLine(static_cast<std::int32_t>(r)) + x, glyph, r, w);
    x += w;
  }
  return bitmap;
}

platform::Bitmap8* DC6::renderTextWithIcon(const char* text, const LogPalette* palette, const DC6* icon,
                                           std::uint8_t iconImage) {
  platform::Bitmap8* bitmap = startRendering(palette);
  if (!bitmap) return nullptr;
  bitmap->setTransparent(true);
  bitmap->setTransparentMode(platform::TransparentMode::fixed);
  TextSize size = measure(text);
  if (size.width == 0) {
    status = dc6status::kNoImage;
    return bitmap;
  }
  // An image number the icon sprite does not have is drawn as no icon at all.
  bool withIcon = icon != nullptr && iconImage < icon->imageCount;
  std::uint64_t iw = withIcon ? icon->widths[iconImage] : 0;
  std::uint64_t ih = withIcon ? icon->heights[iconImage] : 0;
  std::uint64_t width = size.width + (withIcon ? iw + kIconGap : 0);
  std::uint64_t height = std::max<std::uint64_t>(size.height, ih);
  if (!sizeBitmap(*bitmap, width, height)) {
    status = dc6status::kOutOfMemory;
    return bitmap;
  }

  std::uint64_t x = 0;
  if (withIcon) {
    std::uint64_t top = (height - ih) / 2;
    const std::uint8_t* source = icon->pixels[iconImage].get();
    for (std::uint64_t i = 0; i < ih; ++i) {
      std::uint8_t* row = bitmap->scanLine(static_cast<std::int32_t>(top + i));
      if (source)
        std::memcpy(row, source + i * iw, static_cast<std::size_t>(iw));
      else
        std::memset(row, 0, static_cast<std::size_t>(iw));
      std::memset(row + iw, 0, kIconGap);
    }
    x = iw + kIconGap;
  }

  for (const char* s = text; *s; ++s) {
    std::uint8_t glyph = kCharacterMap[static_cast<std::uint8_t>(*s)];
    if (glyph == 0) break;
    if (glyph >= imageCount) continue;
    std::uint64_t w = drawingWidth(glyph);
    if (w == 0) continue;  // nothing to draw, however tall the glyph
    // Bottom alignment, and every row of the text's columns is written.
    std::uint64_t top = height - heights[glyph];
    for (std::uint64_t r = 0; r < height; ++r) {
      std::uint8_t* out = bitmap->scanLine(static_cast<std::int32_t>(r)) + x;
      if (r < top)
        std::memset(out, 0, static_cast<std::size_t>(w));
      else
        drawGlyphRow(out, glyph, static_cast<std::uint32_t>(r - top), w);
    }
    x += w;
  }
  return bitmap;
}

}  // namespace skin
