// Composition of a form into its frame: the image drawing rules, z-order, the panel's bevels and
// the form's border ring.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "forms/pictures.h"
#include "platform/forms.h"

using namespace platform;
using formstest::colourOf;

namespace {

// Compares every pixel of the frame with `expected` (frame coordinates); reports the first
// difference.
void expectFrame(const Frame& frame, const std::function<Color(std::int32_t, std::int32_t)>& expected) {
  for (std::int32_t y = 0; y < frame.height; ++y)
    for (std::int32_t x = 0; x < frame.width; ++x)
      if (frame.pixel(x, y) != expected(x, y)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << frame.pixel(x, y) << ", expected "
                      << expected(x, y);
        return;
      }
}

std::uint8_t pattern(std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>(x * 16 + y + 1); }

struct ImageCase {
  const char* name;
  std::int32_t pictureWidth;
  std::int32_t pictureHeight;
  bool hasPicture;
  bool stretch;
  bool center;
  bool transparent;
  // Index expected at a pixel of the 20 x 10 control, or nothing (the form shows through).
  std::function<std::optional<std::uint8_t>(std::int32_t, std::int32_t)> expected;
};

class ImageRules : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageRules, DrawsAsTheFormLibraryDoes) {
  const ImageCase& c = GetParam();
  Form form;
  form.setClientSize(40, 30);
  Image image(&form);
  image.setBounds(10, 10, 20, 10);
  image.setStretch(c.stretch);
  image.setCenter(c.center);
  image.setTransparent(c.transparent);
  if (c.hasPicture) {
    Bitmap8 pic = formstest::picture(c.pictureWidth, c.pictureHeight, [](std::int32_t x, std::int32_t y) {
      // Holes of index 0 on the diagonal, for the transparency rule.
      return x == y ? std::uint8_t{0} : pattern(x, y);
    });
    image.setPicture(&pic);
  }
  Frame frame = form.compose();
  ASSERT_EQ(frame.width, 40);
  ASSERT_EQ(frame.height, 30);
  expectFrame(frame, [&](std::int32_t x, std::int32_t y) {
    if (x < 10 || x >= 30 || y < 10 || y >= 20) return clBtnFace;
    std::optional<std::uint8_t> index = c.expected(x - 10, y - 10);
    return index ? colourOf(*index) : clBtnFace;
  });
}

std::optional<std::uint8_t> at(std::int32_t px, std::int32_t py) {
  return px == py ? std::uint8_t{0} : pattern(px, py);
}
std::optional<std::uint8_t> holeless(std::int32_t px, std::int32_t py) {
  if (px == py) return std::nullopt;
  return pattern(px, py);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ImageRules,
    testing::Values(ImageCase{"NoPictureDrawsNothing", 0, 0, false, true, true, false,
                              [](std::int32_t, std::int32_t) { return std::optional<std::uint8_t>{}; }},
                    ImageCase{"PlainAtTopLeft", 5, 4, true, false, false, false,
                              [](std::int32_t x, std::int32_t y) { return x < 5 && y < 4 ? at(x, y) : std::nullopt; }},
                    ImageCase{"PlainCutAtTheControl", 25, 12, true, false, false, false,
                              [](std::int32_t x, std::int32_t y) { return at(x, y); }},
                    ImageCase{"StretchScalesToTheControl", 5, 5, true, true, false, false,
                              [](std::int32_t x, std::int32_t y) { return at(x * 5 / 20, y * 5 / 10); }},
                    ImageCase{"StretchShrinks", 40, 30, true, true, false, false,
                              [](std::int32_t x, std::int32_t y) { return at(x * 40 / 20, y * 30 / 10); }},
                    ImageCase{"CenterSmallerPicture", 6, 4, true, false, true, false,
                              [](std::int32_t x, std::int32_t y) {
                                return x >= 7 && x < 13 && y >= 3 && y < 7 ? at(x - 7, y - 3) : std::nullopt;
                              }},
                    ImageCase{"CenterWiderPictureIsCutAtBothEdges", 31, 15, true, false, true, false,
                              // (20 - 31) / 2 and (10 - 15) / 2 round towards zero: -5 and -2.
                              [](std::int32_t x, std::int32_t y) { return at(x + 5, y + 2); }},
                    ImageCase{"StretchWinsOverCenter", 5, 5, true, true, true, false,
                              [](std::int32_t x, std::int32_t y) { return at(x * 5 / 20, y * 5 / 10); }},
                    ImageCase{
                        "TransparentSkipsIndexZero", 8, 8, true, false, false, true,
                        [](std::int32_t x, std::int32_t y) { return x < 8 && y < 8 ? holeless(x, y) : std::nullopt; }},
                    ImageCase{"TransparentStretched", 5, 5, true, true, false, true,
                              [](std::int32_t x, std::int32_t y) { return holeless(x * 5 / 20, y * 5 / 10); }}),
    [](const testing::TestParamInfo<ImageCase>& p) { return std::string(p.param.name); });

