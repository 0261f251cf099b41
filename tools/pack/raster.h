// A small painter's toolkit for the package art: float RGB pictures, value noise, soft shapes
// drawn through signed distances, and the reduction of a painting to 256 palette colours.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dc6write.h"

namespace pack {

struct Rgb {
  float r = 0, g = 0, b = 0;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline Rgb mix(Rgb a, Rgb b, float t) { return a + (b - a) * t; }
inline Rgb rgb8(int r, int g, int b) { return {r / 255.f, g / 255.f, b / 255.f}; }

struct Canvas {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Canvas(int w, int h, Rgb fill = {}) : width(w), height(h), px(static_cast<std::size_t>(w) * h, fill) {}
  Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * width + x]; }
  const Rgb& at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Blends `c` over the pixel with opacity `a` (0..1).
  void blend(int x, int y, Rgb c, float a) {
    if (!inside(x, y) || a <= 0) return;
    Rgb& p = at(x, y);
    p = mix(p, c, a > 1 ? 1 : a);
  }
};

// A coverage mask (0..1) of the same kind, for text and shapes.
struct Mask {
  int width = 0, height = 0;
  std::vector<float> v;
  Mask(int w = 0, int h = 0) : width(w), height(h), v(static_cast<std::size_t>(w) * h, 0.f) {}
  float get(int x, int y) const {
    return (x < 0 || y < 0 || x >= width || y >= height) ? 0.f : v[static_cast<std::size_t>(y) * width + x];
  }
  float& at(int x, int y) { return v[static_cast<std::size_t>(y) * width + x]; }
};

float clamp01(float v);
float smoothstep(float e0, float e1, float x);

// Deterministic value noise in [0, 1] and its fractal sum (octaves halving in size).
float valueNoise(float x, float y, std::uint32_t seed);
float fbm(float x, float y, int octaves, std::uint32_t seed);
// Cellular noise: distance to the nearest and second nearest feature point (cell size 1).
void cellNoise(float x, float y, std::uint32_t seed, float& f1, float& f2);

// Blur of a mask by a box of radius r, three times (close to a Gaussian).
Mask blur(const Mask& m, int r);
// The largest value within radius r (rounded square).
Mask dilate(const Mask& m, int r);

// Distances used by the shape painters.
float segmentDistance(float px, float py, float ax, float ay, float bx, float by);

// Reduction to a palette of its own: a median cut of the picture's colours into `colours`
// entries (index 0 stays black and is left out), then error diffusion. Returns the 8-bit picture
// and fills the 768-byte palette (red, green, blue).
dc6write::Picture quantizeOwn(const Canvas& c, int colours, std::vector<std::uint8_t>& palette, float dither);

// Reduction to a given palette (red, green, blue), using indices `first`..255 only.
dc6write::Picture quantizeTo(const Canvas& c, const std::vector<std::uint8_t>& palette, int first, float dither);

// The built-in palette in file order (red, green, blue).
std::vector<std::uint8_t> builtinPaletteRgb();

// A palette picture shown in a palette, back to RGB (for previews and tests).
Canvas toCanvas(const dc6write::Picture& p, const std::vector<std::uint8_t>& palette);

}  // namespace pack
