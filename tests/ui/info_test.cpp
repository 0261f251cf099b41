// The report dialog: its lines, its close button, and the info command that fills it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "platform/text.h"

using platform::operator""_cz;

namespace uitest {
namespace {

using state::gSetup;
using ui::Info3;

std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool closeShows(bool lit) {
  return holds(Info3->ImageZrusit, rendered(gSetup->font42.get(), "Zrušit"_cz.c_str(),
                                            lit ? state::kPaletteLabelHot : state::kPaletteLabel));
}

TEST(Report, ShowsTheLinesItHoldsAndNothingElse) {
  Harness h;
  h.start();
  Info3->clearReportLines();
  Info3->reportLines[0] = "first";
  Info3->reportLines[1] = "second";
  Info3->reportLines[2] = "third";
  platform::headless::addSteps({clickOn(Info3->ImageZrusit)});
  EXPECT_EQ(Info3->showModal(), platform::mrCancel);
  const char* texts[] = {"first", "second", "third"};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(holds(Info3->line(k), rendered(gSetup->font16.get(), texts[k - 1], state::kPaletteText))) << k;
    EXPECT_TRUE(frameShows(h.frame(*Info3), Info3->line(k))) << k;
  }
  for (int k = 4; k <= 15; ++k) EXPECT_TRUE(holdsNothing(Info3->line(k))) << k;
  const auto* w = platform::headless::window(*Info3);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->traits.caption, "Instaler Info");
  EXPECT_EQ(w->traits.borderStyle, platform::BorderStyle::bsSingle);
  EXPECT_EQ(w->traits.borderIcons, 0u);
  EXPECT_EQ(w->traits.width, 375);
  EXPECT_EQ(h.clickSounds(), 1);
}