TEST(Compose, LaterControlsLieAboveEarlierOnesAndPanelsAboveImages) {
  Form form;
  form.setClientSize(30, 10);
  Panel panel(&form);  // made first, still above the images
  panel.setBounds(20, 0, 10, 10);
  panel.setBevelOuter(BevelCut::bvNone);
  panel.setColor(0x123456);
  Image low(&form);
  low.setBounds(0, 0, 30, 10);
  low.setStretch(true);
  Bitmap8 lowPicture = formstest::solid(1, 1, 10);
  low.setPicture(&lowPicture);
  Image high(&form);
  high.setBounds(5, 0, 10, 10);
  Bitmap8 highPicture = formstest::solid(10, 10, 20);
  high.setPicture(&highPicture);
  Image hidden(&form);
  hidden.setBounds(0, 0, 30, 10);
  Bitmap8 hiddenPicture = formstest::solid(30, 10, 30);
  hidden.setPicture(&hiddenPicture);
  hidden.setVisible(false);

  expectFrame(form.compose(), [](std::int32_t x, std::int32_t) {
    if (x >= 20) return Color{0x123456};
    if (x >= 5 && x < 15) return colourOf(20);
    return colourOf(10);
  });
}

TEST(Compose, PanelBevelsAndChildrenClippedToThePanel) {
  Form form;
  form.setClientSize(12, 10);
  Panel panel(&form);
  panel.setBounds(1, 1, 8, 6);
  panel.setBevelInner(BevelCut::bvLowered);  // outer stays raised
  Image child(&panel);
  child.setBounds(3, 3, 10, 10);  // reaches past the panel's right and bottom edges
  Bitmap8 pic = formstest::solid(10, 10, 99);
  child.setPicture(&pic);

  const Color H = clBtnHighlight, S = clBtnShadow, F = clBtnFace, P = colourOf(99);
  // Rows of the panel: the raised ring (highlight top-left, shadow bottom-right), then the
  // lowered ring inside it, then the face; the child covers the panel from (3, 3) on.
  const Color rows[6][8] = {
      {H, H, H, H, H, H, H, S}, {H, S, S, S, S, S, H, S}, {H, S, F, F, F, F, H, S},
      {H, S, F, P, P, P, P, P}, {H, H, H, P, P, P, P, P}, {S, S, S, P, P, P, P, P},
  };
  expectFrame(form.compose(), [&](std::int32_t x, std::int32_t y) {
    if (x >= 1 && x < 9 && y >= 1 && y < 7) return rows[y - 1][x - 1];
    return F;
  });
}

TEST(Compose, ClientAlignmentInsideBevelsMatchesTheInstallerLayout) {
  // The main window: a client-aligned panel over 602 x 441 and a client-aligned image in it
  // land the image at 1,1 600 x 439. The installation dialog's progress panel (outer raised,
  // inner lowered) gives its pictures 2,2 300 x 20.
  Form main;
  main.setClientSize(602, 441);
  Panel panel1(&main);
  panel1.setAlign(Align::alClient);
  Image image1(&panel1);
  image1.setAlign(Align::alClient);
  EXPECT_EQ(panel1.boundsRect(), (Rect{0, 0, 602, 441}));
  EXPECT_EQ(image1.boundsRect(), (Rect{1, 1, 601, 440}));

  Form dialog;
  dialog.setClientSize(373, 373);
  Panel progressPanel(&dialog);
  progressPanel.setBounds(36, 249, 304, 24);
  progressPanel.setBevelInner(BevelCut::bvLowered);
  Image progress(&progressPanel);
  progress.setAlign(Align::alClient);
  EXPECT_EQ(progress.boundsRect(), (Rect{2, 2, 302, 22}));
  // Resizing the parent moves the aligned child with it.
  progressPanel.setBounds(36, 249, 104, 24);
  EXPECT_EQ(progress.boundsRect(), (Rect{2, 2, 102, 22}));
}

