/*
 * Turns decoded sprite images into 8-bit bitmaps of palette indices, with the colours attached
 * separately. A dialog background goes from file bytes through the decoder to a sized bitmap that
 * is filled row by row; the progress bar needs no sprite and writes its one row directly. Failure
 * comes back as null, and the caller owns the bitmap it gets.
 */
#include "skin/bitmaps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace skin {

void copyImageToBitmap(platform::Bitmap8& bitmap, std::span<const std::uint8_t> pixels) {
  const std::size_t width = static_cast<std::size_t>(bitmap.width());
  if (width == 0) return;
  std::size_t at = 0;
  for (std::int32_t row = 0; row < bitmap.height(); ++row) {
    std::uint8_t* line = bitmap.scanLine(row);
    if (!line) continue;
    // `at` never passes pixels.size(), so the subtraction cannot wrap. With width 4 and 6 pixels
    // the rows take 4, 2, then 0.
    std::size_t take = std::min(width, pixels.size() - at);
    if (take) std::memcpy(line, pixels.data() + at, take);
    if (take < width) std::memset(line + take, 0, width - take);
    at += take;
  }
}

std::unique_ptr<platform::Bitmap8> spriteBitmap(const DC6& sprite, const LogPalette& palette, std::uint32_t index) {
  if (index >= sprite.imageCount) return nullptr;
  constexpr std::uint32_t kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  std::uint32_t w = sprite.widths[index], h = sprite.heights[index];
  std::unique_ptr<platform::Bitmap8> bitmap(new (std::nothrow) platform::Bitmap8());
  // setSize takes signed sizes, while the decoder may keep a size at the unsigned 32-bit ceiling.
  if (!bitmap || w > kMax || h > kMax) return nullptr;
  bitmap->setPixelFormat(platform::PixelFormat::bits8);
  bitmap->setTransparentMode(platform::TransparentMode::fixed);
  if (!bitmap->setSize(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h))) return nullptr;
  applyPalette(*bitmap, palette);
  // An image without a buffer counts as 0 pixels, so the bitmap keeps its size and is filled with
  // index 0.
  std::size_t count = sprite.pixels[index] ? static_cast<std::size_t>(w) * h : 0;
  copyImageToBitmap(*bitmap, {sprite.pixels[index].get(), count});
  return bitmap;
}

std::unique_ptr<platform::Bitmap8> dialogBackground(const std::uint8_t* bytes, std::uint32_t size,
                                                    const LogPalette& palette, std::uint32_t index) {
  DC6 sprite(bytes, size);
  // Stricter than spriteBitmap, which does not look at the status: a partly decoded sprite
  // (kOverrun) is refused too.
  if (sprite.status != dc6status::kOk) return nullptr;
  // A sprite with no images still gives null, as index 0 fails the check in spriteBitmap.
  return spriteBitmap(sprite, palette, index < sprite.imageCount ? index : 0);
}

std::unique_ptr<platform::Bitmap8> makeProgressBar(std::int32_t percent, const LogPalette& palette) {
  // Keeps both fill lengths below within the row: 30 gives 30 and 70, 130 gives 100 and 0.
  std::int32_t filled = std::clamp(percent, 0, kProgressWidth);
  std::unique_ptr<platform::Bitmap8> bitmap(new (std::nothrow) platform::Bitmap8());
  if (!bitmap) return nullptr;
  bitmap->setPixelFormat(platform::PixelFormat::bits8);
  bitmap->setTransparentMode(platform::TransparentMode::fixed);
  applyPalette(*bitmap, palette);
  if (!bitmap->setSize(kProgressWidth, 1)) return nullptr;
  std::uint8_t* row = bitmap->scanLine(0);
  std::memset(row, kProgressIndex, static_cast<std::size_t>(filled));
  std::memset(row + filled, 0, static_cast<std::size_t>(kProgressWidth - filled));
  return bitmap;
}

}  // namespace skin
