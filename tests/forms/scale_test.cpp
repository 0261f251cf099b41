// How large the windows are drawn on a desktop, and the way back from a pointer position on the
// enlarged window to the frame pixel under it.
#include <gtest/gtest.h>

#include "platform/display_scale.h"

using platform::unscale;
using platform::windowScale;

namespace {

TEST(WindowScale, FollowsTheDesktopUnlessForced) {
  struct Case {
    const char* forced;
    float dpi;
    int width;
    int expected;
  } cases[] = {
      {nullptr, 96, 1920, 1},     {nullptr, 0, 2560, 1},   // unknown density, 2560 is not wider
      {nullptr, 0, 2561, 2},      {nullptr, 96, 3840, 2},  // a 4K desktop whatever it reports
      {nullptr, 191.9f, 1920, 1}, {nullptr, 192, 1920, 2}, {nullptr, 288, 3840, 2},
      {nullptr, 288.5f, 1920, 3},  // 3 only above 288
      {"1", 192, 3840, 1},        {"3", 96, 1024, 3},      {"2", 400, 5120, 2},
      {"", 192, 3840, 2},         {"4", 96, 1920, 1},      {"2x", 96, 1920, 1},
      {"0", 300, 3840, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windowScale(c.forced, c.dpi, c.width), c.expected)
        << (c.forced ? c.forced : "(unset)") << " " << c.dpi << " dpi " << c.width;
}

TEST(WindowScale, APointerPositionFallsOnThePixelItCovers) {
  EXPECT_EQ(unscale(0, 2), 0);
  EXPECT_EQ(unscale(1, 2), 0);
  EXPECT_EQ(unscale(2, 2), 1);
  EXPECT_EQ(unscale(1203, 2), 601);  // the main window's last column at 2x
  EXPECT_EQ(unscale(5, 3), 1);
  EXPECT_EQ(unscale(-1, 2), -1);  // left of the window while the button is held
  EXPECT_EQ(unscale(-2, 2), -1);
  EXPECT_EQ(unscale(-3, 2), -2);
  EXPECT_EQ(unscale(7, 1), 7);
}

}  // namespace