TEST(Compose, AutoSizeTakesThePictureSizeUnlessClientAligned) {
  Form form;
  form.setClientSize(50, 50);
  Image image(&form);
  image.setBounds(4, 6, 10, 10);
  image.setAutoSize(true);
  Bitmap8 pic = formstest::solid(17, 9, 5);
  image.setPicture(&pic);
  EXPECT_EQ(image.boundsRect(), (Rect{4, 6, 21, 15}));
  image.setPicture(nullptr);  // an empty picture leaves the size
  EXPECT_EQ(image.boundsRect(), (Rect{4, 6, 21, 15}));

  Image aligned(&form);
  aligned.setAlign(Align::alClient);
  aligned.setAutoSize(true);
  aligned.setPicture(&pic);
  EXPECT_EQ(aligned.boundsRect(), (Rect{0, 0, 50, 50}));
}

TEST(Compose, BorderWidthRingAroundTheClientArea) {
  Form form;
  form.setClientSize(4, 3);
  form.setBorderWidth(1);
  Image image(&form);
  image.setBounds(0, 0, 4, 3);
  Bitmap8 pic = formstest::solid(4, 3, 7);
  image.setPicture(&pic);
  Frame frame = form.compose();
  ASSERT_EQ(frame.width, 6);
  ASSERT_EQ(frame.height, 5);
  expectFrame(frame, [](std::int32_t x, std::int32_t y) {
    return x >= 1 && x < 5 && y >= 1 && y < 4 ? colourOf(7) : clBtnFace;
  });
}

TEST(Compose, ImageKeepsItsOwnCopyOfThePicture) {
  Form form;
  form.setClientSize(2, 1);
  Image image(&form);
  image.setBounds(0, 0, 2, 1);
  Bitmap8 pic = formstest::solid(2, 1, 3);
  image.setPicture(&pic);
  pic.scanLine(0)[0] = 4;  // the caller's bitmap changes or goes away; the control's does not
  EXPECT_EQ(form.compose().pixel(0, 0), colourOf(3));
  ASSERT_NE(image.picture(), nullptr);
  EXPECT_EQ(image.picture()->scanLine(0)[0], 3);

  // Without a palette an index shows as the grey of its level.
  Bitmap8 grey;
  grey.setSize(2, 1);
  grey.scanLine(0)[0] = 0x30;
  image.setPicture(std::move(grey));
  EXPECT_EQ(form.compose().pixel(0, 0), Color{0x303030});
}

}  // namespace

TEST(Compose, AScaledFrameRepeatsEachPixelAsASquare) {
  Frame frame;
  frame.reset(3, 2, 0x000000);
  for (std::int32_t y = 0; y < 2; ++y)
    for (std::int32_t x = 0; x < 3; ++x) {
      std::uint8_t* p = &frame.rgba[static_cast<std::size_t>(y * 3 + x) * 4];
      p[0] = static_cast<std::uint8_t>(10 * x);
      p[1] = static_cast<std::uint8_t>(100 + y);
      p[2] = 7;
    }
  for (std::int32_t factor : {1, 2, 3}) {
    SCOPED_TRACE(factor);
    const Frame big = frame.scaled(factor);
    ASSERT_EQ(big.width, 3 * factor);
    ASSERT_EQ(big.height, 2 * factor);
    ASSERT_EQ(big.rgba.size(), static_cast<std::size_t>(big.width * big.height * 4));
    for (std::int32_t y = 0; y < big.height; ++y)
      for (std::int32_t x = 0; x < big.width; ++x)
        ASSERT_EQ(big.pixel(x, y), frame.pixel(x / factor, y / factor)) << x << "," << y;
  }
  EXPECT_EQ(frame.scaled(0), frame);  // below 1 counts as 1
  // Into a frame that held something larger: nothing of it stays.
  Frame reused = frame.scaled(3);
  frame.scaleInto(reused, 2);
  EXPECT_EQ(reused, frame.scaled(2));
}
