// DC6: the game's sprite format, decoded into 8-bit images of palette indices. A large picture
// is stored as tiles of at most 256 x 256 that are joined back into one image; a file of small
// frames (a font's glyphs, the check box's states) gives one image per frame. The same object
// carries a font's metrics and the last bitmap a text was rendered into with it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap8.h"
#include "platform/bytes.h"
#include "skin/palette.h"

namespace skin {

// Status codes of DC6 and of the operations that report through it.
namespace dc6status {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kOutOfMemory = -1;  // the image tables (or a rendered bitmap) cannot be had
inline constexpr std::int32_t kNoData = -2;       // null pointer or size 0
inline constexpr std::int32_t kNotDc6 = -3;       // wrong version or terminator, or a header outside the bytes
inline constexpr std::int32_t kNoImage = -5;      // an image buffer is missing; also: short palette, text of no width
inline constexpr std::int32_t kOverrun = -6;      // codes ran past their image or their data; also: bad metric table
}  // namespace dc6status

class DC6 {
 public:
  // Decodes the whole file; `status` tells how it went. Keeps no pointer into `data`.
  DC6(const std::uint8_t* data, std::uint32_t size);
  ~DC6();
  DC6(const DC6&) = delete;
  DC6& operator=(const DC6&) = delete;

  // Decodes one frame's codes into image `image` at (x, y), `frameHeight` rows, bottom row
  // first. Reads only `codes`, writes only inside the image.
  void decodeFrame(platform::Bytes codes, std::uint32_t image, std::uint64_t x, std::uint64_t y,
                   std::uint32_t frameHeight);

  // Fills `target` from 768 bytes (kOrderRgb: red, green, blue; kOrderBgr: blue, green, red).
  // -5 for missing or short data, and the target stays as it was.
  void loadPalette(LogPalette& target, const std::uint8_t* bytes, std::uint32_t count, int order);

  // Reads a font metric table ("Woo!", version 1) into `advances` and `extraMetrics`; -6 when
  // the table is refused, and then no advance changes.
  void loadMetrics(const std::uint8_t* bytes, std::uint32_t count);

  // Draws a Windows-1250 text with this object as font, glyphs aligned at the top. The result
  // is `rendered`: it lives until the next rendering with this font or the font's end. -5 and
  // an empty bitmap for a text of no width. `palette` may be null (no palette).
  platform::Bitmap8* renderText(const char* text, const LogPalette* palette);

  // As renderText with an icon image in front (then a 10-pixel gap), glyphs aligned at the
  // bottom and fully written, bitmap transparent. `icon` may be null.
  platform::Bitmap8* renderTextWithIcon(const char* text, const LogPalette* palette, const DC6* icon,
                                        std::uint8_t iconImage);

  // Width a glyph is drawn with: its advance, or its image width when the advance is 0.
  // 0 for a glyph number the font does not have.
  std::uint64_t drawingWidth(std::uint32_t glyph) const;

  std::int32_t status = dc6status::kOk;
  std::uint32_t imageCount = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> pixels;  // image k, widths[k] x heights[k], top row first
  std::vector<std::uint32_t> widths;
  std::vector<std::uint32_t> heights;
  std::vector<std::uint8_t> advances;      // per glyph, 0 = not set
  std::vector<std::uint8_t> extraMetrics;  // per glyph, stored only
  std::unique_ptr<platform::Bitmap8> rendered;

 private:
  struct TextSize {
    std::uint64_t width = 0;
    std::uint32_t height = 0;
  };
  TextSize measure(const char* text) const;
  platform::Bitmap8* startRendering(const LogPalette* palette);
  void drawGlyphRow(std::uint8_t* out, std::uint32_t glyph, std::uint32_t row, std::uint64_t width) const;
};

// Character code of a Windows-1250 text -> glyph number of the game's fonts.
extern const std::uint8_t kCharacterMap[256];

}  // namespace skin
