// The custom-installation dialog driven like a user: its choice lines, select-all, highlights,
// cancel, the busy state during a run, and whole installations through it with the real package.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"
#include "platform/text.h"
#include "skin/bitmaps.h"

using platform::operator""_cz;

namespace uitest {
namespace {

namespace fs = std::filesystem;
using state::gSetup;
using ui::Form1;
using ui::Install;

// The caption is taken from the dialog itself, so this checks the tick, the colours and that the
// line is drawn, not the wording. The lit state shows only in the palette, which holds() compares
// as well.
bool choiceShows(int k, bool ticked, bool lit) {
  return holds(Install->choiceImage(k), renderedChoice(Install->optionLabel[k].c_str(), ticked,
                                                       lit ? state::kPaletteTextHot : state::kPaletteText));
}
// The text is passed apart from the number because it is not always the bare percentage: a run
// with subtitles ends with "titulky100%" at 100. Both the text and the bar must match.
bool progressShows(const char* text, std::int32_t percent) {
  return holds(Install->Procent, rendered(gSetup->font16.get(), text, state::kPaletteText)) &&
         holds(Install->Progress, *skin::makeProgressBar(percent, gSetup->palettes[state::kPaletteTextHot]));
}
// The numbers come out in ascending order, so tests can compare the whole list with ==.
std::vector<int> chosen() {
  std::vector<int> out;
  for (int k = 1; k <= 10; ++k)
    if (Install->choices().chosen(k)) out.push_back(k);
  return out;
}

// Forwards everything to the dialog and keeps the frame the host showed at one percentage.
class FrameAtPercent : public install::InstallView {
 public:
  // Set as the view of the dialog's choices, it stands between the run and the dialog.
  // drawProgress() notes the percentage and processMessages() takes the snapshot, because the host
  // shows the new drawing only once messages have been handled.
  FrameAtPercent(Harness& h, std::int32_t percent) : h_(h), percent_(percent) {}
  void drawProgress(const char* text, std::int32_t percent) override {
    Install->drawProgress(text, percent);
    last_ = percent;
  }
  void processMessages() override {
    Install->processMessages();
    // Only the first moment at the percentage is kept. A run with subtitles passes 50 % again in
    // its second part, and that must not replace the first snapshot.
    if (last_ == percent_ && !taken) {
      taken = true;
      frame = h_.frame(*Install);
      dialogCursor = Install->cursor();
      panelCursor = Install->Panel1.cursor();
      // A copy of the picture, since the image goes on changing until the run ends at 100%.
      procent = *Install->Procent.picture();
    }
  }
  void busyChanged(bool busy) override { Install->busyChanged(busy); }
  void showMessage(const char* text) override { Install->showMessage(text); }
  void playClick() override { Install->playClick(); }
  void close(int result) override { Install->close(result); }

  bool taken = false;
  platform::Frame frame;
  platform::Cursor dialogCursor = platform::crDefault;
  platform::Cursor panelCursor = platform::crDefault;
  platform::Bitmap8 procent;

