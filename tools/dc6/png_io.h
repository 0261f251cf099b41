// PNG files for the sprite tools: reading and writing RGBA pictures, and turning them into
// palette pictures and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dc6write.h"
#include "platform/bitmap8.h"
#include "skin/palette.h"

namespace dc6write {

// 4 bytes per pixel: red, green, blue, alpha; top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

bool readPng(const std::string& path, RgbaImage& out, std::string& error);
bool writePng(const std::string& path, const RgbaImage& image, std::string& error);

// What fitting a picture to a palette did to it.
struct QuantizeReport {
  std::uint64_t pixels = 0;
  std::uint64_t recoloured = 0;         // opaque pixels whose colour the palette does not hold
  std::uint64_t partlyTransparent = 0;  // alpha neither 0 nor 255: made transparent or opaque
};

// Nearest palette colour for every pixel. A pixel whose alpha is below 128 is transparent and
// becomes index 0; index 0 is kept for those, so opaque pixels choose among 1 to 255. `report`,
// when given, is told how many pixels that changed.
Picture quantize(const RgbaImage& image, const skin::LogPalette& palette, QuantizeReport* report = nullptr);

// A palette picture as RGBA, index 0 transparent.
RgbaImage toRgba(const Picture& picture, const skin::LogPalette& palette);

// RGBA of an 8-bit bitmap with index 0 transparent, whatever the bitmap's own flag says.
RgbaImage toRgba(const platform::Bitmap8& bitmap);

}  // namespace dc6write
