// The keyboard in every window, driven like a user: a table of window x keys -> what happens.
// A key lights a command as the pointer does (red label, hover sound) and runs it as a click
// does (click sound, the same busy rule).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "harness.h"
#include "platform/text.h"

using platform::operator""_cz;

namespace uitest {
namespace {

namespace fs = std::filesystem;
using platform::ssAlt;
using platform::ssCtrl;
using platform::ssShift;
using state::gSetup;
using ui::Form1;
using ui::Form2;
using ui::Info3;
using ui::Install;

Step key(platform::Key k, platform::ShiftState shift = 0) { return Step::keyPress(k, shift); }
const Step kTab = key(platform::vkTab);
const Step kBackTab = key(platform::vkTab, ssShift);
const Step kEnter = key(platform::vkReturn);
const Step kEscape = key(platform::vkEscape);
const Step kSpace = key(platform::vkSpace);
const Step kUp = key(platform::vkUp);
const Step kDown = key(platform::vkDown);
const Step kLeft = key(platform::vkLeft);
const Step kRight = key(platform::vkRight);
const Step kAltF4 = key(platform::vkF4, ssAlt);

bool labelLit(const platform::Image& image, const char* label, bool lit = true) {
  return holds(image, rendered(gSetup->font42.get(), label, lit ? state::kPaletteLabelHot : state::kPaletteLabel));
}
bool choiceLit(int k, bool ticked) {
  return holds(Install->choiceImage(k),
               renderedChoice(Install->optionLabel[k].c_str(), ticked, state::kPaletteTextHot));
}
std::vector<int> chosen() {
  std::vector<int> out;
  for (int k = 1; k <= 10; ++k)
    if (Install->choices().chosen(k)) out.push_back(k);
  return out;
}
// How many of the main window's commands are lit.
int litCommands() {
  int n = 0;
  for (const state::MenuButton* b :
       {&gSetup->btnInstall, &gSetup->btnUninstall, &gSetup->btnRepair, &gSetup->btnInfo, &gSetup->btnExit})
    n += b->highlighted;
  return n;
}

enum class Window { main, mainInstalled, install, question, info };

struct Case {
  const char* what;
  Window window;
  std::vector<Step> keys;
  std::function<void(Harness&)> expect;
};

// After the keys the pointer goes to "Ukončit": it lights only when the main window takes input
// again, that is when the dialog has closed.
bool backInTheMainWindow() { return gSetup && gSetup->btnExit.highlighted; }

TEST(Keyboard, EachWindowAnswersItsKeys) {
  const Case cases[] = {
      // The main window: the commands from the top down; nobody quits by Escape.
      {"main: Escape does nothing",
       Window::main,
       {kEscape, kEscape},
       [](Harness& h) {
         EXPECT_EQ(h.presents(*Form1), 1);  // not a pixel redrawn
         EXPECT_EQ(h.clickSounds(), 0);
         EXPECT_NE(gSetup, nullptr);
       }},
      {"main: Enter with nothing lit does nothing",
       Window::main,
       {kEnter, kSpace, key(platform::vkReturn, ssCtrl)},
       [](Harness& h) {
         EXPECT_EQ(h.presents(*Form1), 1);
         EXPECT_EQ(h.presents(*Install), 0);
       }},
      {"main: Tab lights Instalovat with the hover sound",
       Window::main,
       {kTab},
       [](Harness& h) {
         EXPECT_TRUE(gSetup->btnInstall.highlighted);
         EXPECT_EQ(litCommands(), 1);
         EXPECT_TRUE(labelLit(Form1->ImageInstall, "Instalovat"));
         EXPECT_TRUE(frameShows(h.frame(*Form1), Form1->ImageInstall));
         EXPECT_EQ(h.hoverSounds(), 1);
       }},
      {"main: a second Tab passes the commands not offered by",
       Window::main,
       {kTab, kTab},
       [](Harness& h) {
         EXPECT_TRUE(gSetup->btnInfo.highlighted);
         EXPECT_EQ(litCommands(), 1);
         EXPECT_TRUE(labelLit(Form1->ImageInfo, "Info"));
         EXPECT_TRUE(labelLit(Form1->ImageInstall, "Instalovat", false));
         EXPECT_EQ(h.hoverSounds(), 1);  // Info sounds only with a localization installed
       }},
      {"main: Shift+Tab and Up start from the bottom",
       Window::main,
       {kBackTab, kUp, kUp},
       [](Harness&) {
         EXPECT_TRUE(gSetup->btnInstall.highlighted);  // Ukončit, Info, Instalovat
         EXPECT_EQ(litCommands(), 1);
       }},
      {"main: Down goes round from the last to the first",
       Window::main,
       {kDown, kDown, kDown, kDown, kRight},
       [](Harness& h) {
         EXPECT_TRUE(gSetup->btnInfo.highlighted);  // Instalovat, Info, Ukončit, Instalovat, Info
         EXPECT_EQ(h.hoverSounds(), 3);             // Instalovat twice, Ukončit once
       }},
      {"main: Enter runs the lit command",
       Window::main,
       {kTab, kEnter},
       [](Harness& h) {
         EXPECT_GT(h.presents(*Install), 0);
         EXPECT_EQ(h.clickSounds(), 1);
       }},
      {"main: a held Enter does not go on into the dialog",
       Window::main,
       {kTab, kEnter, kEnter.held(), kEnter.held()},
       [](Harness& h) {
         EXPECT_GT(h.presents(*Install), 0);
         EXPECT_FALSE(fs::exists(h.delta()));  // the dialog's Enter would have installed
       }},
      {"main: Enter on Ukončit ends the program",
       Window::main,
       {kBackTab, kEnter},
       [](Harness& h) {
         EXPECT_EQ(gSetup, nullptr);  // the exit command released SETUP
         EXPECT_EQ(h.syncClicks(), 1);
       }},
      {"main: Alt+F4 closes the window as its close box",
       Window::main,
       {kAltF4, kEscape},
       [](Harness&) {
         EXPECT_EQ(platform::headless::stepsLeft(), 1u);  // the program ended before the Escape
         EXPECT_EQ(platform::application().exitCode(), 0);
         EXPECT_NE(gSetup, nullptr);  // not the exit command
       }},
      {"main, installed: Odinstalovat is offered and lit second",
       Window::mainInstalled,
       {kDown, kDown},
       [](Harness& h) {
         EXPECT_TRUE(gSetup->btnUninstall.highlighted);
         EXPECT_TRUE(labelLit(Form1->ImageDeinstall, "Odinstalovat"));
         EXPECT_EQ(h.hoverSounds(), 2);
       }},
      {"main, installed: Enter alone on the uninstall question keeps the localization",
       Window::mainInstalled,
       {kDown, kDown, kEnter, kEnter},
       [](Harness& h) {
         EXPECT_TRUE(fs::exists(h.delta()));  // "Ne": nothing was lit
         ASSERT_NE(gSetup, nullptr);
         EXPECT_TRUE(gSetup->localizationInstalled);
         EXPECT_EQ(h.clickSounds(), 2);  // the command and "Ne"
       }},
      {"main, installed: keys wait while the uninstall is busy",
       Window::mainInstalled,
       {kDown, kDown, kEnter, kTab, kEnter /* the lit "Ano" */, kBackTab.whileBusy(), kEnter.whileBusy()},
       [](Harness& h) {
         EXPECT_FALSE(fs::exists(h.delta()));  // uninstalled
         ASSERT_NE(gSetup, nullptr);           // Ukončit was neither lit nor run
         EXPECT_EQ(litCommands(), 0);
         EXPECT_EQ(h.clickSounds(), 2);  // the command and "Ano"
         EXPECT_EQ(h.hoverSounds(), 3);  // Přeinstalovat, Odinstalovat and "Ano" before the run
       }},

      // The install dialog: choices 1-5, 6-10, Vybrat vše, the button, Zrušit.
      {"install: Escape is Zrušit",
       Window::install,
       {kEscape},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_EQ(h.clickSounds(), 2);  // the command and Zrušit
         EXPECT_TRUE(holds(Install->Procent, rendered(gSetup->font16.get(), "100%", state::kPaletteText)));
         EXPECT_FALSE(fs::exists(h.delta()));
       }},
      {"install: Enter with nothing lit installs",
       Window::install,
       {kEnter},
       [](Harness&) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_EQ(Install->installResult(), 0);
         EXPECT_TRUE(gSetup->localizationInstalled);
       }},
      {"install: Tab lights the first choice",
       Window::install,
       {kTab},
       [](Harness& h) {
         EXPECT_TRUE(choiceLit(1, true));
         EXPECT_TRUE(frameShows(h.frame(*Install), Install->choiceImage(1)));
         EXPECT_EQ(h.hoverSounds(), 2);  // the command, then the choice
       }},
      {"install: Space clears the lit choice and ticks it again",
       Window::install,
       {kTab, kSpace},
       [](Harness& h) {
         EXPECT_EQ(chosen(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
         EXPECT_TRUE(choiceLit(1, false));
         EXPECT_EQ(h.clickSounds(), 2);
       }},
      {"install: Enter on a lit choice toggles it",
       Window::install,
       {kDown, kDown, kEnter, kEnter, kEnter},
       [](Harness&) {
         EXPECT_EQ(chosen(), (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}));
         EXPECT_TRUE(choiceLit(2, false));
         EXPECT_FALSE(backInTheMainWindow());  // still in the dialog
       }},
      {"install: Right and Left cross between the columns",
       Window::install,
       {kDown, kDown, kRight, kRight, kLeft, kLeft, kRight},
       [](Harness& h) {
         EXPECT_TRUE(Install->optionHover[7]);
         EXPECT_FALSE(Install->optionHover[2]);
         EXPECT_TRUE(choiceLit(7, true));
         // The command, 1, 2, 7, 2, 7: from the right column Right finds no other, nor Left
         // from the left one.
         EXPECT_EQ(h.hoverSounds(), 6);
       }},
      {"install: the tenth line is passed by without a subtitle archive", Window::install, std::vector<Step>(10, kTab),
       [](Harness&) {
         EXPECT_TRUE(Install->selectAllHover);
         EXPECT_FALSE(Install->optionHover[10]);
       }},
      {"install: Enter on Vybrat vše chooses every part",
       Window::install,
       {kTab, kSpace, kBackTab, kUp, kUp, kEnter},
       [](Harness&) {
         EXPECT_TRUE(Install->selectAllHover);  // Zrušit, the button, Vybrat vše
         EXPECT_EQ(chosen(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
       }},
      {"install: Enter on a lit Zrušit cancels",
       Window::install,
       {kBackTab, kEnter},
       [](Harness&) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_FALSE(gSetup->localizationInstalled);
       }},
      {"install: Alt+F4 does not close a dialog without a close box",
       Window::install,
       {kAltF4},
       [](Harness&) { EXPECT_FALSE(backInTheMainWindow()); }},
      {"install: Escape during a run ends the run",
       Window::install,
       {kEnter, kEscape.whileBusy(), Step::ok()},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_FALSE(fs::exists(h.delta()));  // cancelled: the game as it was
         EXPECT_FALSE(gSetup->localizationInstalled);
         EXPECT_NE(Install->installResult(), 0);
       }},
      {"install: keys wait while the run is busy",
       Window::install,
       {kEnter, kTab.whileBusy(), kSpace.whileBusy()},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_TRUE(fs::exists(h.delta()));  // not cancelled
         EXPECT_EQ(chosen(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
         EXPECT_FALSE(Install->optionHover[1]);
       }},

      // The question (a forced language): "Ano" and "Ne" side by side.
      {"question: Escape answers Ne",
       Window::question,
       {kEscape},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_EQ(h.presents(*Install), 0);
       }},
      {"question: Enter with nothing lit answers Ne",
       Window::question,
       {kEnter},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_EQ(h.presents(*Install), 0);
       }},
      {"question: Enter on the lit Ano answers Ano",
       Window::question,
       {kTab, kEnter},
       [](Harness& h) { EXPECT_GT(h.presents(*Install), 0); }},
      {"question: Tab lights Ano, then Ne",
       Window::question,
       {kTab, kTab},
       [](Harness& h) {
         EXPECT_TRUE(labelLit(Form2->Ine, "Ne"));
         EXPECT_TRUE(labelLit(Form2->Iano, "Ano", false));
         EXPECT_TRUE(frameShows(h.frame(*Form2), Form2->Ine));
         EXPECT_EQ(h.hoverSounds(), 3);  // the command, Ano, Ne
       }},
      {"question: Enter answers with the lit button",
       Window::question,
       {kLeft, kEnter},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());  // Left from nothing lights the last: Ne
         EXPECT_EQ(h.presents(*Install), 0);
       }},
      {"question: Alt+F4 does not answer",
       Window::question,
       {kAltF4},
       [](Harness& h) {
         EXPECT_FALSE(backInTheMainWindow());
         EXPECT_EQ(h.presents(*Install), 0);
       }},

      // The report: one command.
      {"report: Escape closes it",
       Window::info,
       {kEscape},
       [](Harness& h) {
         EXPECT_TRUE(backInTheMainWindow());
         EXPECT_EQ(Info3->modalResult(), platform::mrCancel);
         EXPECT_EQ(h.clickSounds(), 2);  // the command and Zrušit
       }},
      {"report: Enter closes it", Window::info, {kEnter}, [](Harness&) { EXPECT_TRUE(backInTheMainWindow()); }},
      {"report: Tab lights Zrušit once",
       Window::info,
       {kTab, kTab, kDown},
       [](Harness& h) {
         EXPECT_TRUE(labelLit(Info3->ImageZrusit, "Zrušit"_cz.c_str()));
         EXPECT_TRUE(frameShows(h.frame(*Info3), Info3->ImageZrusit));
         EXPECT_EQ(h.hoverSounds(), 1);  // Zrušit (Info sounds only with a localization)
         EXPECT_FALSE(backInTheMainWindow());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.window == Window::question ? gameOf("1.11", true, 2) : gameOf());
    if (c.window == Window::mainInstalled) {
      ASSERT_EQ(h.terminal("install"), 0);
    }
    h.start();
    std::vector<Step> script;
    if (c.window == Window::install || c.window == Window::question) script.push_back(clickOn(Form1->ImageInstall));
    if (c.window == Window::info) script.push_back(clickOn(Form1->ImageInfo));
    script.insert(script.end(), c.keys.begin(), c.keys.end());
    if (c.window != Window::main && c.window != Window::mainInstalled) script.push_back(moveOnto(Form1->ImageZrusit));
    h.run(script);
    c.expect(h);
  }
}

}  // namespace
}  // namespace uitest
