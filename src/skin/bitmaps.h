// Skin pictures: sprite images copied into 8-bit bitmaps, the dialogs' backgrounds and the
// progress bar. Every picture keeps the sprite's palette indices; colours come from a palette.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/bitmap8.h"
#include "skin/dc6.h"
#include "skin/palette.h"

namespace skin {

// Index the progress bar is filled with (red in the small font's highlight palette).
inline constexpr std::uint8_t kProgressIndex = 210;
inline constexpr std::int32_t kProgressWidth = 100;

// Copies a top-row-first pixel buffer into a bitmap whose size is already set, row by row.
// A buffer shorter than the bitmap (a sprite image that could not be decoded) leaves the rest
// of the bitmap at index 0.
void copyImageToBitmap(platform::Bitmap8& bitmap, std::span<const std::uint8_t> pixels);

// Image `index` (0 unless said) of a decoded sprite as a pf8bit, fixed-transparent-mode bitmap in
// `palette`; null when the sprite has no such image or the bitmap cannot be made.
std::unique_ptr<platform::Bitmap8> spriteBitmap(const DC6& sprite, const LogPalette& palette, std::uint32_t index = 0);

// A dialog's background from the bytes of its sprite file, shown in `palette` (the built-in
// one). Null when the sprite cannot be decoded: the dialog then keeps an empty background and
// nothing is reported. A sprite with more than one image carries variants of the background:
// `index` takes one, and a sprite without that image gives its image 0.
std::unique_ptr<platform::Bitmap8> dialogBackground(const std::uint8_t* bytes, std::uint32_t size,
                                                    const LogPalette& palette, std::uint32_t index = 0);

// The progress bar: 100 x 1, the first `percent` pixels index 210, the rest index 0. Above 100
// counts as 100; a negative percentage fills nothing. `palette` is the small font's highlight
// palette.
std::unique_ptr<platform::Bitmap8> makeProgressBar(std::int32_t percent, const LogPalette& palette);

}  // namespace skin