 private:
  Harness& h_;
  std::int32_t percent_;
  // Matches none of the percentages asked for, so messages handled before the first drawing take
  // no snapshot.
  std::int32_t last_ = -1;
};

TEST(InstallDialog, OpensWithEveryPartChosenAndNothingLit) {
  Harness h;
  h.start();
  // The script ends with the dialog still open, so the checks below see it as it was first shown.
  h.run({clickOn(Form1->ImageInstall)});
  const auto* w = platform::headless::window(*Install);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->traits.caption, "Vlastní instalace"_cz.str());
  EXPECT_EQ(w->traits.width, 375);  // the client area and a border of one pixel
  EXPECT_EQ(w->traits.borderStyle, platform::BorderStyle::bsDialog);
  EXPECT_EQ(w->traits.borderIcons, 0u);
  for (int k = 1; k <= 9; ++k) EXPECT_TRUE(choiceShows(k, true, false)) << k;
  EXPECT_TRUE(holdsNothing(Install->choiceImage(10)));  // no subtitle archive
  // The opening text is "0%" without padding, unlike the " 50%" drawn during a run.
  EXPECT_TRUE(progressShows("0%", 0));
  EXPECT_TRUE(
      holds(Install->Vyber0, rendered(gSetup->font16.get(), "Vyber co přeložit:"_cz.c_str(), state::kPaletteText)));
  EXPECT_TRUE(holds(Install->Button, rendered(gSetup->font42.get(), "Instalovat", state::kPaletteLabel)));
  EXPECT_TRUE(holds(Install->Cancel, rendered(gSetup->font42.get(), "Zrušit"_cz.c_str(), state::kPaletteLabel)));
  const platform::Frame& f = h.frame(*Install);
  // A sample from the top to the bottom of the dialog: holds() proves what an image contains,
  // frameShows() that it really reaches the window and is not covered by something else.
  for (const platform::Image* i : {&Install->Vyber0, &Install->choiceImage(1), &Install->choiceImage(9),
                                   &Install->VyberVse, &Install->Procent, &Install->Button, &Install->Cancel})
    EXPECT_TRUE(frameShows(f, *i));
}

TEST(InstallDialog, TheLastChosenPartStaysChosen) {
  Harness h;
  // The marker makes the dialog open with part 4 alone chosen, so the click below would leave
  // nothing chosen if it were a plain toggle.
  h.writeMarkerArchive("04\n");
  h.start();
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->choiceImage(4))});
  // The click is refused as a change but still sounds and lights the line, as the next checks
  // show.
  EXPECT_EQ(chosen(), std::vector<int>{4});
  EXPECT_TRUE(choiceShows(4, true, true));  // still ticked, lit under the pointer
  EXPECT_TRUE(frameShows(h.frame(*Install), Install->choiceImage(4)));
  EXPECT_EQ(h.clickSounds(), 2);  // the install command and the choice
}

TEST(InstallDialog, ClickingAChoiceTogglesIt) {
  Harness h;
  h.start();
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->choiceImage(7)), clickOn(Install->choiceImage(2)),
         clickOn(Install->choiceImage(2))});
  EXPECT_EQ(chosen(), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9}));
  EXPECT_TRUE(choiceShows(7, false, false));  // the pointer moved on
  EXPECT_TRUE(choiceShows(2, true, true));
}

TEST(InstallDialog, WithoutASubtitleArchiveTheTenthLineIsInert) {
  Harness h;
  // Starting from part 2 alone, nine chosen parts at the end can only come from select-all, and
  // the missing 10 shows that it skips a line that is not offered.
  h.writeMarkerArchive("02\n");
  h.start();
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->choiceImage(10)), moveOnto(Install->choiceImage(10)),
         clickOn(Install->VyberVse), clickOn(Install->Cancel)});
  EXPECT_TRUE(holdsNothing(Install->choiceImage(10)));
  EXPECT_EQ(h.clickSounds(), 3);  // the command, select-all and cancel; none for line 10
  EXPECT_EQ(h.hoverSounds(), 3);  // the command, select-all and cancel
  EXPECT_EQ(chosen(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (int k = 1; k <= 9; ++k) EXPECT_TRUE(choiceShows(k, true, false)) << k;
  EXPECT_TRUE(progressShows("100%", 100));  // no "čeština" before it
}

TEST(InstallDialog, AMarkerWithOnlyTheSubtitlesLeavesEveryBoxEmpty) {
  Harness h;
  // Without a subtitle archive, part 10 has no box to tick, and the marker names none of the other
  // nine. Nothing is chosen at the opening, although a click cannot bring about that state when
  // one part is left.
  h.writeMarkerArchive("10\n");
  h.start();
  h.run({clickOn(Form1->ImageInstall)});
  EXPECT_TRUE(chosen().empty());
  for (int k = 1; k <= 9; ++k) EXPECT_TRUE(choiceShows(k, false, false)) << k;
  EXPECT_TRUE(holdsNothing(Install->choiceImage(10)));
}

TEST(InstallDialog, CancelShowsAHundredPercentAndTheNextShowingStartsAtZero) {
  Harness h;
  // A real installation gives the cancel something to lose: the archive is compared byte for byte
  // afterwards.
  ASSERT_EQ(h.terminal("install"), 0);
  const auto delta = testsupport::readBytes(h.delta());
  h.start();
  // The dialog closes right after the cancel, so the 100% can be seen only from inside, through
  // the view.
  FrameAtPercent spy(h, 100);
  Install->choices().setView(&spy);
  // The last click reopens the dialog; it can reach the main window only because the cancel closed
  // the dialog first.
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->Cancel), clickOn(Form1->ImageInstall)});
  // The cancel: 100 % shown before the dialog closed, and nothing deleted.
  ASSERT_TRUE(spy.taken);
  const platform::Bitmap8 hundred = rendered(gSetup->font16.get(), "100%", state::kPaletteText);
  // By now Procent holds the "0%" of the second showing, so the expected picture is passed along
  // to be checked against the saved frame.
  EXPECT_TRUE(frameShows(spy.frame, Install->Procent, &hundred));
  EXPECT_EQ(testsupport::readBytes(h.delta()), delta);
  // The second showing.
  EXPECT_TRUE(progressShows("0%", 0));
  EXPECT_TRUE(frameShows(h.frame(*Install), Install->Procent));
}

