// The windows' highlight rule on its own: one flag per hot item, the hover sound once per new
// highlight, the others back to normal, the lit item for the keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/hot_items.h"

namespace {

int gSounds = 0;
void countSound() { ++gSounds; }

// Three items whose drawing is written down as "0+" (item 0 lit) or "2-" (item 2 normal).
struct Window {
  bool active = false;
  bool flags[3] = {};
  std::vector<std::string> drawn;
  ui::HotItems hot{active, countSound};
  Window() {
    for (int k = 0; k < 3; ++k)
      hot.add(flags[k], [this, k](bool lit) { drawn.push_back(std::to_string(k) + (lit ? "+" : "-")); });
  }
};

TEST(HotItems, OneLitItemOneSoundPerNewHighlight) {
  enum Op { light, lightQuietly, passOver, background, reset };
  struct Step {
    Op op;
    std::size_t item;
    int sounds;                      // hover sounds this step plays
    std::vector<std::string> drawn;  // what it draws, in order
    int lit;                         // the lit item after it
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a first highlight sounds and draws once", {{light, 0, 1, {"0+"}, 0}, {light, 0, 0, {}, 0}}},
      {"the next item takes the light from the last",
       {{light, 0, 1, {"0+"}, 0}, {light, 2, 1, {"2+", "0-"}, 2}, {light, 1, 1, {"1+", "2-"}, 1}}},
      {"the background puts it back, once",
       {{light, 1, 1, {"1+"}, 1},
        {background, 0, 0, {"1-"}, -1},
        {background, 0, 0, {}, -1},
        {light, 1, 1, {"1+"}, 1}}},
      {"the background before any highlight draws nothing", {{background, 0, 0, {}, -1}}},
      {"a command not offered lights without a sound",
       {{lightQuietly, 1, 0, {"1+"}, 1}, {light, 0, 1, {"0+", "1-"}, 0}}},
      {"an item not offered stays dark and the others go out",
       {{light, 0, 1, {"0+"}, 0}, {passOver, 2, 0, {"0-"}, -1}, {light, 2, 1, {"2+"}, 2}}},
      {"a new showing draws every item normal", {{light, 2, 1, {"2+"}, 2}, {reset, 0, 0, {"0-", "1-", "2-"}, -1}}},
      {"an item beyond the last is ignored", {{light, 7, 0, {}, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window w;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      gSounds = 0;
      w.drawn.clear();
      switch (s.op) {
        case light: w.hot.light(s.item); break;
        case lightQuietly: w.hot.light(s.item, false); break;
        case passOver: w.hot.unlightOthers(s.item); break;
        case background: w.hot.unlightAll(); break;
        case reset: w.hot.reset(); break;
      }
      EXPECT_EQ(gSounds, s.sounds);
      EXPECT_EQ(w.drawn, s.drawn);
      EXPECT_EQ(w.hot.lit(), s.lit);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(w.flags[k], k == s.lit) << k;
    }
  }
}

TEST(HotItems, AFlagLeftSetWhileNothingCountsAsLitLightsAgain) {
  // The main window clears its "something lit" flag when a command runs and leaves the
  // command's own flag: the pointer back on it is a new highlight.
  Window w;
  w.hot.light(1);
  w.active = false;
  EXPECT_EQ(w.hot.lit(), -1);
  gSounds = 0;
  w.drawn.clear();
  w.hot.light(1);
  EXPECT_EQ(gSounds, 1);
  EXPECT_EQ(w.drawn, std::vector<std::string>{"1+"});
  EXPECT_EQ(w.hot.lit(), 1);
}

}  // namespace
