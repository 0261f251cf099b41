// The main window driven like a user: start-up, the state display, hover and click sounds, the
// busy state, and the install, uninstall, repair and exit commands.
#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>
#include <filesystem>

#include <sys/wait.h>

#include "harness.h"
#include "platform/text.h"
#include "support/temp_dir.h"

using platform::operator""_cz;

namespace uitest {
namespace {

namespace fs = std::filesystem;
using state::gSetup;
using ui::Form1;

bool labelShows(const platform::Image& image, const char* text, int palette) {
  return holds(image, rendered(gSetup->font42.get(), text, palette));
}
bool lineShows(const platform::Image& image, const char* text) {
  return holds(image, rendered(gSetup->font16.get(), text, state::kPaletteText));
}

TEST(MainWindow, StartShowsTheGameAndTheCommandsItOffers) {
  struct Case {
    const char* what;
    demogame::GameOptions game;
    const char* expansionLine;
    const char* versionLine;
  } cases[] = {
      {"1.11 with the expansion", gameOf(), "Datadisk: LoD", "Verze: 1.11 NoCD MOD"},
      {"1.09 without it", gameOf("1.09", false), "Datadisk: Ne", "Verze: 1.09 NoCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.game);
    h.start();
    ASSERT_TRUE(h.program().started());
    EXPECT_EQ(h.run({}), 0);

    const auto* w = platform::headless::window(*Form1);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->traits.caption, "Brevanta v1.00-1.11+");
    EXPECT_EQ(w->traits.width, 602);
    EXPECT_EQ(w->traits.height, 441);
    EXPECT_EQ(w->traits.borderIcons, platform::biSystemMenu | platform::biMinimize);
    EXPECT_TRUE(w->traits.centred);

    EXPECT_TRUE(lineShows(Form1->ImageHra, c.expansionLine));
    EXPECT_TRUE(lineShows(Form1->ImageVerze, c.versionLine));
    EXPECT_TRUE(lineShows(Form1->ImageTitulky, " "));
    EXPECT_TRUE(labelShows(Form1->ImageInstall, "Instalovat", state::kPaletteLabel));
    EXPECT_TRUE(labelShows(Form1->ImageInfo, "Info", state::kPaletteLabel));
    EXPECT_TRUE(labelShows(Form1->ImageZrusit, "Ukončit"_cz.c_str(), state::kPaletteLabel));
    // Nothing installed: no uninstall and no repair.
    EXPECT_TRUE(holdsNothing(Form1->ImageDeinstall));
    EXPECT_TRUE(holdsNothing(Form1->ImageOpravit));
    for (const platform::Image* i : {&Form1->ImageHra, &Form1->ImageVerze, &Form1->ImageInstall, &Form1->ImageInfo,
                                     &Form1->ImageZrusit, &Form1->Icopy, &Form1->ImageInst})
      EXPECT_TRUE(frameShows(h.frame(*Form1), *i));

    // The start sound, and nothing else.
    ASSERT_EQ(platform::soundLog().size(), 1u);
    EXPECT_EQ(platform::soundLog()[0].flags, platform::kSoundAsync);
    EXPECT_EQ(platform::soundLog()[0].length, gSetup->startSound.length);
  }
}

TEST(MainWindow, ABrokenGameEndsTheStartWithItsMessage) {
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  h.start();
  EXPECT_FALSE(h.program().started());
  EXPECT_EQ(ui::Install, nullptr);
  ASSERT_EQ(platform::headless::messages().size(), 1u);
  EXPECT_EQ(platform::headless::messages()[0].text,
            "Hra Diablo II není korektně nainstalována! Chyba -11.\n          Soubor D2data.mpq nenalezen!"_cz.str());
  EXPECT_EQ(h.run({}), -1);
  EXPECT_EQ(h.presents(*Form1), 0);  // no window was shown
}

TEST(MainWindow, AWrongLauncherPathIsReportedAndTheWindowWorks) {
  Harness h;
  fs::remove(h.gameDir() + "/Diablo II.exe");
  h.start();
  ASSERT_TRUE(h.program().started());
  ASSERT_EQ(platform::headless::messages().size(), 1u);
  EXPECT_EQ(
      platform::headless::messages()[0].text,
      "Hra Diablo II není korektně nainstalována! Chyba -10.\nRegistr hry (\"Diablo II\\Program\") je špatně nastaven!"_cz
          .str());
  EXPECT_EQ(h.run({moveOnto(Form1->ImageInstall)}), 0);
  EXPECT_TRUE(labelShows(Form1->ImageInstall, "Instalovat", state::kPaletteLabelHot));
  EXPECT_EQ(h.hoverSounds(), 1);
}

// On the terminal an error message never ends with status 0, and a command line it does not
// understand is wrong usage (2).
TEST(Terminal, ExitStatusesFollowWhatWasShown) {
  Harness h;
  EXPECT_EQ(h.terminal("info"), 0);
  EXPECT_EQ(h.terminal("install --parts 1 --parts 2"), 2);
  EXPECT_EQ(h.terminal("info --game-dir"), 2);
  const std::string alone = std::string("'") + BREVANTA_INSTALLER + "' --game-dir >/dev/null 2>&1";
  const int status = std::system(alone.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  fs::remove(h.gameDir() + "/Diablo II.exe");  // the start-up message of -10, then the report
  EXPECT_EQ(h.terminal("info"), 1);
}

using ImageOf = platform::Image ui::TForm1::*;

// The label of a command: red and flagged when it is the one lit, yellow and not flagged
// otherwise (an empty label is an empty picture either way).
::testing::AssertionResult commandDrawn(const state::MenuButton& button, bool lit) {
  const int palette = lit ? state::kPaletteLabelHot : state::kPaletteLabel;
  if (button.highlighted != lit)
    return ::testing::AssertionFailure() << button.label.c_str() << ": highlighted " << button.highlighted;
  const bool ok =
      button.label.empty() ? holdsNothing(*button.image) : labelShows(*button.image, button.label.c_str(), palette);
  if (!ok) return ::testing::AssertionFailure() << button.label.c_str() << ": not drawn " << (lit ? "red" : "yellow");
  return ::testing::AssertionSuccess();
}

// The hover rules: one red label at a time, the sound once per new highlight and only for the
// commands that are offered, nothing drawn for a pointer that moves over nothing lit.
TEST(MainWindow, HoverLightsOneCommandAndPlaysItsSoundOnce) {
  using F = ui::TForm1;
  struct Case {
    const char* what;
    bool installed;
    std::vector<ImageOf> path;  // where the pointer goes, in this order
    int sounds;
    ImageOf lit;  // the command left red; null: none
  };
  const Case cases[] = {
      {"install, then straight to the hidden uninstall: no sound for it, drawn red though empty",
       false,
       {&F::ImageInstall, &F::ImageDeinstall},
       1,
       &F::ImageDeinstall},
      {"twice over one command", false, {&F::ImageInstall, &F::ImageInstall}, 1, &F::ImageInstall},
      {"away over the background and back",
       false,
       {&F::ImageInstall, &F::Image1, &F::ImageInstall},
       2,
       &F::ImageInstall},
      {"over a state line the label goes back to yellow", false, {&F::ImageInstall, &F::ImageHra}, 1, nullptr},
      {"info without a localization lights silently", false, {&F::ImageInfo}, 0, &F::ImageInfo},
      {"exit always sounds", false, {&F::ImageZrusit}, 1, &F::ImageZrusit},
      {"installed: uninstall and info sound", true, {&F::ImageDeinstall, &F::ImageInfo}, 2, &F::ImageInfo},
      {"installed: install, uninstall, exit",
       true,
       {&F::ImageInstall, &F::ImageDeinstall, &F::ImageZrusit},
       3,
       &F::ImageZrusit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.installed) {
      ASSERT_EQ(h.terminal("install"), 0);
    }
    h.start();
    h.clearSounds();
    std::vector<Step> script;
    int n = 0;
    for (ImageOf m : c.path) script.push_back(moveOnto(Form1->*m, 3 * (n++ % 2)));
    h.run(script);
    EXPECT_EQ(h.hoverSounds(), c.sounds);
    EXPECT_EQ(h.clickSounds(), 0);
    state::SETUP& s = *gSetup;
    for (state::MenuButton* b : {&s.btnInstall, &s.btnUninstall, &s.btnRepair, &s.btnInfo, &s.btnExit})
      EXPECT_TRUE(commandDrawn(*b, c.lit && b->image == &(Form1->*c.lit)));
    if (c.lit && !holdsNothing(Form1->*c.lit)) {
      EXPECT_TRUE(frameShows(h.frame(*Form1), Form1->*c.lit));
    }
  }
}

TEST(MainWindow, MovingOverTheBackgroundWithNothingLitDrawsNothing) {
  Harness h;
  h.start();
  h.feed({});
  const int shown = h.presents(*Form1);
  const platform::Frame before = h.frame(*Form1);
  h.feed({moveOnto(Form1->Image1), moveOnto(Form1->ImageHra), moveOnto(Form1->Icopy),
          moveOnto(Form1->Image1, -200, -150)});
  EXPECT_EQ(h.presents(*Form1), shown);
  EXPECT_EQ(h.frame(*Form1), before);
  EXPECT_EQ(platform::soundLog().size(), 1u);  // the start sound only
}

TEST(MainWindow, ClicksAndHoversWaitWhileTheWindowIsBusy) {
  Harness h;
  ASSERT_EQ(h.terminal("install"), 0);
  h.start();
  // The uninstall lets pending input run once its hourglass is up: that input finds the window
  // busy.
  h.run({clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano), moveOnto(Form1->ImageInstall).whileBusy(),
         clickOn(Form1->ImageInstall).whileBusy(), clickOn(Form1->ImageZrusit).whileBusy()});
  EXPECT_EQ(h.presents(*ui::Install), 0);  // the install dialog never came up
  ASSERT_NE(gSetup, nullptr);              // nor did the exit command run
  EXPECT_FALSE(fs::exists(h.delta()));     // the uninstall itself went through
  EXPECT_EQ(h.clickSounds(), 2);           // uninstall and "Ano"
  EXPECT_FALSE(gSetup->btnInstall.highlighted);
  EXPECT_EQ(Form1->Panel1.cursor(), platform::crDefault);
  EXPECT_EQ(Form1->Image1.cursor(), platform::crDefault);
  EXPECT_TRUE(labelShows(Form1->ImageInstall, "Instalovat", state::kPaletteLabel));
}

// The uninstall and the repair hold the window busy through TForm1::BusyScope; the state is
// the guard's, whatever the panel's cursor was set to meanwhile.
TEST(MainWindow, ACursorSetElsewhereDoesNotEndTheBusyState) {
  Harness h;
  h.start();
  h.feed({});
  {
    const ui::TForm1::BusyScope busy(*Form1);
    EXPECT_EQ(Form1->Panel1.cursor(), platform::crHourGlass);
    Form1->Panel1.setCursor(platform::crDefault);
    h.feed({moveOnto(Form1->ImageInstall), clickOn(Form1->ImageInstall), clickOn(Form1->ImageZrusit)});
    EXPECT_EQ(h.presents(*ui::Install), 0);
    ASSERT_NE(gSetup, nullptr);  // the exit command did not run
    EXPECT_EQ(h.hoverSounds(), 0);
    EXPECT_EQ(h.clickSounds(), 0);
  }
  EXPECT_EQ(Form1->Panel1.cursor(), platform::crDefault);
  h.feed({moveOnto(Form1->ImageInstall)});  // the window answers again
  EXPECT_EQ(h.hoverSounds(), 1);
}

TEST(MainWindow, AForcedLanguageAnsweredNoLeavesTheDialogClosed) {
  Harness h(gameOf("1.11", true, 2));
  h.start();
  h.run({clickOn(Form1->ImageInstall), clickOn(ui::Form2->Ine)});
  EXPECT_GT(h.presents(*ui::Form2), 0);
  EXPECT_EQ(h.presents(*ui::Install), 0);
  EXPECT_TRUE(holds(ui::Form2->Itext2,
                    rendered(gSetup->font16.get(), "'German'. Instalace češtiny"_cz.c_str(), state::kPaletteText)));
  EXPECT_TRUE(holds(ui::Form2->Itext0,
                    rendered(gSetup->font16.get(), "Instalovaná verze hry má"_cz.c_str(), state::kPaletteText)));
  EXPECT_TRUE(frameShows(h.frame(*ui::Form2), ui::Form2->Itext2));
  EXPECT_EQ(h.clickSounds(), 2);  // the command and "Ne"
  EXPECT_FALSE(fs::exists(h.delta()));
  EXPECT_FALSE(gSetup->btnInstall.highlighted);
}

TEST(MainWindow, AForcedLanguageAnsweredYesOpensTheDialog) {
  Harness h(gameOf("1.11", true, 2));
  h.start();
  h.run({clickOn(Form1->ImageInstall), clickOn(ui::Form2->Iano), clickOn(ui::Install->Cancel)});
  EXPECT_GT(h.presents(*ui::Install), 0);
  EXPECT_FALSE(gSetup->anyHighlighted);
}

TEST(MainWindow, UninstallAnsweredNoChangesNothing) {
  Harness h;
  ASSERT_EQ(h.terminal("install"), 0);
  const auto dll = testsupport::readBytes(h.langDll());
  const auto delta = testsupport::readBytes(h.delta());
  h.start();
  h.run({moveOnto(Form1->ImageDeinstall), clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Ine)});
  EXPECT_EQ(testsupport::readBytes(h.langDll()), dll);
  EXPECT_EQ(testsupport::readBytes(h.delta()), delta);
  EXPECT_TRUE(commandDrawn(gSetup->btnUninstall, false));
  EXPECT_FALSE(gSetup->anyHighlighted);
  // The question: lines 2 and 3 only.
  EXPECT_TRUE(
      holds(ui::Form2->Itext1, rendered(gSetup->font16.get(), "Opravdu chceš"_cz.c_str(), state::kPaletteText)));
  EXPECT_TRUE(holds(ui::Form2->Itext2,
                    rendered(gSetup->font16.get(), "odinstalovat češtinu ??"_cz.c_str(), state::kPaletteText)));
  for (const platform::Image* i : {&ui::Form2->Itext0, &ui::Form2->Itext3, &ui::Form2->Itext4})
    EXPECT_TRUE(holdsNothing(*i));
}

TEST(MainWindow, UninstallAnsweredYesRestoresTheGame) {
  Harness h;
  const auto original = testsupport::readBytes(h.langDll());
  ASSERT_EQ(h.terminal("install"), 0);
  ASSERT_NE(testsupport::readBytes(h.langDll()), original);
  h.start();
  h.run({clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano)});
  EXPECT_EQ(testsupport::readBytes(h.langDll()), original);
  EXPECT_FALSE(fs::exists(h.delta()));
  EXPECT_TRUE(platform::headless::messages().empty());
  // The window shows the game without the localization again.
  EXPECT_TRUE(labelShows(Form1->ImageInstall, "Instalovat", state::kPaletteLabel));
  EXPECT_TRUE(holdsNothing(Form1->ImageDeinstall));
  EXPECT_TRUE(lineShows(Form1->ImageVerze, "Verze: 1.11 NoCD MOD"));
}

