// The windows as a player sees them, in the states that matter: every label and line must fit
// the place the window gives it (a picture wider or taller than its control is cut). With
// BREVANTA_UI_SCREENS naming a folder, the frames are also written there as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.h"
#include "platform/forms_png.h"
#include "platform/text.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using ui::Form1;
using ui::Install;

void save(const platform::Frame& frame, const std::string& name) {
  const char* dir = std::getenv("BREVANTA_UI_SCREENS");
  if (!dir || !*dir) return;
  fs::create_directories(dir);
  EXPECT_TRUE(platform::writePng((fs::path(dir) / (name + ".png")).string(), frame)) << name;
}

// No drawn pixel of any picture of the window falls outside its control (the images that
// stretch their picture aside, and `skip`: texts that carry the user's own folder name). A
// blank margin may be cut: the large font's pictures are a row taller than some buttons.
void expectEverythingFits(const platform::WinControl& window, const char* what, const platform::Image* skip = nullptr) {
  for (const platform::Control* c : window.controls()) {
    if (c->windowed()) {
      expectEverythingFits(static_cast<const platform::WinControl&>(*c), what, skip);
      continue;
    }
    const auto* image = dynamic_cast<const platform::Image*>(c);
    if (!image || image == skip || image->stretch() || !image->picture()) continue;
    const platform::Bitmap8& p = *image->picture();
    const platform::Rect dest = image->destRect();
    int cut = 0;
    for (std::int32_t y = 0; y < p.height(); ++y)
      for (std::int32_t x = 0; x < p.width(); ++x) {
        const bool drawn = !image->transparent() || p.scanLine(y)[x] != 0;
        const bool inside = platform::Rect{0, 0, image->width(), image->height()}.contains(dest.left + x, dest.top + y);
        cut += drawn && !inside;
      }
    EXPECT_EQ(cut, 0) << what << ": pixels cut off the picture at " << image->left() << "," << image->top();
  }
}

// Forwards to the dialog and keeps the frame shown at one percentage.
class Snapshot : public install::InstallView {
 public:
  Snapshot(Harness& h, std::int32_t percent) : h_(h), percent_(percent) {}
  void drawProgress(const char* text, std::int32_t percent) override {
    Install->drawProgress(text, percent);
    last_ = percent;
  }
  void processMessages() override {
    Install->processMessages();
    if (last_ == percent_ && frame.width == 0) {
      frame = h_.frame(*Install);
      expectEverythingFits(*Install, "the install dialog during a run");
    }
  }
  void busyChanged(bool busy) override { Install->busyChanged(busy); }
  void showMessage(const char* text) override { Install->showMessage(text); }
  void playClick() override { Install->playClick(); }
  void close(int result) override { Install->close(result); }
  platform::Frame frame;

 private:
  Harness& h_;
  std::int32_t percent_;
  std::int32_t last_ = -1;
};

TEST(Screens, TheMainWindowWithAndWithoutTheExpansion) {
  struct Case {
    const char* name;
    demogame::GameOptions game;
  } cases[] = {{"main-lod", gameOf()}, {"main-classic", gameOf("1.09", false)}};
  for (const Case& c : cases) {
    Harness h(c.game);
    h.start();
    h.run({moveOnto(Form1->ImageInstall)});
    expectEverythingFits(*Form1, c.name);
    save(h.frame(*Form1), c.name);
  }
}

TEST(Screens, TheMainWindowOfARepairWithSubtitles) {
  Harness h;
  h.addSubtitleArchive();
  ASSERT_EQ(h.terminal("install"), 0);
  fs::remove(h.langDll());  // a library the game lost: the repair is offered
  h.f.dir.write("Diablo II/d2lang.dll", demogame::languageData());
  h.start();
  ASSERT_TRUE(state::gSetup->needsRepair);
  h.run({moveOnto(Form1->ImageOpravit)});
  expectEverythingFits(*Form1, "repair");
  EXPECT_FALSE(holdsNothing(Form1->ImageOpravit));
  save(h.frame(*Form1), "main-repair");
}

TEST(Screens, TheInstallDialogInTheMiddleOfARun) {
  Harness h;
  h.addSubtitleArchive();
  h.start();
  Snapshot shot(h, 55);
  Install->choices().setView(&shot);
  h.run({clickOn(Form1->ImageInstall), moveOnto(Install->choiceImage(10)), clickOn(Install->Button)});
  ASSERT_GT(shot.frame.width, 0);
  save(shot.frame, "install-running");
}

TEST(Screens, TheMainWindowAfterAnInstallation) {
  Harness h;
  h.start();
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->Button), moveOnto(Form1->Image1, 0, 100)});
  ASSERT_FALSE(holdsNothing(Form1->ImageZprava));
  expectEverythingFits(*Form1, "the main window after an installation");
  save(h.frame(*Form1), "main-installed");
}

#ifndef _WIN32
TEST(Screens, TheReportOfAGameInAWinePrefix) {
  Harness h;
  h.start();
  state::gSetup->winePrefix = "/srv/games/Games/diablo-ii";
  h.run({clickOn(Form1->ImageInfo), moveOnto(ui::Info3->ImageZrusit)});
  expectEverythingFits(*ui::Info3, "report", &ui::Info3->line(7));
  save(h.frame(*ui::Info3), "report-prefix");
}
#endif

TEST(Screens, TheQuestionAndTheReport) {
  // The longest language name the question can carry.
  Harness h(gameOf("1.11", true, 4));
  ASSERT_EQ(h.terminal("install"), 0);
  h.start();
  h.run({clickOn(Form1->ImageInstall), moveOnto(ui::Form2->Iano), clickOn(ui::Form2->Ine), clickOn(Form1->ImageInfo),
         moveOnto(ui::Info3->ImageZrusit), clickOn(ui::Info3->ImageZrusit), clickOn(Form1->ImageDeinstall),
         moveOnto(ui::Form2->Ine)});
  // The report's folder line carries the test's own temporary folder.
  expectEverythingFits(*ui::Info3, "report", &ui::Info3->line(7));
  save(h.frame(*ui::Info3), "report");
  expectEverythingFits(*ui::Form2, "question");
  save(h.frame(*ui::Form2), "question-uninstall");
}

TEST(Screens, TheForcedLanguageQuestion) {
  Harness h(gameOf("1.11", true, 4));
  h.start();
  h.run({clickOn(Form1->ImageInstall), moveOnto(ui::Form2->Iano)});
  expectEverythingFits(*ui::Form2, "forced language");
  save(h.frame(*ui::Form2), "question-language");
}

}  // namespace
}  // namespace uitest
