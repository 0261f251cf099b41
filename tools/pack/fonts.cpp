/*
 * Renders characters of a font face with FreeType into palette-indexed glyph pictures, and lines
 * of text into coverage masks. Both paths open the face, load each character as coverage from 0 to
 * 1 and place it against a pen and a baseline. For a font, glyph numbers are first turned back
 * into characters, then all glyphs are measured to fix one baseline, and only then is coverage
 * turned into palette indices. The glyph pixels hold indices only, so the palettes built here must
 * fill the same indices that the renderer writes. The metric table is made from the finished
 * pictures and repeats their sizes.
 */
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

#include "platform/bytes.h"
#include "platform/text.h"
#include "skin/dc6.h"
#include "skin/font_layout.h"
#include "sources.h"

namespace pack {

namespace {

// Owns the FreeType instance; a null `lib` records that it could not start, which openFace
// reports. Declare it before any Face that uses it: FT_Done_FreeType also frees the library's
// faces, so the Face must be destroyed first.
struct Library {
  FT_Library lib = nullptr;
  Library() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~Library() {
    if (lib) FT_Done_FreeType(lib);
  }
};

struct Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

// Expects an empty Face. If setting the size fails, the face is already open and is released by
// the Face destructor. The width of 0 passed to FreeType means "same as the height".
bool openFace(Library& lib, const std::string& path, int size, Face& face, std::string& error) {
  if (!lib.lib) {
    error = "FreeType cannot be started";
    return false;
  }
  if (FT_New_Face(lib.lib, path.c_str(), 0, &face.face) != 0) {
    error = "cannot open the face " + path;
    return false;
  }
  if (FT_Set_Pixel_Sizes(face.face, 0, static_cast<FT_UInt>(size)) != 0) {
    error = "the face " + path + " cannot be set to " + std::to_string(size) + " px";
    return false;
  }
  return true;
}

// A rendered glyph: its coverage bitmap and where it sits against the pen and the baseline.
struct Glyph {
  int left = 0, top = 0, width = 0, rows = 0, advance = 0;
  std::vector<float> cov;
};

// Index 0 is FreeType's missing-glyph box, so it counts as a failure rather than being drawn. Any
// transform set on the face beforehand is applied during loading.
bool loadGlyph(Face& face, char32_t ch, Glyph& g) {
  FT_UInt index = FT_Get_Char_Index(face.face, ch);
  if (index == 0) return false;
  if (FT_Load_Glyph(face.face, index, FT_LOAD_TARGET_LIGHT) != 0) return false;
  if (FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_LIGHT) != 0) return false;
  const FT_GlyphSlot s = face.face->glyph;
  g.left = s->bitmap_left;
  g.top = s->bitmap_top;
  g.width = static_cast<int>(s->bitmap.width);
  g.rows = static_cast<int>(s->bitmap.rows);
  // The advance comes in 1/64 pixel; adding 32 rounds to the nearest pixel, so 480 (7.5 px)
  // becomes 512 >> 6 = 8.
  g.advance = static_cast<int>((s->advance.x + 32) >> 6);
  g.cov.assign(static_cast<std::size_t>(g.width) * g.rows, 0.f);
  // Source rows are `pitch` bytes apart, which may be more than the width; the copy is packed
  // without gaps.
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.width; ++x)
      g.cov[static_cast<std::size_t>(y) * g.width + x] = s->bitmap.buffer[y * s->bitmap.pitch + x] / 255.f;
  return true;
}

// Interpolates linearly between the two stops around `t` and holds the end colours outside them.
// The stops must be non-empty and in ascending order. In kGold, t = 0.485 lies between 0.35 and
// 0.62 and gives (0.485 - 0.35) / 0.27 = 0.5, an even mix of the two.
Rgb rampColour(const std::vector<std::pair<float, Rgb>>& stops, float t) {
  if (t <= stops.front().first) return stops.front().second;
  for (std::size_t i = 1; i < stops.size(); ++i)
    if (t <= stops[i].first)
      return mix(stops[i - 1].second, stops[i].second,
                 (t - stops[i - 1].first) / (stops[i].first - stops[i - 1].first));
  return stops.back().second;
}

const std::vector<std::pair<float, Rgb>> kGold = {{0.f, rgb8(26, 16, 6)},
                                                  {0.35f, rgb8(118, 74, 22)},
                                                  {0.62f, rgb8(206, 152, 58)},
                                                  {0.82f, rgb8(240, 204, 106)},
                                                  {1.f, rgb8(255, 244, 196)}};
const std::vector<std::pair<float, Rgb>> kRed = {{0.f, rgb8(30, 4, 2)},
                                                 {0.35f, rgb8(120, 14, 8)},
                                                 {0.62f, rgb8(212, 38, 22)},
                                                 {0.82f, rgb8(248, 86, 56)},
                                                 {1.f, rgb8(255, 186, 156)}};

