/*
 * Builds DC6 sprite files in memory, decodes them and compares status, image sizes and pixels with
 * what went in. Whole pictures go through writeDc6, which splits them into frames as needed; other
 * tests pass chosen frames to buildFile, or hand-written row codes to frame4x2, to reach tiling
 * rules and damaged data. Decoding doesn't throw for bad input here: the outcome is in the
 * sprite's status, and some failures still leave usable images behind.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

using dc6write::Frame;
using dc6write::Picture;
using skin::DC6;
namespace status = skin::dc6status;

namespace {

// Pictures written into one file come back as the same images, whatever tiling they needed.
struct RoundTrip {
  // Becomes part of the gtest test name, so it must be unique within the list and made of letters
  // and digits.
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

class DC6RoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(DC6RoundTrip, PicturesComeBackAsImages) {
  std::vector<Picture> pictures;
  std::uint32_t seed = 0;
  // A new seed for each picture gives them different patterns, so two pictures that came back
  // swapped would show even if their sizes were equal.
  for (auto [w, h] : GetParam().sizes) pictures.push_back(skintest::pattern(w, h, seed++));
  auto sprite = skintest::decode(dc6write::writeDc6(pictures));
  ASSERT_EQ(sprite->status, status::kOk);
  // Has to be an assertion: the loop below indexes the pictures by the sprite's own image count.
  ASSERT_EQ(sprite->imageCount, pictures.size());
  for (std::uint32_t k = 0; k < sprite->imageCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(sprite->widths[k], pictures[k].width);
    EXPECT_EQ(sprite->heights[k], pictures[k].height);
    EXPECT_EQ(skintest::imageBytes(*sprite, k), pictures[k].pixels);
  }
}

std::vector<RoundTrip> roundTrips() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> glyphs;
  // Widths run from 1 to 13 and heights from 4 to 20. As 13 and 17 share no factor, the first 221
  // glyphs all differ in size, and a glyph decoded under the wrong index is noticed.
  for (std::uint32_t k = 0; k < 256; ++k) glyphs.push_back({1 + k % 13, 4 + k % 17});
  return {
      {"frame32x16", {{32, 16}}},
      {"tiled800x600", {{800, 600}}},
      {"twoTiledPictures", {{800, 600}, {300, 520}}},
      {"exactTileMultiples", {{512, 512}, {256, 256}}},
      {"picture256x100BesideAnother", {{256, 100}, {20, 20}}},
      {"tallNarrowAndEmpty", {{8, 256}, {0, 0}, {3, 300}}},
      {"font256Glyphs", glyphs},
  };
}

// The generator labels each instance with its case name, so a failure reads
// DC6RoundTrip.PicturesComeBackAsImages/tiled800x600 and not a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, DC6RoundTrip, testing::ValuesIn(roundTrips()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DC6, TwelveTilesOf800x600AreJoinedAtTheirOffsets) {
  // Each tile a colour of its own: tile (c, r) must land at (256c, 256r).
  std::vector<Frame> frames;
  // The tile sizes add up to the picture: 3 x 256 + 32 = 800 across and 2 x 256 + 88 = 600 down.
  const std::uint32_t widths[] = {256, 256, 256, 32}, heights[] = {256, 256, 88};
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 4; ++c)
      frames.push_back(
          dc6write::encodeFrame(skintest::filled(widths[c], heights[r], static_cast<std::uint8_t>(1 + c + 4 * r))));
  // Ties the hand-made list to the writer: it must cut an 800 x 600 picture into the same twelve
  // frames.
  EXPECT_EQ(frames.size(), dc6write::tileFrames(skintest::filled(800, 600, 1)).size());

  auto sprite = skintest::decode(dc6write::buildFile(frames));
  ASSERT_EQ(sprite->status, status::kOk);
  ASSERT_EQ(sprite->imageCount, 1u);
  ASSERT_EQ(sprite->widths[0], 800u);
  ASSERT_EQ(sprite->heights[0], 600u);
  const std::uint8_t* px = sprite->pixels[0].get();
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) {
      // Colours run from 1 to 12. Zero is avoided because pixels that no frame wrote hold it, and
      // a missing tile would then look right.
      std::uint8_t want = static_cast<std::uint8_t>(1 + c + 4 * r);
      std::uint32_t x0 = 256 * c, y0 = 256 * r;
      // Two opposite corners are enough to show a shifted or misplaced tile. The last one, c = 3
      // and r = 2, spans (768, 512) to (799, 599) and has colour 12.
      std::uint32_t x1 = x0 + widths[c] - 1, y1 = y0 + heights[r] - 1;
      EXPECT_EQ(px[y0 * 800 + x0], want) << c << "," << r;
      EXPECT_EQ(px[y1 * 800 + x1], want) << c << "," << r;
    }
}

TEST(DC6, FramesThatCompleteNoImageBecomeImagesOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
  };
  const Case cases[] = {
      {"all 256 x 256", {{256, 256}, {256, 256}, {256, 256}}},
      {"one 256 x 100", {{256, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Frame> frames;
    std::vector<Picture> pictures;
    for (auto [w, h] : c.frames) {
      // The seed is the number of frames so far, read before this picture's frame is added, so the
      // equal-sized pictures get patterns 0, 1 and 2 and their order can be checked.
      pictures.push_back(skintest::pattern(w, h, static_cast<std::uint32_t>(frames.size())));
      frames.push_back(dc6write::encodeFrame(pictures.back()));
    }
    auto sprite = skintest::decode(dc6write::buildFile(frames));
    ASSERT_EQ(sprite->status, status::kOk);
    ASSERT_EQ(sprite->imageCount, frames.size());
    for (std::uint32_t k = 0; k < sprite->imageCount; ++k) {
      EXPECT_EQ(sprite->widths[k], pictures[k].width);
      EXPECT_EQ(sprite->heights[k], pictures[k].height);
      EXPECT_EQ(skintest::imageBytes(*sprite, k), pictures[k].pixels);
    }
  }
}

TEST(DC6, FilesThatAreNoSpriteAreRefusedWithEmptyTables) {
  Frame frame = dc6write::encodeFrame(skintest::pattern(8, 8));
  std::vector<std::uint8_t> good = dc6write::buildFile({frame});
  std::vector<std::uint8_t> tableOutside = good;
  tableOutside[20] = 200;  // frame count far past the file
  std::vector<std::uint8_t> headerOutside = good;
  headerOutside[24] = 0xF0;  // first frame's header offset past the file
  // Forty bytes include the frame's offset at byte 24 but stop inside the header it leads to.
  std::vector<std::uint8_t> headerCut(good.begin(), good.begin() + 40);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Passes a null pointer with a length of 100, so that the refusal must come from the pointer
    // and not from an empty size.
    bool nullData;
    std::int32_t want;
  };
  const Case cases[] = {
      {"version 5", dc6write::buildFile({frame}, 5), false, status::kNotDc6},
      {"terminator 0", dc6write::buildFile({frame}, 6, 0), false, status::kNotDc6},
      {"shorter than the header", {6, 0, 0, 0, 1, 0}, false, status::kNotDc6},
      {"frame table outside the file", tableOutside, false, status::kNotDc6},
      {"frame header outside the file", headerOutside, false, status::kNotDc6},
      {"frame header cut short", headerCut, false, status::kNotDc6},
      {"null data", good, true, status::kNoData},
      {"no bytes", {}, false, status::kNoData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DC6 sprite(c.nullData ? nullptr : c.bytes.data(), c.nullData ? 100u : static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_EQ(sprite.status, c.want);
    // A count of zero together with empty tables means that code looping over the images of a
    // refused file touches nothing.
    EXPECT_EQ(sprite.imageCount, 0u);
    EXPECT_TRUE(sprite.widths.empty() && sprite.heights.empty() && sprite.pixels.empty());
    EXPECT_TRUE(sprite.advances.empty() && sprite.extraMetrics.empty());
  }
}

TEST(DC6, TerminatorCDIsAccepted) {
  auto sprite = skintest::decode(dc6write::buildFile({dc6write::encodeFrame(skintest::pattern(5, 3))}, 6, 0xCDCDCDCD));
  EXPECT_EQ(sprite->status, status::kOk);
  EXPECT_EQ(sprite->imageCount, 1u);
}

// A 4 x 2 frame from hand-written codes; rows are given bottom row first.
std::unique_ptr<DC6> frame4x2(std::vector<std::uint8_t> codes) {
  // In the codes, 0x80 ends a row, a higher byte skips as many pixels as its low seven bits say,
  // and a lower byte is followed by that many literal pixels. So 0x82 skips two, and 0x02, 9, 8
  // writes 9 and 8.
  return skintest::decode(dc6write::buildFile({Frame{4, 2, std::move(codes)}}));
}

TEST(DC6, SkipCodesLeaveZeroInAFreshImage) {
  auto sprite = frame4x2({0x82, 0x02, 9, 8, 0x80, 0x81, 0x01, 7, 0x80});
  EXPECT_EQ(sprite->status, status::kOk);
  // The bottom row comes first in the codes: skip two, then 9 and 8. The top row skips one and
  // writes 7. The image itself is stored top row first, hence 0 7 0 0 before 0 0 9 8.
  EXPECT_EQ(skintest::imageBytes(*sprite, 0), (std::vector<std::uint8_t>{0, 7, 0, 0, 0, 0, 9, 8}));
}

TEST(DC6, CodesPastTheImageSetOverrunAndKeepWhatWasWritten) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint8_t> want;
  };
  // In the skip case, the bottom row starts at pixel 4, and skips of 3 and 6 lead to 13 in an
  // image of 8 pixels. That sets the status, yet the next row starts afresh and still writes its
  // 6. In the last case a literal claims five pixels with two bytes left, and those two are kept.
  const Case cases[] = {
      // The bottom row's run is six long: four pixels fit, the two that do not are dropped and
      // not read as codes (0x80 among them would have ended a row). The row above decodes.
      {"literal past the end", {0x06, 1, 2, 3, 4, 0x80, 0x02, 0x80, 0x02, 5, 5, 0x80}, {5, 5, 0, 0, 1, 2, 3, 4}},
      {"skip past the end", {0x83, 0x86, 0x80, 0x01, 6, 0x80}, {6, 0, 0, 0, 0, 0, 0, 0}},
      {"codes end before the rows", {0x02, 3, 3, 0x80, 0x01}, {0, 0, 0, 0, 3, 3, 0, 0}},
      {"literal longer than the data", {0x80, 0x05, 4, 4}, {4, 4, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sprite = frame4x2(c.codes);
    EXPECT_EQ(sprite->status, status::kOverrun);
    EXPECT_EQ(skintest::imageBytes(*sprite, 0), c.want);
  }
}

TEST(DC6, RunsWrapIntoTheNextRowInsideTheImage) {
  // Positions are not clipped to the row: a run over the right edge goes on below.
  auto sprite = frame4x2({0x80, 0x83, 0x03, 1, 2, 3, 0x80});
  EXPECT_EQ(sprite->status, status::kOk);
  // The first code leaves the bottom row blank. The top row then skips three and writes three
  // pixels at positions 3, 4 and 5: the 1 ends the top row, while 2 and 3 open the bottom one.
  EXPECT_EQ(skintest::imageBytes(*sprite, 0), (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 0, 0}));
}

// Here the 32 x 16 frame does complete an image, so the 256 x 256 one left over after it is
// dropped without an error. When no frame in the file completes an image, each becomes its own
// instead.
TEST(DC6, FramesAfterTheLastImageWriteNothing) {
  std::vector<Frame> frames = {dc6write::encodeFrame(skintest::filled(32, 16, 3)),
                               dc6write::encodeFrame(skintest::filled(256, 256, 9))};
  auto sprite = skintest::decode(dc6write::buildFile(frames));
  EXPECT_EQ(sprite->status, status::kOk);
  ASSERT_EQ(sprite->imageCount, 1u);
  EXPECT_EQ(skintest::imageBytes(*sprite, 0), skintest::filled(32, 16, 3).pixels);
}

TEST(DC6, ImagesLargerThanTheFileCanDescribeAreNotAllocated) {
  // A few bytes claim pictures of 4 GB and of 10^10 pixels; neither is believed.
  std::vector<Frame> frames = {Frame{0xFFFFFFF0u, 0xFFFFFFF0u, {0x80}}, Frame{100000, 100000, {0x80}},
                               dc6write::encodeFrame(skintest::filled(6, 2, 5))};
  auto sprite = skintest::decode(dc6write::buildFile(frames));
  // The size check needs 64-bit products: 0xFFFFFFF0 squared wraps to just 256 in 32 bits and
  // would pass for a small picture.
  EXPECT_EQ(sprite->status, status::kNoImage);
  ASSERT_EQ(sprite->imageCount, 3u);
  // An image that was refused keeps its place and its claimed size and has null pixels, so the
  // indexes of later images don't shift. Whoever reads the pixels has to check the pointer, not
  // the size.
  EXPECT_EQ(sprite->widths[1], 100000u);
  EXPECT_EQ(sprite->pixels[0], nullptr);
  EXPECT_EQ(sprite->pixels[1], nullptr);
  // One refused image doesn't stop the decoding of those behind it, although the status still
  // reports the failure.
  EXPECT_EQ(skintest::imageBytes(*sprite, 2), skintest::filled(6, 2, 5).pixels);
}

TEST(DC6, BlankPicturesStayWithinWhatTheFileDescribes) {
  // Blank rows are the cheapest a file can hold: one end code each.
  std::vector<Picture> blank = {skintest::filled(255, 255, 0), skintest::filled(512, 512, 0),
                                skintest::filled(256, 1, 0)};
  // The counterpart to the size limit above: 255 end codes stand for 65,025 pixels, so a limit
  // that expected roughly a byte per pixel would refuse genuine blank pictures.
  auto sprite = skintest::decode(dc6write::writeDc6(blank));
  EXPECT_EQ(sprite->status, status::kOk);
  ASSERT_EQ(sprite->imageCount, 3u);
  for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(skintest::imageBytes(*sprite, k), blank[k].pixels);
}

TEST(DC6, DecodeFrameIntoAMissingImageReportsNoImage) {
  auto sprite = frame4x2({0x80, 0x80});
  ASSERT_EQ(sprite->status, status::kOk);
  const std::uint8_t codes[] = {0x01, 1, 0x80};
  // The second argument is the image index, and 5 doesn't exist in a sprite with one image. The
  // call must record that in the status, replacing the earlier kOk, without writing pixels.
  sprite->decodeFrame(codes, 5, 0, 0, 1);
  EXPECT_EQ(sprite->status, status::kNoImage);
}

TEST(DC6, AFrameTallerThanItsImageKeepsItsBottomRows) {
  // A 2-row frame placed at the image's last row: only its bottom row is decoded, onto the
  // image's bottom row.
  auto sprite = frame4x2({0x80, 0x80});
  const std::uint8_t codes[] = {0x01, 4, 0x80, 0x01, 9, 0x80};
  // Image 0, x = 1, y = 1, two rows. The 4 lands at 1 x 4 + 1 = index 5. The row holding 9 would
  // lie above the frame's top edge at y = 1, so it is left out, and that doesn't count as an
  // overrun.
  sprite->decodeFrame(codes, 0, 1, 1, 2);
  EXPECT_EQ(sprite->status, status::kOk);
  EXPECT_EQ(skintest::imageBytes(*sprite, 0), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 4, 0, 0}));
}

}  // namespace