TEST(Report, TheCloseButtonLightsOncePerVisit) {
  struct Case {
    const char* what;
    std::vector<bool> path;  // true: the close button, false: the background
    bool lit;
    int sounds;
  } cases[] = {
      {"onto the button twice", {true, true}, true, 1},
      {"on, off", {true, false}, false, 1},
      {"on, off, on", {true, false, true}, true, 2},
      {"the background only", {false}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.start();
    std::vector<Step> script;
    for (bool onButton : c.path)
      script.push_back(onButton ? moveOnto(Info3->ImageZrusit) : Step::moveTo(10, 360).on(*Info3));
    platform::headless::addSteps(script);
    Info3->showModal();
    EXPECT_EQ(h.hoverSounds(), c.sounds);
    EXPECT_TRUE(closeShows(c.lit));
    EXPECT_TRUE(frameShows(h.frame(*Info3), Info3->ImageZrusit));
  }
}

TEST(Report, TheInfoCommandFillsTheFifteenLines) {
  Harness h;
  ASSERT_EQ(h.terminal("install"), 0);
  h.start();
  h.run({moveOnto(ui::Form1->ImageInfo), clickOn(ui::Form1->ImageInfo), moveOnto(Info3->ImageZrusit),
         clickOn(Info3->ImageZrusit)});
  EXPECT_EQ(Info3->reportLines[0].str(), "Verze Instaleru: 2.1.0 FINAL (build5)");
  EXPECT_EQ(Info3->reportLines[3].str(), "Instalováno: Diablo II v1.11LoD MOD"_cz.str());
  EXPECT_EQ(Info3->reportLines[4].str().substr(0, 11), "Čeština: v1"_cz.str());
  for (int k = 1; k <= 15; ++k) {
    EXPECT_FALSE(Info3->reportLines[k - 1].empty()) << k;
    EXPECT_TRUE(
        holds(Info3->line(k), rendered(gSetup->font16.get(), Info3->reportLines[k - 1].c_str(), state::kPaletteText)))
        << k;
  }
  EXPECT_FALSE(gSetup->anyHighlighted);
  EXPECT_FALSE(gSetup->btnInfo.highlighted);
  EXPECT_TRUE(holds(ui::Form1->ImageInfo, rendered(gSetup->font42.get(), "Info", state::kPaletteLabel)));
  EXPECT_EQ(h.clickSounds(), 2);
  EXPECT_EQ(h.hoverSounds(), 2);
}

// `brevanta version` says what the report's first line says, with no game anywhere (an empty
// home, no Wine prefix, no --game-dir), and still refuses a damaged download.
TEST(Report, TheVersionCommandNeedsNoGameButAWholeInstaller) {
  Harness h;
  const std::string home = h.f.dir / "empty-home";
  std::filesystem::create_directories(home);
  const std::string out = h.f.dir / "version.txt";
  auto version = [&](const std::string& installer) {
    const std::string line =
        "env -u WINEPREFIX HOME='" + home + "' '" + installer + "' version >'" + out + "' 2>/dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(version(BREVANTA_INSTALLER), 0);
  EXPECT_EQ(fileText(out), "Verze Instaleru: 2.1.0 FINAL (build5)\n");

  const std::string damaged = h.f.dir / "damaged-brevanta";
  std::filesystem::copy_file(BREVANTA_INSTALLER, damaged);
  std::filesystem::permissions(damaged, std::filesystem::perms::owner_all);
  std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(-1, std::ios::end);
  const char last = static_cast<char>(f.get() ^ 0x01);
  f.seekp(-1, std::ios::end);
  f.put(last);
  f.close();
  EXPECT_EQ(version(damaged), 3);
  EXPECT_EQ(fileText(out), "");
}

TEST(Report, NamesTheWinePrefixTheGameWasFoundIn) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string steam = "/srv/games/.local/share/Steam/steamapps/compatdata/4123456789/pfx";
  struct Case {
    const char* what;
    std::string prefix;
    std::string line;   // composed
    std::string shown;  // drawn: a long path loses its beginning
  } cases[] = {
      {"a folder from the command line: no prefix", "", "", ""},
      {"the home as ~", std::string(home) + "/Games/diablo-ii", "Wine: ~/Games/diablo-ii", "Wine: ~/Games/diablo-ii"},
      {"a long path keeps its end", steam, "Wine: " + steam, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.start();
    gSetup->winePrefix = c.prefix;  // as the search over the prefixes leaves it
    h.run({clickOn(ui::Form1->ImageInfo), clickOn(Info3->ImageZrusit)});
    EXPECT_EQ(Info3->prefixLine.str(), c.line);
    if (c.line.empty()) {
      EXPECT_TRUE(holdsNothing(Info3->I3prefix));
    } else if (!c.shown.empty()) {
      EXPECT_TRUE(holds(Info3->I3prefix, rendered(gSetup->font16.get(), c.shown.c_str(), state::kPaletteText)));
    } else {
      const platform::Bitmap8* picture = Info3->I3prefix.picture();
      ASSERT_NE(picture, nullptr);
      EXPECT_LE(picture->width(), Info3->I3prefix.width());
      EXPECT_GT(picture->width(), Info3->I3prefix.width() - 20);
      // The drawn text is "Wine: ..." and the path's last characters.
      bool found = false;
      for (std::size_t cut = 1; cut < steam.size() && !found; ++cut)
        found = holds(Info3->I3prefix,
                      rendered(gSetup->font16.get(), ("Wine: ..." + steam.substr(cut)).c_str(), state::kPaletteText));
      EXPECT_TRUE(found);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(frameShows(h.frame(*Info3), Info3->I3prefix));
    }
  }
}

// The report's lines stand in their groups, a free row between two groups, with or without the
// Wine prefix's line (which joins the game's group as its last line).
TEST(Report, KeepsItsGroupsWithAndWithoutThePrefixLine) {
  struct Case {
    const char* what;
    std::string prefix;
  } cases[] = {{"no prefix", ""}, {"a prefix", "/srv/games/Games/diablo-ii"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.start();
    gSetup->winePrefix = c.prefix;
    h.run({clickOn(ui::Form1->ImageInfo), clickOn(Info3->ImageZrusit)});
    // Every line of the report from the top down, each with its group's number.
    struct Shown {
      std::int32_t top;
      int group;
    };
    std::vector<Shown> shown;
    const int groupOf[16] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5};
    for (int k = 1; k <= 15; ++k) shown.push_back({Info3->line(k).top(), groupOf[k]});
#ifndef _WIN32
    if (!c.prefix.empty()) {
      EXPECT_EQ(Info3->I3prefix.top(), Info3->line(8).top() + 16);  // right below "Instalovány ..."
      shown.push_back({Info3->I3prefix.top(), 2});
    }
#endif
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.top < b.top; });
    for (std::size_t i = 1; i < shown.size(); ++i) {
      const std::int32_t step = shown[i].top - shown[i - 1].top;
      EXPECT_GE(shown[i].group, shown[i - 1].group) << "at " << shown[i].top;
      if (shown[i].group == shown[i - 1].group)
        EXPECT_EQ(step, 16) << "inside a group, at " << shown[i].top;
      else
        EXPECT_GE(step, 24) << "between two groups, at " << shown[i].top;  // a free row of 8 or more
    }
    EXPECT_LE(shown.back().top + 17, Info3->ImageZrusit.top());
    if (c.prefix.empty()) {
      EXPECT_EQ(Info3->line(9).top(), 176);  // the places of the report without it
      EXPECT_EQ(Info3->line(12).top(), 240);
    }
  }
}

// The report and the install dialog share their background sprite; the install dialog's heading
// plaque and divider, which would run through the report's lines, are only in its own image.
TEST(Report, HasNoPlaqueOfTheInstallDialogBehindItsLines) {
  Harness h;
  h.start();
  const platform::Bitmap8* report = Info3->Info3back.picture();
  const platform::Bitmap8* install = ui::Install->InstallBack.picture();
  ASSERT_NE(report, nullptr);
  ASSERT_NE(install, nullptr);
  ASSERT_EQ(report->width(), install->width());
  ASSERT_EQ(report->height(), install->height());
  auto differing = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    int n = 0;
    for (std::int32_t y = y0; y < y1; ++y)
      for (std::int32_t x = x0; x < x1; ++x) n += report->scanLine(y)[x] != install->scanLine(y)[x];
    return n;
  };
  EXPECT_GT(differing(88, 12, 285, 37), 500);  // the plaque is the install dialog's only
  // The stone is the same, but for a few pixels that the reduction to the palette spreads.
  EXPECT_LT(differing(0, 60, 373, 230), 373 * 170 / 100);
  EXPECT_GT(differing(30, 235, 343, 242), 0);  // and so is the divider above its progress bar
}

TEST(Report, TheInfoCommandDoesNotWaitForTheBusyWindow) {
  Harness h;
  h.start();
  const ui::TForm1::BusyScope busy(*ui::Form1);
  h.run({clickOn(ui::Form1->ImageInfo), clickOn(ui::Form1->ImageInstall)});
  EXPECT_GT(h.presents(*Info3), 0);
  EXPECT_EQ(h.presents(*ui::Install), 0);
}

}  // namespace
}  // namespace uitest