// Replaces entry `k` of a 768-byte palette; the channels are clamped first, so rounding cannot
// leave the byte range.
void put(std::vector<std::uint8_t>& pal, int k, Rgb c) {
  pal[3 * k] = static_cast<std::uint8_t>(std::lround(clamp01(c.r) * 255));
  pal[3 * k + 1] = static_cast<std::uint8_t>(std::lround(clamp01(c.g) * 255));
  pal[3 * k + 2] = static_cast<std::uint8_t>(std::lround(clamp01(c.b) * 255));
}

bool isCzechLetter(char32_t ch) {
  static const std::u32string letters = U"ÁČĎÉĚÍŇÓŘŠŤÚŮÝŽáčďéěíňóřšťúůýž";
  return letters.find(ch) != std::u32string::npos;
}

}  // namespace

// Inverts the character map: the lowest code that is sent to this glyph from elsewhere wins, and
// only without one does the glyph stand for its own code. 0 means that nothing is to be drawn,
// which covers control codes too.
char32_t glyphCharacter(int glyph) {
  if (glyph <= 0 || glyph > 255) return 0;
  // A glyph that the character map sends a letter to shows that letter.
  for (int code = 0; code < 256; ++code)
    if (code != glyph && skin::kCharacterMap[code] == glyph) {
      return code < 0x80 ? static_cast<char32_t>(code) : platform::cp1250::kHigh[static_cast<std::size_t>(code - 0x80)];
    }
  if (glyph < 32 || glyph == 127) return 0;
  if (glyph < 0x80) return static_cast<char32_t>(glyph);
  char32_t cp = platform::cp1250::kHigh[static_cast<std::size_t>(glyph - 0x80)];
  return (cp >= 0x80 && cp < 0xA0) ? 0 : cp;  // the bytes Windows-1250 leaves unassigned
}

// Lists palette indices from dark to bright, computed once. Each step takes the entry among 12 to
// 30 with the smallest squared distance to the wanted colour; a tie keeps the lower index, and two
// steps may share an entry. Step 1 has t = 0.22 + 0.78 / 7, about 0.33, and step 7 has t = 1, the
// full pale gold.
const std::vector<std::uint8_t>& smallFontRamp() {
  static const std::vector<std::uint8_t> ramp = [] {
    // Steps of the pale gold (252, 232, 168) taken from the built-in golds.
    std::vector<std::uint8_t> pal = builtinPaletteRgb();
    std::vector<std::uint8_t> out;
    const int levels = 7;
    for (int k = 1; k <= levels; ++k) {
      float t = 0.22f + 0.78f * static_cast<float>(k) / levels;
      float want[3] = {252 * t, 232 * t, 168 * t};
      int best = 12;
      float bestD = 1e30f;
      for (int i = 12; i <= 30; ++i) {
        float d = 0;
        for (int c = 0; c < 3; ++c) d += (pal[3 * i + c] - want[c]) * (pal[3 * i + c] - want[c]);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
      out.push_back(static_cast<std::uint8_t>(best));
    }
    return out;
  }();
  return ramp;
}

// Recolours the very indices that the small font's pixels use, so the same glyph pictures turn red
// without being drawn again. The steps run from about 0.34 to 0.85 on the red ramp.
std::vector<std::uint8_t> smallFontRedPalette() {
  std::vector<std::uint8_t> pal = builtinPaletteRgb();
  const auto& ramp = smallFontRamp();
  for (std::size_t k = 0; k < ramp.size(); ++k)
    put(pal, ramp[k], rampColour(kRed, 0.25f + 0.6f * static_cast<float>(k + 1) / static_cast<float>(ramp.size())));
  put(pal, 210, rgb8(196, 24, 16));  // the progress bar
  return pal;
}

// Entries 1 to kLargeLevels become the ramp that renderFont's levels point into; entry 0, the
// background of the glyphs, is left alone.
std::vector<std::uint8_t> largeFontPalette(bool red) {
  std::vector<std::uint8_t> pal = builtinPaletteRgb();
  for (int k = 1; k <= kLargeLevels; ++k)
    put(pal, k, rampColour(red ? kRed : kGold, static_cast<float>(k) / kLargeLevels));
  put(pal, kLargeOutlineIndex, red ? rgb8(14, 3, 2) : rgb8(10, 7, 3));
  return pal;
}

// Entry `g` describes glyph `g`. Widths and heights are stored in single bytes, so neither may
// exceed 255. The line height is read from glyph 0, which works because renderFont gives even
// absent glyphs the full cell height.
std::vector<std::uint8_t> metricTable(const std::vector<dc6write::Picture>& glyphs, int baseline) {
  using namespace skin::fontlayout;
  std::vector<std::uint8_t> out(kHeaderBytes + kEntryBytes * glyphs.size(), 0);
  std::copy(std::begin(kSignature), std::end(kSignature), out.begin() + kSignatureAt);
  platform::storeU32(&out[kVersionAt], kVersion);
  platform::storeU16(&out[kEntryCountAt], static_cast<std::uint16_t>(glyphs.size()));
  out[kLineHeightAt] = static_cast<std::uint8_t>(glyphs.empty() ? 0 : glyphs[0].height);
  out[kBaselineAt] = static_cast<std::uint8_t>(baseline);
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    std::uint8_t* e = &out[kHeaderBytes + kEntryBytes * g];
    e[kEntryCharacterAt] = static_cast<std::uint8_t>(g);
    e[kEntryAdvanceAt] = static_cast<std::uint8_t>(glyphs[g].width);
    e[kEntryExtraAt] = static_cast<std::uint8_t>(glyphs[g].height);
    platform::storeU16(e + kEntryGlyphAt, static_cast<std::uint16_t>(g));
  }
  return out;
}