// The heading and the progress bar leave the highlight where it was; only another line or the
// background takes it away. Coming back to a line after the background is a new highlight and
// sounds again.
TEST(InstallDialog, HighlightsMoveFromLineToLineAndStayOverTheHeading) {
  struct Case {
    const char* what;
    std::vector<int> path;  // choice lines; 0 the heading, -1 the background, -2 the progress bar
    std::vector<int> lit;
    int sounds;
  } cases[] = {
      {"2 then 3", {2, 3}, {3}, 2},
      {"2 then the heading", {2, 0}, {2}, 1},
      {"2 then the progress bar", {2, -2}, {2}, 1},
      {"2 then the background", {2, -1}, {}, 1},
      {"2, background, 2 again", {2, -1, 2}, {2}, 2},
      {"the same line twice", {5, 5}, {5}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.start();
    std::vector<Step> script{clickOn(Form1->ImageInstall)};
    for (int k : c.path) {
      // The casts give the branches a common type, as the choice lines and the panel are different
      // kinds of control.
      const platform::Control& target = k > 0     ? static_cast<const platform::Control&>(Install->choiceImage(k))
                                        : k == 0  ? Install->Vyber0
                                        : k == -2 ? static_cast<const platform::Control&>(Install->Panel1)
                                                  : Install->InstallBack;
      // The background is aimed at by a fixed point near the corner, since moveOnto() would go for
      // its centre, where other controls can lie over it.
      script.push_back(k == -1 ? Step::moveTo(4, 4).on(*Install) : moveOnto(target));
    }
    h.run(script);
    EXPECT_EQ(h.hoverSounds(), 1 + c.sounds);  // the command, then the dialog's lines
    for (int k = 1; k <= 9; ++k) {
      const bool lit = std::find(c.lit.begin(), c.lit.end(), k) != c.lit.end();
      EXPECT_TRUE(choiceShows(k, true, lit)) << k;
      // The flag and the picture are checked apart, since either could change without the other.
      EXPECT_EQ(Install->optionHover[k], lit) << k;
    }
  }
}

// Forwards everything to the dialog; while the run lets messages through, something else has
// set the dialog's cursors back to the arrow.
class CursorSetBack : public install::InstallView {
 public:
  void drawProgress(const char* text, std::int32_t percent) override { Install->drawProgress(text, percent); }
  void processMessages() override {
    // Happens before the messages are forwarded, so the input handled there meets an arrow cursor
    // while the run is still busy. A dialog that judged by its cursor whether it is busy would let
    // the clicks through.
    if (Install->choices().busy()) {
      Install->setCursor(platform::crDefault);
      Install->Panel1.setCursor(platform::crDefault);
    }
    Install->processMessages();
  }
  void busyChanged(bool busy) override { Install->busyChanged(busy); }
  void showMessage(const char* text) override { Install->showMessage(text); }
  void playClick() override { Install->playClick(); }
  void close(int result) override { Install->close(result); }
};

TEST(InstallDialog, ClicksWaitWhileARunGoesOn) {
  struct Case {
    const char* what;
    bool cursorSetBack;
  } cases[] = {{"the hourglass shows", false}, {"the cursor was set back by something else", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CursorSetBack setBack;  // outlives the windows that use it
    Harness h;
    h.start();
    // The first case keeps the dialog's usual view and so its hourglass; both cases must end the
    // same.
    if (c.cursorSetBack) Install->choices().setView(&setBack);
    // Input that arrives while the run lets messages through finds the dialog busy.
    h.run({clickOn(Form1->ImageInstall), clickOn(Install->Button), clickOn(Install->choiceImage(3)).whileBusy(),
           clickOn(Install->Button).whileBusy(), clickOn(Install->VyberVse).whileBusy()});
    EXPECT_EQ(h.clickSounds(), 2);  // the command and the install button only
    EXPECT_EQ(h.hoverSounds(), 2);  // the same two, before the run
    EXPECT_EQ(chosen(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Install->installResult(), 0);
    auto marker = installtest::readFromArchive(h.delta(), "installed");
    ASSERT_TRUE(marker);
    EXPECT_EQ(installtest::textOf(*marker), "01\n02\n03\n04\n05\n06\n07\n08\n09\n");
    // The cursors must be back to the arrow after the run, on the dialog and on the panel, which
    // has a cursor of its own.
    EXPECT_EQ(Install->cursor(), platform::crDefault);
    EXPECT_EQ(Install->Panel1.cursor(), platform::crDefault);
  }
}

// Forwards to the dialog and presses its "Zrušit" once the progress text begins with `prefix` at
// `percent` or later, as a player does in the middle of a run.
class CancelAt : public install::InstallView {
 public:
  // An empty `prefix` fits any text, so then the percentage alone decides. With "titulky" and 10,
  // a text such as "čeština 50%" is far enough along but has the wrong beginning, and the press
  // waits for the subtitles.
  CancelAt(const char* prefix, std::int32_t percent) : prefix_(prefix), percent_(percent) {}
  void drawProgress(const char* text, std::int32_t percent) override {
    Install->drawProgress(text, percent);
    // rfind() with position 0 tests only the beginning of the text. "Or later" is needed because a
    // run may step over the exact percentage.
    if (!pressed && percent >= percent_ && std::string(text).rfind(prefix_, 0) == 0) due_ = true;
  }
  void processMessages() override {
    Install->processMessages();
    if (due_ && !pressed) {
      // Set before the click, so that messages handled within CancelClick() cannot press a second
      // time.
      pressed = true;
      Install->CancelClick(&Install->Cancel);
    }
  }
  void busyChanged(bool busy) override { Install->busyChanged(busy); }
  void showMessage(const char* text) override { Install->showMessage(text); }
  void playClick() override { Install->playClick(); }
  void close(int result) override { Install->close(result); }
  bool pressed = false;

 private:
  std::string prefix_;
  std::int32_t percent_;
  bool due_ = false;
};

TEST(InstallDialog, ZrusitDuringARunEndsItAtTheNextStepAndTheGameStaysAsItWas) {
  struct Case {
    const char* what;
    bool earlierInstallation;
    bool subtitles;
    const char* prefix;  // of the progress text at which "Zrušit" is pressed
    std::int32_t percent;
    const char* message;
  } cases[] = {
      {"a first installation, at the start", false, false, "", 0, "Instalace přerušena. Hra zůstala, jak byla."},
      {"a first installation, halfway", false, false, "", 50, "Instalace přerušena. Hra zůstala, jak byla."},
      {"over an earlier installation", true, false, "", 50, "Instalace přerušena. Hra zůstala, jak byla."},
      {"during the subtitles", false, true, "titulky", 10,
       "Instalace titulků přerušena. Čeština zůstává nainstalována bez titulků."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.subtitles) h.addSubtitleArchive(64 * 1024);
    if (c.earlierInstallation) {
      // Only three parts, so the earlier archive differs from what the interrupted run over all
      // nine would have written.
      ASSERT_EQ(h.terminal("install --parts 1-3"), 0);
    }
    const bool hadArchive = fs::exists(h.delta());
    // Both files are read before the start; they are what "the game stays as it was" is measured
    // against.
    const auto archiveBefore = hadArchive ? testsupport::readBytes(h.delta()) : std::vector<std::uint8_t>{};
    const auto libraryBefore = testsupport::readBytes(h.langDll());
    h.start();
    CancelAt press(c.prefix, c.percent);
    Install->choices().setView(&press);
    // Step::ok() answers the message that reports the interruption; without it the script could
    // not get back to the main window.
    h.run({clickOn(Form1->ImageInstall), clickOn(Install->Button), Step::ok(), moveOnto(Form1->ImageZrusit)});

    ASSERT_TRUE(press.pressed);
    ASSERT_NE(gSetup, nullptr);  // the program goes on
    // An interrupted run counts as not successful, also when only the subtitles are missing.
    EXPECT_NE(Install->installResult(), 0);
    EXPECT_FALSE(Install->busy());
    EXPECT_EQ(Install->cursor(), platform::crDefault);
    EXPECT_TRUE(gSetup->btnExit.highlighted);  // the dialog closed: the last move reached the main window
    // Exactly one message: the interruption is reported once and not followed by an error.
    ASSERT_EQ(platform::headless::messages().size(), 1u);
    EXPECT_EQ(platform::headless::messages()[0].text, platform::fromUtf8(c.message).value());
    // No temporary file may stay beside the archive, whichever part of the run was interrupted.
    EXPECT_FALSE(fs::exists(h.delta() + ".tmp"));
    if (c.subtitles) {
      // The localization stays, without the videos.
      ASSERT_TRUE(fs::exists(h.delta()));
      EXPECT_TRUE(gSetup->localizationInstalled);
      EXPECT_FALSE(gSetup->subtitlesInstalled);
      auto marker = installtest::readFromArchive(h.delta(), "installed");
      ASSERT_TRUE(marker);
      // The marker's numbers have two digits and stand on lines of their own, so "10" can be found
      // only as the tenth part and not across two neighbours such as 01 and 02.
      EXPECT_EQ(installtest::textOf(*marker).find("10"), std::string::npos);
    } else {
      EXPECT_EQ(testsupport::readBytes(h.langDll()), libraryBefore);
      // A first installation must leave no archive at all, while an earlier one must still be
      // there with the same bytes.
      EXPECT_EQ(fs::exists(h.delta()), hadArchive);
      if (hadArchive) {
        EXPECT_EQ(testsupport::readBytes(h.delta()), archiveBefore);
      }
      // The main window's idea of the game has to agree with the disk: installed only if it was so
      // before.
      EXPECT_EQ(gSetup->localizationInstalled, hadArchive);
    }
  }
}

TEST(InstallDialog, InstallsTheChosenPartsWithTheRealPackage) {
  Harness h;
  const auto original = testsupport::readBytes(h.langDll());
  h.start();
  FrameAtPercent spy(h, 50);
  Install->choices().setView(&spy);
  // Part 6 is switched off before the run. The last move goes to the main window's install
  // command, which is why its new caption is expected lit further down.
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->choiceImage(6)), moveOnto(Install->Button),
         clickOn(Install->Button), moveOnto(Form1->ImageInstall)});

  // In the middle of the run: the hourglass, "50%" and half a bar.
  ASSERT_TRUE(spy.taken);
  EXPECT_EQ(spy.dialogCursor, platform::crHourGlass);
  EXPECT_EQ(spy.panelCursor, platform::crHourGlass);
  // The run has ended at 100%, so the picture at 50 % is available only as the view's copy.
  EXPECT_TRUE(holds(Install->Procent, rendered(gSetup->font16.get(), "100%", state::kPaletteText)));
  // The space is part of the text drawn during a run; "50%" without it would give a different
  // picture.
  const platform::Bitmap8 fifty = rendered(gSetup->font16.get(), " 50%", state::kPaletteText);
  EXPECT_EQ(spy.procent.pixels().size(), fifty.pixels().size());
  EXPECT_TRUE(std::equal(spy.procent.pixels().begin(), spy.procent.pixels().end(), fifty.pixels().begin(),
                         fifty.pixels().end()));
  const platform::Frame bar = crop(spy.frame, Install->Progress);
  // Row 1 lies above the percentage's glyphs.
  const platform::Color filled = bar.pixel(10, 1), empty = bar.pixel(290, 1);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(bar.pixel(148, 1), filled);
  EXPECT_EQ(bar.pixel(151, 1), empty);

  // The result on disk and in the main window.
  EXPECT_EQ(Install->installResult(), 0);
  EXPECT_TRUE(platform::headless::messages().empty());
  ASSERT_TRUE(fs::exists(h.delta()));
  // The archive alone is not enough: the run must have changed the game's language library too.
  EXPECT_NE(testsupport::readBytes(h.langDll()), original);
  auto marker = installtest::readFromArchive(h.delta(), "installed");
  ASSERT_TRUE(marker);
  // The same list as for a full installation without 06, the part that was switched off.
  EXPECT_EQ(installtest::textOf(*marker), "01\n02\n03\n04\n05\n07\n08\n09\n");
  EXPECT_TRUE(installtest::readFromArchive(h.delta(), "data\\local\\lng\\usa\\string.tbl"));
  // The main window is brought up to date without a restart: the install command now offers a
  // reinstallation, and the command to remove it appears.
  EXPECT_TRUE(
      holds(Form1->ImageInstall, rendered(gSetup->font42.get(), "Přeinstalovat"_cz.c_str(), state::kPaletteLabelHot)));
  EXPECT_TRUE(holds(Form1->ImageDeinstall, rendered(gSetup->font42.get(), "Odinstalovat", state::kPaletteLabel)));
  EXPECT_TRUE(holds(Form1->ImageVerze, rendered(gSetup->font16.get(), "Verze: 1.11 NoCD CZ MOD", state::kPaletteText)));
  EXPECT_TRUE(frameShows(h.frame(*Form1), Form1->ImageDeinstall));
}