// A command that changed the game says so in a line of the window, in the skin; one that did
// not (answered "Ne", cancelled, failed) says nothing, and the next command clears the word.
TEST(MainWindow, SaysWhatACommandDidInTheSkin) {
  struct Case {
    const char* what;
    bool installedBefore;
    std::function<std::vector<Step>()> script;
    const char* notice;  // null: nothing shown
  } cases[] = {
      {"an installation", false,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageInstall), clickOn(ui::Install->Button)};
       },
       "Čeština byla nainstalována."},
      {"the install dialog cancelled", false,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageInstall), clickOn(ui::Install->Cancel)};
       },
       nullptr},
      {"an uninstall", true,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano)};
       },
       "Čeština byla odinstalována."},
      {"an uninstall answered Ne", true,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Ine)};
       },
       nullptr},
      {"an uninstall, then the install dialog cancelled", true,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano),
                                  clickOn(Form1->ImageInstall), clickOn(ui::Install->Cancel)};
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.installedBefore) {
      ASSERT_EQ(h.terminal("install"), 0);
    }
    h.start();
    EXPECT_TRUE(holdsNothing(Form1->ImageZprava));
    h.run(c.script());
    if (c.notice) {
      EXPECT_TRUE(lineShows(Form1->ImageZprava, platform::fromUtf8(c.notice)->c_str()));
      EXPECT_TRUE(frameShows(h.frame(*Form1), Form1->ImageZprava));
    } else {
      EXPECT_TRUE(holdsNothing(Form1->ImageZprava));
    }
    EXPECT_TRUE(platform::headless::messages().empty());
  }
}