// Works in two passes, because the baseline depends on the extremes of all measured glyphs. Every
// failure is returned before `out` is first written, so a failed call leaves it as it was.
bool renderFont(const FontRecipe& recipe, const std::string& fontDir, FontStyle style, BuiltFont& out,
                std::string& error) {
  Library lib;
  Face face;
  if (!openFace(lib, joinPath(fontDir, recipe.face), recipe.size, face, error)) return false;

  std::vector<Glyph> loaded(256);
  std::vector<bool> present(256, false);
  int above = 0, below = 0;
  for (int g = 1; g < 256; ++g) {
    char32_t ch = glyphCharacter(g);
    if (ch == 0) continue;
    if (!loadGlyph(face, ch, loaded[g])) {
      error = "the face " + recipe.face + " has no character U+" + std::to_string(static_cast<unsigned>(ch));
      if (ch == U' ' || ch >= 0x100) return false;  // letters and the blank are required
      continue;
    }
    present[g] = true;
    // The cell is sized for ASCII and the Czech letters; rarer signs that reach further are cut.
    if (loaded[g].rows > 0 && (ch < 0x80 || isCzechLetter(ch))) {
      above = std::max(above, loaded[g].top);
      below = std::max(below, loaded[g].rows - loaded[g].top);
    }
  }
  // A character that was skipped left its message behind; a successful run must not hand it back.
  error.clear();
  const int pad = style == FontStyle::large ? 1 : 0;  // room for the outline or the shadow
  const int shadow = 1;
  if (above + below + pad + shadow > recipe.cell) {
    error = recipe.name + ": the glyphs need " + std::to_string(above + below + pad + shadow) + " rows, the cell has " +
            std::to_string(recipe.cell);
    return false;
  }
  // Accents on capitals reach highest; the baseline leaves them their rows.
  const int baseline = pad + above + (recipe.cell - (above + below + pad + shadow)) / 2;
  out.baseline = baseline;

  const auto& ramp = smallFontRamp();
  // All 256 slots are kept, so that a glyph's number stays its index; absent ones have no width
  // and no pixels.
  out.glyphs.assign(256, {});
  for (int g = 0; g < 256; ++g) {
    dc6write::Picture& p = out.glyphs[g];
    p.height = static_cast<std::uint32_t>(recipe.cell);
    if (!present[g]) {
      p.width = 0;
      continue;
    }
    const Glyph& gl = loaded[g];
    const int width = std::max(1, gl.advance + (style == FontStyle::large ? 2 : 1));
    // The cap matches the one-byte advance in the metric table.
    p.width = static_cast<std::uint32_t>(std::min(width, 255));
    Mask cov(static_cast<int>(p.width), recipe.cell);
    for (int y = 0; y < gl.rows; ++y)
      for (int x = 0; x < gl.width; ++x) {
        // `top` counts upwards from the baseline while rows count downwards: with baseline 14 and
        // top 9 the bitmap starts at row 5. Whatever falls outside the cell is cut here.
        int cx = pad + gl.left + x, cy = baseline - gl.top + y;
        if (cx >= 0 && cy >= 0 && cx < cov.width && cy < cov.height)
          cov.at(cx, cy) = std::max(cov.at(cx, cy), gl.cov[static_cast<std::size_t>(y) * gl.width + x]);
      }
    p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, 0);
    if (style == FontStyle::small) {
      for (int y = 0; y < cov.height; ++y)
        for (int x = 0; x < cov.width; ++x) {
          float a = cov.get(x, y);
          std::uint8_t& px = p.pixels[static_cast<std::size_t>(y) * p.width + x];
          // Fainter coverage does not count as part of the letter. The shadow is tried only for
          // such pixels, so it never covers the letter itself.
          if (a >= 0.12f) {
            // Spreads coverage over the ramp: with 7 steps, 0.5 gives ceil(3.5) - 1 = 3, the
            // middle step, and 1.0 gives 6, the brightest.
            int level =
                std::clamp(static_cast<int>(std::ceil(a * ramp.size())) - 1, 0, static_cast<int>(ramp.size()) - 1);
            px = ramp[static_cast<std::size_t>(level)];
          } else if (cov.get(x - shadow, y - shadow) >= 0.35f) {
            px = kSmallShadowIndex;
          }
        }
    } else {
      // Engraved gold: light from the top left on a bevel, brighter towards the top of the
      // letters, a dark outline and a shadow towards the bottom right.
      Mask soft = blur(cov, 1);
      Mask ring = dilate(cov, 1);
      // The vertical shading runs from here down to the baseline. With baseline 14 and above 12 it
      // starts at 14 - 9.6 = 4.4; `shade` falls from 1 there to 0.62 at the baseline and stays
      // constant beyond both ends.
      const float capTop = static_cast<float>(baseline) - static_cast<float>(above) * 0.8f;
      for (int y = 0; y < cov.height; ++y)
        for (int x = 0; x < cov.width; ++x) {
          float a = cov.get(x, y);
          std::uint8_t& px = p.pixels[static_cast<std::size_t>(y) * p.width + x];
          float t = clamp01((static_cast<float>(y) - capTop) / std::max(1.f, static_cast<float>(baseline) - capTop));
          float shade = 1.0f - 0.38f * t;
          float bevel = (soft.get(x - 1, y - 1) - soft.get(x + 1, y + 1)) * 0.55f;
          float intensity = clamp01(a * (shade + bevel));
          if (a >= 0.10f) {
            // The lower bound of 1 matters: level 0 is the background index and would leave holes
            // in dark parts of a letter.
            int level = std::clamp(static_cast<int>(std::lround(intensity * kLargeLevels)), 1, kLargeLevels);
            px = static_cast<std::uint8_t>(level);
          } else if (ring.get(x, y) >= 0.3f || ring.get(x - shadow, y - shadow) >= 0.3f) {
            px = kLargeOutlineIndex;
          }
        }
    }
  }
  // Must follow the loop, since both the table and the file are made from the finished pictures
  // and have to agree on their widths.
  out.metrics = metricTable(out.glyphs, baseline);
  out.dc6 = dc6write::writeDc6(out.glyphs);
  return true;
}

