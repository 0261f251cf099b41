// The installer's bitmap fonts, rendered from outline faces with FreeType: one glyph image per
// glyph number (placed by the renderer's character map, so every Czech letter has its glyph),
// a "Woo!" metric table with the advances, and the text palettes that colour them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dc6write.h"
#include "raster.h"

namespace pack {

// One line of fonts.txt: which face, at which pixel size, in a cell of which height.
struct FontRecipe {
  std::string name;  // "font16" or "font42"
  std::string face;  // file name of the face in the fonts folder
  int size = 0;      // pixel size
  int cell = 0;      // height of every glyph image
  std::size_t line = 0;
};

// small: light gold in the built-in palette, with a dark drop shadow (the state lines and
// dialog texts); large: engraved gold with a dark outline, in its own palette indices (labels).
enum class FontStyle { small, large };

struct BuiltFont {
  std::vector<dc6write::Picture> glyphs;  // 256, glyph k = image k
  std::vector<std::uint8_t> dc6;
  std::vector<std::uint8_t> metrics;  // the "Woo!" table
  int baseline = 0;
};

// The character glyph k shows (0 for none: control codes and the unassigned bytes).
char32_t glyphCharacter(int glyph);

bool renderFont(const FontRecipe& recipe, const std::string& fontDir, FontStyle style, BuiltFont& out,
                std::string& error);

// The metric table for glyph images: "Woo!", version 1, one entry per glyph.
std::vector<std::uint8_t> metricTable(const std::vector<dc6write::Picture>& glyphs, int baseline);

// Built-in palette indices the small font's coverage levels use, faint to full.
const std::vector<std::uint8_t>& smallFontRamp();
inline constexpr std::uint8_t kSmallShadowIndex = 33;  // near black in the built-in palette
inline constexpr int kLargeLevels = 32;                // indices 1..32
inline constexpr std::uint8_t kLargeOutlineIndex = 33;

// Palette files (768 bytes, red, green, blue).
std::vector<std::uint8_t> smallFontRedPalette();       // "f16red.dat": the small font red, the bar red
std::vector<std::uint8_t> largeFontPalette(bool red);  // "f42yellow.dat" / "f42red.dat"

// A UTF-8 text as a coverage mask, for titles painted into the art. `tracking` adds pixels
// between letters; `slant` leans the letters (0.2 for an oblique of the upright face, since only
// the upright and bold faces come with fonts-dejavu-core). The baseline row is returned.
bool textMask(const std::string& facePath, int size, const std::string& utf8, int tracking, Mask& out, int& baseline,
              std::string& error, float slant = 0.f);

}  // namespace pack
