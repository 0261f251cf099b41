// Sprites and metric tables for the skin tests, made by code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "dc6write.h"
#include "platform/bytes.h"
#include "skin/dc6.h"
#include "skin/font_layout.h"

namespace skintest {

// A picture whose pixels tell where they are, with runs of index 0 among them so that skips
// and trailing background are exercised too.
inline dc6write::Picture pattern(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 0) {
  dc6write::Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      bool hole = ((x / 5 + y / 3 + seed) % 4) == 0;
      p.pixels[std::size_t{y} * w + x] = hole ? 0 : static_cast<std::uint8_t>(1 + (x * 7 + y * 13 + seed * 31) % 255);
    }
  return p;
}

// A picture of one colour.
inline dc6write::Picture filled(std::uint32_t w, std::uint32_t h, std::uint8_t index) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h, index)};
}

inline std::unique_ptr<skin::DC6> decode(const std::vector<std::uint8_t>& bytes) {
  return std::make_unique<skin::DC6>(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

inline std::vector<std::uint8_t> imageBytes(const skin::DC6& sprite, std::uint32_t k) {
  const std::uint8_t* p = sprite.pixels[k].get();
  return p ? std::vector<std::uint8_t>(p, p + std::size_t{sprite.widths[k]} * sprite.heights[k])
           : std::vector<std::uint8_t>{};
}

struct Metric {
  std::uint16_t glyph;
  std::uint8_t advance;
  std::uint8_t extra = 0;
};

// A font metric table: "Woo!", version, entry count, then one entry per metric; the bytes the
// font does not read are filled with 0xAA so that reading one of them shows.
inline std::vector<std::uint8_t> metricTable(const std::vector<Metric>& entries, std::uint32_t version = 1) {
  using namespace skin::fontlayout;
  std::vector<std::uint8_t> out(kHeaderBytes + kEntryBytes * entries.size(), 0xAA);
  std::copy(std::begin(kSignature), std::end(kSignature), out.begin() + kSignatureAt);
  platform::storeU32(&out[kVersionAt], version);
  platform::storeU16(&out[kEntryCountAt], static_cast<std::uint16_t>(entries.size()));
  out[kLineHeightAt] = out[kBaselineAt] = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = &out[kHeaderBytes + kEntryBytes * i];
    e[kEntryAdvanceAt] = entries[i].advance;
    e[kEntryExtraAt] = entries[i].extra;
    platform::storeU16(e + kEntryGlyphAt, entries[i].glyph);
  }
  return out;
}

// A font of 256 glyphs: glyph k has the given size and is filled with index k (glyph 0 with 1).
inline std::vector<std::uint8_t> fontFile(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes) {
  std::vector<dc6write::Picture> glyphs;
  for (std::size_t k = 0; k < sizes.size(); ++k)
    glyphs.push_back(filled(sizes[k].first, sizes[k].second, static_cast<std::uint8_t>(k == 0 ? 1 : k)));
  return dc6write::writeDc6(glyphs);
}

}  // namespace skintest