// Unlike renderFont, it fails on the first character that cannot be decoded or drawn, leaving
// `out` and `baseline` unchanged. `tracking` is added after each glyph, the last included.
bool textMask(const std::string& facePath, int size, const std::string& utf8, int tracking, Mask& out, int& baseline,
              std::string& error, float slant) {
  Library lib;
  Face face;
  if (!openFace(lib, facePath, size, face, error)) return false;
  if (slant != 0.f) {
    // A 16.16 fixed-point shear that moves points sideways in proportion to their height, so a
    // positive slant leans to the right; 0.5 becomes 0x8000. It has to be set before the glyphs
    // are loaded.
    FT_Matrix shear{0x10000, static_cast<FT_Fixed>(slant * 0x10000), 0, 0x10000};
    FT_Set_Transform(face.face, &shear, nullptr);
  }
  std::vector<Glyph> glyphs;
  // The loop has no step of its own; decodeUtf8 has to move `i` past each character.
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = platform::cp1250::decodeUtf8(utf8.data(), utf8.size(), i);
    Glyph g;
    if (cp == 0xFFFFFFFF || !loadGlyph(face, cp, g)) {
      error = "the face " + facePath + " cannot draw the text " + utf8;
      return false;
    }
    glyphs.push_back(std::move(g));
  }
  int above = 0, below = 0, width = 0;
  for (const Glyph& g : glyphs) {
    above = std::max(above, g.top);
    below = std::max(below, g.rows - g.top);
    width += g.advance + tracking;
  }
  // Leaves two pixels free on each side of the measured text; an empty text gives a 4 x 4 mask
  // with baseline 2.
  out = Mask(width + 4, above + below + 4);
  baseline = above + 2;
  int pen = 2;
  for (const Glyph& g : glyphs) {
    for (int y = 0; y < g.rows; ++y)
      for (int x = 0; x < g.width; ++x) {
        int cx = pen + g.left + x, cy = baseline - g.top + y;
        // Parts that reach beyond the margin, such as a strong slant, are cut. Taking the maximum
        // lets neighbouring glyphs overlap without one erasing the other's edge.
        if (cx >= 0 && cy >= 0 && cx < out.width && cy < out.height)
          out.at(cx, cy) = std::max(out.at(cx, cy), g.cov[static_cast<std::size_t>(y) * g.width + x]);
      }
    pen += g.advance + tracking;
  }
  return true;
}

}  // namespace pack
