/*
 * Checks the loading of 768-byte palettes and the 8-bit bitmaps that are coloured with them. The
 * helpers fill a LogPalette by calling loadPalette on a sprite made from no bytes, which leaves
 * the result in that sprite's status. The palettes then go into the progress bar, the dialog
 * background and applyPalette, and the tests compare the stored indices, the attached palette and
 * the transparency settings. The last tests cover Bitmap8 itself: how it turns into RGBA and how
 * it takes a change of size.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "skin/bitmaps.h"
#include "fixtures.h"

using platform::Bitmap8;
using platform::PaletteEntry;
using skin::DC6;
using skin::LogPalette;
namespace status = skin::dc6status;

namespace {

LogPalette builtin() {
  LogPalette p;
  DC6 holder(nullptr, 0);
  holder.loadPalette(p, skin::kBuiltinPalette.data(), skin::kPaletteFileBytes, skin::kOrderBgr);
  EXPECT_EQ(holder.status, status::kOk);
  return p;
}

// A palette where entry i is (i, 255 - i, i / 2): every index has its own colour.
LogPalette ramp() {
  // The red value alone tells the entries apart, so a mixed-up index shows in any comparison.
  // Entry 7, for example, is (7, 248, 3).
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.push_back(static_cast<std::uint8_t>(255 - i));
    bytes.push_back(static_cast<std::uint8_t>(i / 2));
  }
  LogPalette p;
  DC6 holder(nullptr, 0);
  holder.loadPalette(p, bytes.data(), 768, skin::kOrderRgb);
  return p;
}

TEST(LoadPalette, ReadsBothOrdersAndSetsTheHeaderAndFlags) {
  std::vector<std::uint8_t> bytes(800, 0);
  bytes[0] = 10, bytes[1] = 20, bytes[2] = 30;
  // Entry 255 begins at byte 255 * 3 = 765, so these are the last three bytes that count.
  bytes[765] = 1, bytes[766] = 2, bytes[767] = 3;
  bytes[768] = 99;  // past the 768 bytes: ignored
  struct Case {
    int order;
    PaletteEntry first, last;
  };
  // The first bytes 10, 20, 30 give red 30 in BGR order and red 10 in RGB order. The flags value 4
  // is not in the data; loadPalette adds it.
  const Case cases[] = {{skin::kOrderBgr, {30, 20, 10, 4}, {3, 2, 1, 4}},
                        {skin::kOrderRgb, {10, 20, 30, 4}, {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    LogPalette p;
    // Cleared first so that the values found afterwards must come from loadPalette.
    p.version = 0;
    p.entryCount = 0;
    DC6 holder(nullptr, 0);
    holder.loadPalette(p, bytes.data(), static_cast<std::uint32_t>(bytes.size()), c.order);
    EXPECT_EQ(holder.status, status::kOk);
    EXPECT_EQ(p.version, 0x300);
    EXPECT_EQ(p.entryCount, 256);
    EXPECT_EQ(p.entries[0], c.first) << c.order;
    EXPECT_EQ(p.entries[255], c.last) << c.order;
    EXPECT_EQ(p.entries[100].flags, 4);
  }
}

TEST(LoadPalette, MissingOrShortDataLeavesTheTargetAlone) {
  std::vector<std::uint8_t> bytes(767, 7);
  // Starts from a filled palette, so that a load which wrote some entries before noticing the
  // missing byte would be caught.
  LogPalette before = ramp();
  for (const std::uint8_t* data :
       {static_cast<const std::uint8_t*>(nullptr), static_cast<const std::uint8_t*>(bytes.data())}) {
    LogPalette p = before;
    DC6 holder(nullptr, 0);
    holder.loadPalette(p, data, 767, skin::kOrderRgb);
    EXPECT_EQ(holder.status, status::kNoImage);
    EXPECT_EQ(p, before);
  }
}

TEST(BuiltinPalette, HasItsFixedRows) {
  LogPalette p = builtin();
  struct Row {
    int index;
    PaletteEntry colour;
  };
  const Row rows[] = {{0, {0, 0, 0, 4}},        {1, {36, 0, 0, 4}},       {12, {244, 196, 108, 4}},
                      {31, {196, 196, 196, 4}}, {32, {244, 244, 244, 4}}, {255, {255, 255, 255, 4}}};
  for (const Row& r : rows) EXPECT_EQ(p.entries[r.index], r.colour) << r.index;
}

TEST(ProgressBar, FillsThePercentageWithIndex210) {
  struct Case {
    std::int32_t percent;
    int filled;
  };
  // The bar is 100 pixels wide, one for each percent. Values outside the range are clamped: 250
  // fills all of it and -5 nothing.
  const Case cases[] = {{0, 0}, {37, 37}, {100, 100}, {250, 100}, {-5, 0}};
  LogPalette red = ramp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    auto bar = skin::makeProgressBar(c.percent, red);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->width(), 100);
    ASSERT_EQ(bar->height(), 1);
    auto px = bar->pixels();
    // Counting the two parts separately shows that the filled pixels are one run from the left; a
    // total alone would not.
    EXPECT_EQ(std::count(px.begin(), px.begin() + c.filled, 210), c.filled);
    EXPECT_EQ(std::count(px.begin() + c.filled, px.end(), 0), 100 - c.filled);
    EXPECT_EQ(bar->pixelFormat(), platform::PixelFormat::bits8);
    EXPECT_EQ(bar->transparentMode(), platform::TransparentMode::fixed);
    EXPECT_TRUE(bar->hasPalette());
    EXPECT_EQ(bar->palette()[210], red.entries[210]);
  }
}

TEST(SkinBitmaps, CopyImageWritesEveryPixelRowByRow) {
  Bitmap8 bitmap;
  ASSERT_TRUE(bitmap.setSize(3, 2));
  std::vector<std::uint8_t> image = {1, 2, 3, 4, 5, 6};
  skin::copyImageToBitmap(bitmap, image);
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap.scanLine(0), bitmap.scanLine(0) + 3),
            (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap.scanLine(1), bitmap.scanLine(1) + 3),
            (std::vector<std::uint8_t>{4, 5, 6}));

  // A buffer that is too short never is read past its end; the rest reads as background.
  skin::copyImageToBitmap(bitmap, std::span<const std::uint8_t>(image.data(), 4));
  // The fourth byte lands at the start of row 1. The 5 and 6 of the first copy must be gone, so
  // the rest is cleared and not just skipped.
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap.pixels().begin(), bitmap.pixels().end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0}));
}

TEST(SkinBitmaps, DialogBackgroundIsImageZeroInTheGivenPalette) {
  dc6write::Picture picture = skintest::pattern(300, 270);
  std::vector<std::uint8_t> file = dc6write::writeDc6({picture});
  LogPalette p = builtin();
  auto bitmap = skin::dialogBackground(file.data(), static_cast<std::uint32_t>(file.size()), p);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width(), 300);
  EXPECT_EQ(bitmap->height(), 270);
  // Compares the whole buffer at once, which holds only while the bitmap's rows follow each other
  // without padding.
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap->pixels().begin(), bitmap->pixels().end()), picture.pixels);
  EXPECT_EQ(bitmap->palette()[12], p.entries[12]);
  EXPECT_EQ(bitmap->transparentMode(), platform::TransparentMode::fixed);

  // A damaged sprite gives no background, and nothing is reported.
  file[0] = 5;
  // The only sign of failure is the null pointer, so a caller has to test for it before using the
  // bitmap.
  EXPECT_EQ(skin::dialogBackground(file.data(), static_cast<std::uint32_t>(file.size()), p), nullptr);
  EXPECT_EQ(skin::dialogBackground(nullptr, 0, p), nullptr);
}

TEST(Bitmap8, TransparentPicturesDoNotDrawIndexZero) {
  Bitmap8 bitmap;
  ASSERT_TRUE(bitmap.setSize(2, 1));
  bitmap.scanLine(0)[1] = 7;
  skin::applyPalette(bitmap, ramp());
  // Index 0 is drawn like any other as long as the bitmap is not transparent: entry 0 of the ramp
  // is (0, 255, 0).
  EXPECT_EQ(bitmap.toRgba(), (std::vector<std::uint8_t>{0, 255, 0, 255, 7, 248, 3, 255}));
  bitmap.setTransparent(true);
  // The switch affects only the conversion. Index 0 now gives four zero bytes, colour included,
  // and index 7 is unchanged.
  EXPECT_EQ(bitmap.toRgba(), (std::vector<std::uint8_t>{0, 0, 0, 0, 7, 248, 3, 255}));
}

TEST(Bitmap8, ResizingKeepsSharedPixelsAndRefusesImpossibleSizes) {
  Bitmap8 bitmap;
  ASSERT_TRUE(bitmap.setSize(2, 2));
  bitmap.scanLine(1)[1] = 9;
  ASSERT_TRUE(bitmap.setSize(3, 3));
  // Position (1, 1) keeps its value although the wider rows move it from offset 3 to offset 4 in
  // the buffer.
  EXPECT_EQ(bitmap.scanLine(1)[1], 9);
  EXPECT_EQ(bitmap.scanLine(2)[2], 0);
  EXPECT_FALSE(bitmap.setSize(-1, 4));
  // Both sides are modest, but their product is 2^28 pixels; the limit applies to the area as
  // well.
  EXPECT_FALSE(bitmap.setSize(1 << 14, 1 << 14));
  EXPECT_FALSE(bitmap.setSize(0, 1 << 30));  // empty, but not to be walked row by row
  // The refused calls leave the 3 x 3 bitmap as it was, so row 3 is the first one outside and
  // gives null.
  EXPECT_EQ(bitmap.width(), 3);
  EXPECT_EQ(bitmap.scanLine(3), nullptr);
}

}  // namespace