TEST(MainWindow, RepairWithoutTheArchiveOpensTheDialogWithOpravit) {
  Harness h;
  ASSERT_EQ(h.terminal("install"), 0);
  fs::remove(h.delta());  // the library stays changed
  h.start();
  ASSERT_TRUE(gSetup->needsRepair);
  EXPECT_TRUE(labelShows(Form1->ImageOpravit, "Opravit instalaci", state::kPaletteLabel));
  h.run({moveOnto(Form1->ImageOpravit), clickOn(Form1->ImageOpravit), moveOnto(ui::Install->Button)});
  EXPECT_GT(h.presents(*ui::Install), 0);
  EXPECT_EQ(ui::Install->installLabel.str(), "Opravit");
  EXPECT_TRUE(labelShows(ui::Install->Button, "Opravit", state::kPaletteLabelHot));
  EXPECT_TRUE(frameShows(h.frame(*ui::Install), ui::Install->Button));
  EXPECT_EQ(h.hoverSounds(), 2);  // repair, then the dialog's button
}

TEST(MainWindow, RepairOfAnUnchangedLibraryNeedsNoDialog) {
  Harness h;
  const auto original = testsupport::readBytes(h.langDll());
  ASSERT_EQ(h.terminal("install"), 0);
  const auto changed = testsupport::readBytes(h.langDll());
  h.f.dir.write("Diablo II/d2lang.dll", original);  // as if the game had put its own back
  h.start();
  ASSERT_TRUE(gSetup->needsRepair);
  h.run({clickOn(Form1->ImageOpravit)});
  EXPECT_EQ(h.presents(*ui::Install), 0);
  EXPECT_EQ(testsupport::readBytes(h.langDll()), changed);
  EXPECT_FALSE(gSetup->needsRepair);
  EXPECT_TRUE(holdsNothing(Form1->ImageOpravit));
  EXPECT_EQ(Form1->Panel1.cursor(), platform::crDefault);
}

