/*
 * Carries pictures between PNG files and palette indices. readPng lets libpng's simplified
 * interface turn a file into RGBA bytes, quantize maps those to indices, toRgba maps indices back,
 * and writePng stores the result. Index 0 stands for transparent in both directions, and rows are
 * packed without padding. The two file functions return false with a message that begins with the
 * path.
 */
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace dc6write {

// libpng wants the struct zeroed and its version set first. `out` may be partly filled when this
// returns false, so callers must not use it then.
bool readPng(const std::string& path, RgbaImage& out, std::string& error) {
  // "-": standard input, read to its end like a file.
  const bool stdio = path == "-";
  std::FILE* file = stdio ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  bool ok = png_image_begin_read_from_stdio(&image, file) != 0;
  if (ok) {
    // Set between the two read calls: it makes libpng convert the file's own pixel format to RGBA.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    try {
      out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
    } catch (const std::exception&) {
      // Memory for the size in the header could not be had. This return skips the usual clean-up
      // below, so it is done here.
      png_image_free(&image);
      if (!stdio) std::fclose(file);
      error = path + ": the picture is too large";
      return false;
    }
    ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  }
  if (!ok) error = path + ": " + image.message;
  png_image_free(&image);
  if (!stdio) std::fclose(file);
  return ok;
}

bool writePng(const std::string& path, const RgbaImage& rgba, std::string& error) {
  // PNG has no empty pictures. Testing this before the file is opened keeps an existing one from
  // being truncated.
  if (rgba.width == 0 || rgba.height == 0) {
    error = path + ": the picture is empty";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = rgba.width;
  image.height = rgba.height;
  image.format = PNG_FORMAT_RGBA;
  // "-": standard output.
  const bool stdio = path == "-";
  std::FILE* file = stdio ? stdout : std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = png_image_write_to_stdio(&image, file, 0, rgba.pixels.data(), 0, nullptr) != 0;
  if (!ok) error = path + ": " + image.message;
  if ((stdio ? std::fflush(file) : std::fclose(file)) != 0 && ok) {
    error = path + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok && !stdio) std::remove(path.c_str());  // no half-written picture left behind
  return ok;
}

Picture quantize(const RgbaImage& image, const skin::LogPalette& palette, QuantizeReport* report) {
  Picture out{image.width, image.height,
              std::vector<std::uint8_t>(static_cast<std::size_t>(image.width) * image.height)};
  // Colours already matched, so the search over 255 entries runs once per distinct colour.
  std::unordered_map<std::uint32_t, std::uint8_t> known;
  QuantizeReport counts;
  counts.pixels = out.pixels.size();
  auto changed = [&](const std::uint8_t* p, std::uint8_t index) {
    const platform::PaletteEntry& e = palette.entries[index];
    return p[0] != e.red || p[1] != e.green || p[2] != e.blue;
  };
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + 4 * i;
    if (p[3] != 0 && p[3] != 255) ++counts.partlyTransparent;
    if (p[3] < 128) {
      out.pixels[i] = 0;
      continue;
    }
    // Alpha is left out, as the match ignores it: red 1, green 2, blue 3 give 0x030201.
    std::uint32_t key = p[0] | (p[1] << 8) | (p[2] << 16);
    auto found = known.find(key);
    if (found != known.end()) {
      out.pixels[i] = found->second;
      counts.recoloured += changed(p, found->second);
      continue;
    }
    // The smallest squared distance wins, and the strict comparison leaves a tie with the lower
    // index: for red 10, entries that differ only in having red 8 and red 12 both score 4, and the
    // first is kept.
    int best = 1;
    long bestDistance = std::numeric_limits<long>::max();
    for (int k = 1; k < 256; ++k) {
      const platform::PaletteEntry& e = palette.entries[k];
      long dr = p[0] - e.red, dg = p[1] - e.green, db = p[2] - e.blue;
      long d = dr * dr + dg * dg + db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    known.emplace(key, static_cast<std::uint8_t>(best));
    out.pixels[i] = static_cast<std::uint8_t>(best);
    counts.recoloured += changed(p, out.pixels[i]);
  }
  if (report) *report = counts;
  return out;
}

RgbaImage toRgba(const Picture& picture, const skin::LogPalette& palette) {
  RgbaImage out{picture.width, picture.height, std::vector<std::uint8_t>(picture.pixels.size() * 4)};
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    std::uint8_t index = picture.pixels[i];
    std::uint8_t* o = out.pixels.data() + 4 * i;
    if (index == 0) continue;  // transparent: all four bytes stay 0
    const platform::PaletteEntry& e = palette.entries[index];
    o[0] = e.red;
    o[1] = e.green;
    o[2] = e.blue;
    o[3] = 255;
  }
  return out;
}

RgbaImage toRgba(const platform::Bitmap8& bitmap) {
  // A copy takes the flag, so the caller's bitmap keeps its own.
  platform::Bitmap8 shown = bitmap;
  shown.setTransparent(true);
  return {static_cast<std::uint32_t>(bitmap.width()), static_cast<std::uint32_t>(bitmap.height()), shown.toRgba()};
}

}  // namespace dc6write
