/*
 * Checks how a sprite font turns a byte string into an 8-bit bitmap: which glyph a character
 * picks, how wide it is drawn, how glyphs and an icon line up, and what happens when there is
 * nothing to draw. Fonts are built as sprite files in memory and decoded, and a metric table,
 * where a test needs one, is loaded before rendering. Glyph k is filled with index k, so the pixel
 * values read back by row and column tell which glyph was drawn where. The rendering calls return
 * a plain pointer to a bitmap that the font keeps, and the outcome is left in the font's status.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "fixtures.h"

using platform::operator""_cz;
using skin::DC6;
namespace status = skin::dc6status;

namespace {

using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// 256 glyphs of 1 x 1 (glyph k drawn with index k), some of them given other sizes.
std::unique_ptr<DC6> font(const Sizes& changes = {}, const std::vector<std::uint32_t>& glyphs = {}) {
  // changes[i] is the size of glyph glyphs[i], so the two lists must run in parallel and the glyph
  // numbers must stay below 256.
  Sizes sizes(256, {1, 1});
  for (std::size_t i = 0; i < glyphs.size(); ++i) sizes[glyphs[i]] = changes[i];
  auto f = skintest::decode(skintest::fontFile(sizes));
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(f->status, status::kOk);
  EXPECT_EQ(f->imageCount, 256u);
  return f;
}

std::vector<std::uint8_t> row(const platform::Bitmap8& b, int r) {
  return std::vector<std::uint8_t>(b.scanLine(r), b.scanLine(r) + b.width());
}

std::vector<std::uint8_t> column(const platform::Bitmap8& b, int x) {
  std::vector<std::uint8_t> out;
  for (int r = 0; r < b.height(); ++r) out.push_back(b.scanLine(r)[x]);
  return out;
}

TEST(CharacterMap, CzechTextDrawsTheGamesGlyphs) {
  auto f = font();
  platform::Bitmap8* b = f->renderText("čeština"_cz.c_str(), nullptr);
  EXPECT_EQ(f->status, status::kOk);
  ASSERT_EQ(b->height(), 1);
  // č is byte 0xE8 and is drawn with glyph 206, while š, byte 0x9A, keeps its own number 154.
  EXPECT_EQ(row(*b, 0), (std::vector<std::uint8_t>{206, 101, 154, 116, 105, 110, 97}));
}

TEST(CharacterMap, MovesExactlyTheCzechLettersTheFontsKeepElsewhere) {
  const std::pair<std::uint8_t, std::uint8_t> moved[] = {
      {0xC1, 168}, {0xC8, 205}, {0xC9, 172}, {0xCC, 213}, {0xCD, 174}, {0xD2, 224}, {0xD3, 176}, {0xD8, 229},
      {0xD9, 241}, {0xDA, 180}, {0xDD, 182}, {0xE1, 184}, {0xE8, 206}, {0xE9, 188}, {0xEC, 214}, {0xED, 190},
      {0xEF, 208}, {0xF2, 223}, {0xF3, 192}, {0xF8, 230}, {0xF9, 242}, {0xFA, 196}, {0xFD, 198}};
  // Starts as the identity and then takes over the moved letters. All 256 codes are compared, so a
  // letter moved by mistake fails as well as one left in place.
  std::uint8_t want[256];
  for (int c = 0; c < 256; ++c) want[c] = static_cast<std::uint8_t>(c);
  for (auto [code, glyph] : moved) want[code] = glyph;
  for (int c = 0; c < 256; ++c) EXPECT_EQ(skin::kCharacterMap[c], want[c]) << c;
}

TEST(LoadMetrics, StoresAdvancesPerGlyphAndRefusesBadTables) {
  auto f = font();
  // Glyph 65 is listed twice, and 300 lies beyond the 256 glyphs; that entry must not make the
  // whole table fail.
  auto good = skintest::metricTable({{65, 9, 3}, {66, 4, 1}, {65, 7, 2}, {300, 5, 5}});
  f->loadMetrics(good.data(), static_cast<std::uint32_t>(good.size()));
  EXPECT_EQ(f->status, status::kOk);
  EXPECT_EQ(f->advances[65], 7);  // the later entry for the same glyph wins
  EXPECT_EQ(f->extraMetrics[65], 2);
  EXPECT_EQ(f->advances[66], 4);
  EXPECT_EQ(f->advances[67], 0);

  auto version2 = skintest::metricTable({{70, 9}}, 2);
  auto badSignature = good;
  badSignature[3] = '?';
  auto cut = skintest::metricTable({{70, 9}, {71, 9}});
  // The entry count still says 2 but the last entry lacks a byte.
  cut.resize(cut.size() - 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {{"version 2", version2}, {"signature", badSignature}, {"cut short", cut}, {"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh font for each case, so that its advances are known to be 0 before the load.
    auto g = font();
    g->loadMetrics(c.bytes.empty() ? nullptr : c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_EQ(g->status, status::kOverrun);
    // In the table cut short the entry for glyph 70 is complete, yet its advance of 9 must not be
    // stored: a refused table changes no advance at all.
    EXPECT_EQ(std::count(g->advances.begin(), g->advances.end(), 0), 256);
  }
}

TEST(RenderText, DrawingWidthIsTheAdvanceOrTheImageWidth) {
  // 'a' is 3 wide with advance 0, 'b' 3 wide with advance 5, 'c' 3 wide with advance 2.
  auto f = font({{3, 2}, {3, 2}, {3, 2}}, {'a', 'b', 'c'});
  // 'a' has no entry and falls back to its image width of 3; 'b' gets two columns of background
  // after its 3; 'c' loses its third column.
  auto table = skintest::metricTable({{'b', 5}, {'c', 2}});
  f->loadMetrics(table.data(), static_cast<std::uint32_t>(table.size()));
  platform::Bitmap8* b = f->renderText("abc", nullptr);
  EXPECT_EQ(f->status, status::kOk);
  ASSERT_EQ(b->width(), 3 + 5 + 2);
  // Columns past a glyph's own width are drawn as background, never read from beyond it.
  std::vector<std::uint8_t> want = {'a', 'a', 'a', 'b', 'b', 'b', 0, 0, 'c', 'c'};
  EXPECT_EQ(row(*b, 0), want);
  EXPECT_EQ(row(*b, 1), want);
}

TEST(RenderText, ShortGlyphsAlignAtTheTopAndAtTheBottomWithAnIcon) {
  // Glyphs of heights 10, 14 and 12.
  auto f = font({{2, 10}, {2, 14}, {2, 12}}, {'x', 'y', 'z'});

  platform::Bitmap8* top = f->renderText("xyz", nullptr);
  ASSERT_EQ(top->height(), 14);
  ASSERT_EQ(top->width(), 6);
  // The font puts x in rows 0 to 9 and leaves the 4 rows below it as background.
  std::vector<std::uint8_t> x(14, 0);
  std::fill(x.begin(), x.begin() + 10, 'x');
  EXPECT_EQ(column(*top, 0), x);
  EXPECT_FALSE(top->transparent());

  // Without an icon no room is kept for one, but the text still moves to the bottom: x begins at
  // row 14 - 10 = 4 and z at row 14 - 12 = 2.
  platform::Bitmap8* bottom = f->renderTextWithIcon("xyz", nullptr, nullptr, 0);
  ASSERT_EQ(bottom->height(), 14);
  std::fill(x.begin(), x.end(), 'x');
  std::fill(x.begin(), x.begin() + 4, 0);
  EXPECT_EQ(column(*bottom, 0), x);
  std::vector<std::uint8_t> z(14, 'z');
  std::fill(z.begin(), z.begin() + 2, 0);
  EXPECT_EQ(column(*bottom, 5), z);
  EXPECT_TRUE(bottom->transparent());
  EXPECT_EQ(bottom->transparentMode(), platform::TransparentMode::fixed);
}

TEST(RenderTextWithIcon, CentresTheIconBesideTheText) {
  struct Case {
    const char* name;
    std::uint32_t iconHeight, textHeight, height, iconTop;
  };
  // The bitmap is as high as the taller part. A 9-row icon in 14 rows begins at (14 - 9) / 2 = 2,
  // rounded down; the 8-row text beside a 12-row icon fills rows 4 to 11.
  const Case cases[] = {{"12 x 12 icon, 8-row text", 12, 8, 12, 0}, {"12 x 9 icon, 14-row text", 9, 14, 14, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = font({{3, c.textHeight}, {2, c.textHeight}}, {'t', 'u'});
    auto icon = skintest::decode(
        dc6write::writeDc6({skintest::filled(12, c.iconHeight, 40), skintest::filled(12, c.iconHeight, 41)}));
    // Picks image 1, so the icon's columns must hold 41; a 40 would mean that the image number was
    // ignored.
    platform::Bitmap8* b = f->renderTextWithIcon("tu", nullptr, icon.get(), 1);
    EXPECT_EQ(f->status, status::kOk);
    ASSERT_EQ(b->height(), static_cast<int>(c.height));
    // The icon takes columns 0 to 11, the gap columns 12 to 21, and the text starts at 22 with 3 +
    // 2 columns.
    ASSERT_EQ(b->width(), 5 + 22);
    std::vector<std::uint8_t> iconColumn(c.height, 0), gap(c.height, 0), text(c.height, 0);
    std::fill(iconColumn.begin() + c.iconTop, iconColumn.begin() + c.iconTop + c.iconHeight, 41);
    std::fill(text.end() - c.textHeight, text.end(), 't');
    EXPECT_EQ(column(*b, 0), iconColumn);
    EXPECT_EQ(column(*b, 11), iconColumn);
    EXPECT_EQ(column(*b, 12), gap);
    EXPECT_EQ(column(*b, 21), gap);
    EXPECT_EQ(column(*b, 22), text);
  }
}

TEST(RenderText, TextsWithoutWidthGiveAnEmptyBitmap) {
  // 'q' has no pixels at all; 0xFF lies beyond a font of 200 glyphs.
  Sizes sizes(200, {1, 1});
  sizes['q'] = {0, 3};
  auto f = skintest::decode(skintest::fontFile(sizes));
  for (const char* text : {"", "qq", "\xFF"}) {
    SCOPED_TRACE(text);
    platform::Bitmap8* plain = f->renderText(text, nullptr);
    EXPECT_EQ(f->status, status::kNoImage);
    EXPECT_EQ(plain->width(), 0);
    EXPECT_EQ(plain->height(), 0);
    // The icon here is a valid image, yet it is not drawn alone: a text without width fails all
    // the same.
    f->renderTextWithIcon(text, nullptr, f.get(), 'A');
    EXPECT_EQ(f->status, status::kNoImage);
  }
  // Glyph numbers the font lacks are left out of a text that has others.
  platform::Bitmap8* b = f->renderText(
      "A\xFF"
      "B",
      nullptr);
  EXPECT_EQ(f->status, status::kOk);
  // The literal is in two parts because a hex escape takes every hex digit that follows, and
  // "\xFFB" would swallow the B.
  EXPECT_EQ(row(*b, 0), (std::vector<std::uint8_t>{'A', 'B'}));
}

TEST(RenderText, EachRenderingReplacesTheFontsBitmapAndUsesThePalette) {
  auto f = font();
  skin::LogPalette palette;
  palette.entries[65] = {1, 2, 3, 4};
  platform::Bitmap8* first = f->renderText("A", &palette);
  // Checked before the next rendering, since first must not be used once the font has replaced its
  // bitmap.
  EXPECT_EQ(first->palette()[65], palette.entries[65]);
  EXPECT_EQ(first->pixelFormat(), platform::PixelFormat::bits8);
  platform::Bitmap8* second = f->renderText("BB", nullptr);
  EXPECT_EQ(f->rendered.get(), second);
  EXPECT_EQ(second->width(), 2);
  // The palette of the earlier rendering does not carry over when none is given.
  EXPECT_FALSE(second->hasPalette());
}

}  // namespace
