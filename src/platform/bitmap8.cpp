/*
 * Keeps a picture as one block of index bytes, rows packed without padding, and expands it to RGBA
 * on request. Sides and pixels change together in setSize, and the row arithmetic elsewhere relies
 * on that agreement. A successful change of size replaces the block, so row pointers taken earlier
 * must be fetched again.
 */
#include "platform/bitmap8.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {

bool Bitmap8::setSize(std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) return false;
  std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // A side alone is held to the same ceiling, so that an empty picture of absurd height is
  // refused too instead of being walked row by row.
  if (count > kMaxPixels || static_cast<std::uint64_t>(width) > kMaxPixels ||
      static_cast<std::uint64_t>(height) > kMaxPixels)
    return false;
  if (width == width_ && height == height_) return true;
  // The new block is filled aside, so a failed allocation leaves the old picture untouched.
  std::vector<std::uint8_t> next;
  try {
    next.assign(static_cast<std::size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::int32_t keepRows = std::min(height, height_);
  std::int32_t keepColumns = std::min(width, width_);
  // Rows are copied singly because the strides differ: from 4x3 to 6x2, row 1 moves from offset 4
  // to offset 6.
  for (std::int32_t row = 0; row < keepRows && keepColumns > 0; ++row)
    std::memcpy(next.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width),
                pixels_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_),
                static_cast<std::size_t>(keepColumns));
  pixels_ = std::move(next);
  width_ = width;
  height_ = height;
  return true;
}

std::uint8_t* Bitmap8::scanLine(std::int32_t row) {
  if (row < 0 || row >= height_ || width_ == 0) return nullptr;
  return pixels_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
}

const std::uint8_t* Bitmap8::scanLine(std::int32_t row) const {
  if (row < 0 || row >= height_ || width_ == 0) return nullptr;
  return pixels_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
}

void Bitmap8::setPalette(std::span<const PaletteEntry> entries) {
  // Without this reset a shorter palette would keep colours of the previous one.
  palette_.fill(PaletteEntry{});
  std::copy_n(entries.begin(), std::min<std::size_t>(entries.size(), palette_.size()), palette_.begin());
  hasPalette_ = true;
}

std::vector<std::uint8_t> Bitmap8::toRgba() const {
  std::vector<std::uint8_t> out(pixels_.size() * 4);
  std::uint8_t* o = out.data();
  for (std::uint8_t index : pixels_) {
    // Tested before the palette, so index 0 stays clear whatever colour its entry holds.
    if (transparent_ && index == 0) {
      o[0] = o[1] = o[2] = o[3] = 0;
    } else if (hasPalette_) {
      const PaletteEntry& e = palette_[index];
      o[0] = e.red;
      o[1] = e.green;
      o[2] = e.blue;
      o[3] = 255;
    } else {
      o[0] = o[1] = o[2] = index;
      o[3] = 255;
    }
    o += 4;
  }
  return out;
}

}  // namespace platform
