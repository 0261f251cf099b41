// The yes/no question: its popup, its lines, the two buttons' highlights and sounds, and its
// answers.
#include <gtest/gtest.h>

#include "harness.h"
#include "platform/text.h"

using platform::operator""_cz;

namespace uitest {
namespace {

using state::gSetup;
using ui::Form2;

// Compares the button's picture with its label rendered afresh in `font42`, so the right word in
// the wrong palette fails as well.
bool buttonShows(const platform::Image& button, const char* label, bool lit) {
  return holds(button, rendered(gSetup->font42.get(), label, lit ? state::kPaletteLabelHot : state::kPaletteLabel));
}

TEST(Question, IsABorderlessPopupThatAnswersWithItsButtons) {
  Harness h;
  h.start();
  // The step is queued before `ask`, which returns only once the question is answered or the
  // session ends, so the script has to be in place by then.
  platform::headless::addSteps({clickOn(Form2->Iano)});
  EXPECT_TRUE(Form2->ask({"", "Opravdu chceš"_cz.c_str(), "odinstalovat češtinu ??"_cz.c_str(), "", ""}));
  const auto* w = platform::headless::window(*Form2);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->traits.borderStyle, platform::BorderStyle::bsNone);
  EXPECT_EQ(w->traits.caption, "Dialog");
  EXPECT_EQ(w->traits.width, 264);
  EXPECT_EQ(w->traits.height, 176);
  EXPECT_TRUE(frameShows(h.frame(*Form2), Form2->Itext1));
  EXPECT_TRUE(frameShows(h.frame(*Form2), Form2->Itext2));
  // The count runs on within one harness: 1 after "Ano" here, 2 after "Ne" below.
  EXPECT_EQ(h.clickSounds(), 1);

  platform::headless::addSteps({clickOn(Form2->Ine)});
  EXPECT_FALSE(Form2->ask({"", "Opravdu chceš"_cz.c_str(), "odinstalovat češtinu ??"_cz.c_str(), "", ""}));
  EXPECT_EQ(Form2->modalResult(), platform::mrCancel);
  EXPECT_EQ(h.clickSounds(), 2);
}

// Each path is replayed on a new harness, so sounds and presents count from the start of that
// case. For {2, 0, 2} "Ne" lights with a sound, the background puts it out silently, and "Ne"
// lights with a second sound: 2 in all. For {1, 1} the second move finds "Ano" already lit and
// adds none.
TEST(Question, ButtonsLightUnderThePointerOneAtATime) {
  struct Case {
    const char* what;
    std::vector<int> path;  // 1 "Ano", 2 "Ne", 0 the background
    bool yesLit, noLit;
    int sounds;
    bool drawsAfterOpening;
  } cases[] = {
      {"Ano straight onto Ne", {1, 2}, false, true, 2, true},
      {"Ano twice", {1, 1}, true, false, 1, true},
      {"Ne, then the background", {2, 0}, false, false, 1, true},
      {"the background before any highlight", {0, 0}, false, false, 0, false},
      {"Ne, background, Ne", {2, 0, 2}, false, true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.start();
    std::vector<Step> script;
    for (int p : c.path)
      script.push_back(p == 1   ? moveOnto(Form2->Iano)
                       : p == 2 ? moveOnto(Form2->Ine)
                                : Step::moveTo(130, 4).on(*Form2));
    platform::headless::addSteps(script);
    // The script holds moves but no click, so the question ends without an answer and its result
    // is ignored. The highlights stay as the last move left them, which the checks below rely on.
    Form2->ask({"", "Opravdu chceš"_cz.c_str(), "odinstalovat češtinu ??"_cz.c_str(), "", ""});
    EXPECT_EQ(h.hoverSounds(), c.sounds);
    EXPECT_TRUE(buttonShows(Form2->Iano, "Ano", c.yesLit));
    EXPECT_TRUE(buttonShows(Form2->Ine, "Ne", c.noLit));
    // The flags are checked apart from the pictures, since either could change without the other.
    EXPECT_EQ(Form2->yesHover, c.yesLit);
    EXPECT_EQ(Form2->noHover, c.noLit);
    EXPECT_TRUE(frameShows(h.frame(*Form2), Form2->Iano));
    EXPECT_TRUE(frameShows(h.frame(*Form2), Form2->Ine));
    // Opening presents one frame; only a highlight draws another.
    EXPECT_EQ(h.presents(*Form2) > 1, c.drawsAfterOpening);
  }
}

TEST(Question, ASecondShowingStartsWithBothButtonsNormal) {
  Harness h;
  h.start();
  // The move comes first so that "Ne" is lit when the click closes the question.
  platform::headless::addSteps({moveOnto(Form2->Ine), clickOn(Form2->Ine)});
  EXPECT_FALSE(Form2->ask({"1", "2", "3", "4", "5"}));
  // The highlight outlives the closing, so the second showing really has something to reset.
  EXPECT_TRUE(buttonShows(Form2->Ine, "Ne", true));
  Form2->ask({"", "", "x", "", ""});  // no input: the session ends it
  EXPECT_TRUE(buttonShows(Form2->Ine, "Ne", false));
  EXPECT_TRUE(buttonShows(Form2->Iano, "Ano", false));
  EXPECT_FALSE(Form2->hoverActive || Form2->yesHover || Form2->noHover);
  // The first showing put "1" on this line; the empty string must clear that picture, not leave it
  // standing.
  EXPECT_TRUE(holdsNothing(Form2->Itext0));
  EXPECT_TRUE(holds(Form2->Itext2, rendered(gSetup->font16.get(), "x", state::kPaletteText)));
}

}  // namespace
}  // namespace uitest