TEST(InstallDialog, SubtitlesFollowWhenTheirArchiveIsThere) {
  Harness h;
  // Has to come before start(), because the archive is looked for during the start-up.
  h.addSubtitleArchive();
  h.start();
  ASSERT_TRUE(gSetup->subtitleArchiveFound);
  FrameAtPercent spy(h, 50);
  Install->choices().setView(&spy);
  h.run({clickOn(Form1->ImageInstall), clickOn(Install->Button)});
  ASSERT_TRUE(spy.taken);
  EXPECT_TRUE(
      holds(Install->choiceImage(10), renderedChoice("Titulky k filmům"_cz.c_str(), true, state::kPaletteText)));
  // The first time at 50 % belongs to the localization. With subtitles to follow, its text names
  // the part being installed, which it does not do in a run without them.
  const platform::Bitmap8 prefixed = rendered(gSetup->font16.get(), "čeština 50%"_cz.c_str(), state::kPaletteText);
  EXPECT_TRUE(std::equal(spy.procent.pixels().begin(), spy.procent.pixels().end(), prefixed.pixels().begin(),
                         prefixed.pixels().end()));
  // The second part counts up to 100 on its own, so the last text is that of the subtitles with a
  // full bar.
  EXPECT_TRUE(progressShows("titulky100%", 100));
  EXPECT_EQ(Install->installResult(), 0);
  EXPECT_TRUE(gSetup->subtitlesInstalled);
  EXPECT_TRUE(
      holds(Form1->ImageTitulky, rendered(gSetup->font16.get(), "České titulky"_cz.c_str(), state::kPaletteText)));
}