// An archive that no longer opens, beside a library the game put back: the window's repair
// installs again from the dialog, as the terminal's does, instead of changing only the library
// and leaving the damaged archive behind.
TEST(MainWindow, RepairOfADamagedArchiveOpensTheDialog) {
  Harness h;
  const auto original = testsupport::readBytes(h.langDll());
  ASSERT_EQ(h.terminal("install"), 0);
  h.f.dir.write("Diablo II/d2lang.dll", original);
  h.f.dir.write("Diablo II/v2azadi.vur", std::string("not an archive"));
  h.start();
  ASSERT_TRUE(gSetup->needsRepair);
  h.run({clickOn(Form1->ImageOpravit)});
  EXPECT_GT(h.presents(*ui::Install), 0);
  EXPECT_EQ(ui::Install->installLabel.str(), "Opravit");
  EXPECT_EQ(testsupport::readBytes(h.langDll()), original) << "the installation changes the library, not the check";
}

TEST(MainWindow, ExitPlaysTheClickToItsEndAndEndsWithZero) {
  Harness h;
  h.start();
  EXPECT_EQ(h.run({clickOn(Form1->ImageZrusit), moveOnto(Form1->ImageInstall)}), 0);
  EXPECT_EQ(gSetup, nullptr);
  EXPECT_EQ(h.syncClicks(), 1);
  EXPECT_EQ(h.hoverSounds(), 1);  // the exit label lit on the way in; nothing after the end
}

}  // namespace
}  // namespace uitest
