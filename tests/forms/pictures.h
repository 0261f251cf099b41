// Pictures for the form tests, made by code: every palette index has its own colour, so a pixel
// of a composed frame tells which picture and which index put it there.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/bitmap8.h"
#include "platform/forms.h"

namespace formstest {

// Index i is red i, green 255 - i, blue `tint`.
inline std::vector<platform::PaletteEntry> palette(std::uint8_t tint = 0x40) {
  std::vector<platform::PaletteEntry> p(256);
  for (int i = 0; i < 256; ++i)
    p[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), tint, 0};
  return p;
}

inline platform::Color colourOf(std::uint8_t index, std::uint8_t tint = 0x40) {
  return (platform::Color{index} << 16) | (platform::Color{static_cast<std::uint8_t>(255 - index)} << 8) | tint;
}

// A w x h picture whose index at (x, y) is f(x, y).
inline platform::Bitmap8 picture(std::int32_t w, std::int32_t h,
                                 const std::function<std::uint8_t(std::int32_t, std::int32_t)>& f,
                                 std::uint8_t tint = 0x40) {
  platform::Bitmap8 b;
  b.setSize(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) b.scanLine(y)[x] = f(x, y);
  auto p = palette(tint);
  b.setPalette(p);
  return b;
}

inline platform::Bitmap8 solid(std::int32_t w, std::int32_t h, std::uint8_t index, std::uint8_t tint = 0x40) {
  return picture(
      w, h, [index](std::int32_t, std::int32_t) { return index; }, tint);
}

}  // namespace formstest
