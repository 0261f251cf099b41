// An 8-bit palette picture: the stand-in for the form library's pf8bit bitmap. Pixels are
// palette indices kept as scan lines, top row first; the colours come from a 256-entry palette
// made from a logical palette. Image controls take their own copy, so the type is a value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// One colour of a logical palette, in the Windows order: red, green, blue, flags.
struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t flags = 0;
  bool operator==(const PaletteEntry&) const = default;
};

enum class PixelFormat { device, bits8 };         // pfDevice, pf8bit
enum class TransparentMode { automatic, fixed };  // tmAuto, tmFixed

class Bitmap8 {
 public:
  // No picture of ours comes near this; a request beyond it is a damaged input, not a bitmap.
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 22;

  Bitmap8() = default;

  // Sets both sides. Pixels both sizes share keep their value, new ones are index 0 (what a new
  // bitmap holds). Returns false, leaving the bitmap as it was, for a negative side, a side or
  // a picture above kMaxPixels, or memory that cannot be had.
  bool setSize(std::int32_t width, std::int32_t height);
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

  // Row `row` (0 = top), width() bytes; null outside the picture.
  std::uint8_t* scanLine(std::int32_t row);
  const std::uint8_t* scanLine(std::int32_t row) const;
  std::span<const std::uint8_t> pixels() const { return pixels_; }

  // CreatePalette: the first 256 entries become the bitmap's palette (missing ones black).
  void setPalette(std::span<const PaletteEntry> entries);
  void clearPalette() { hasPalette_ = false; }
  bool hasPalette() const { return hasPalette_; }
  const std::array<PaletteEntry, 256>& palette() const { return palette_; }

  PixelFormat pixelFormat() const { return format_; }
  void setPixelFormat(PixelFormat format) { format_ = format; }
  bool transparent() const { return transparent_; }
  void setTransparent(bool on) { transparent_ = on; }
  TransparentMode transparentMode() const { return transparentMode_; }
  void setTransparentMode(TransparentMode mode) { transparentMode_ = mode; }

  // The picture as it is drawn: 4 bytes (red, green, blue, alpha) per pixel, rows top first.
  // A transparent picture does not draw index 0 (alpha 0 there). Without a palette an index
  // shows as the grey of the same level, so a picture is never drawn from undefined colours.
  std::vector<std::uint8_t> toRgba() const;

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::array<PaletteEntry, 256> palette_{};
  bool hasPalette_ = false;
  PixelFormat format_ = PixelFormat::device;
  bool transparent_ = false;
  TransparentMode transparentMode_ = TransparentMode::automatic;
};

}  // namespace platform