TEST(InstallDialog, WithoutItsBackgroundOnlyLaterEventsDraw) {
  Harness h;
  // The test package without the background sprite that the install dialog and the report share.
  h.useTestPackage({"installer\\images\\blankbckg2.dc6"});
  h.start();
  // A missing picture must not stop the start-up; the dialog just stays undrawn.
  ASSERT_TRUE(h.program().started());
  for (const platform::Image* i :
       {&Install->InstallBack, &Install->Vyber0, &Install->choiceImage(1), &Install->VyberVse, &Install->Procent,
        &Install->Progress, &Install->Button, &Install->Cancel})
    EXPECT_TRUE(holdsNothing(*i));
  // The report loses its background along with the dialog, while Form2 does not depend on this
  // sprite.
  EXPECT_TRUE(holdsNothing(ui::Info3->Info3back));
  EXPECT_FALSE(holdsNothing(ui::Form2->Iback));  // its own sprite is there

  // Opening the dialog and moving onto a button each draw their own parts, even though the drawing
  // at start-up was left out.
  h.run({clickOn(Form1->ImageInstall), moveOnto(Install->Cancel)});
  // The command's preparation and the highlight draw; the choice lines stay empty.
  EXPECT_TRUE(holds(Install->Button, rendered(gSetup->font42.get(), "Instalovat", state::kPaletteLabel)));
  EXPECT_TRUE(progressShows("0%", 0));
  EXPECT_TRUE(holds(Install->Cancel, rendered(gSetup->font42.get(), "Zrušit"_cz.c_str(), state::kPaletteLabelHot)));
  // The choice lines are not among the parts those two events draw, so they are still empty with
  // the dialog open.
  EXPECT_TRUE(holdsNothing(Install->choiceImage(1)));
  EXPECT_TRUE(holdsNothing(Install->InstallBack));
}

}  // namespace
}  // namespace uitest
