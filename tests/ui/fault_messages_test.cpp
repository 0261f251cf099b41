// The window's messages over a file that could not be read: every numbered message a failed call
// on a file caused (the start-up's, the uninstall's and the repair's "dll-N", an installation's
// steps) shows the file and the system's reason under its own unchanged text, as the terminal
// prints them; a file that is merely not there adds no such line. The Info command over a game
// file that cannot be read shows that fault, never a report built on a guess.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/text.h"
#include "support/game_file_faults.h"

using platform::operator""_cz;

namespace uitest {
namespace {

namespace fs = std::filesystem;
using state::gSetup;
using testsupport::Call;
using testsupport::GameFileFaults;
using ui::Form1;

std::vector<std::string> shownMessages() {
  std::vector<std::string> texts;
  for (const auto& m : platform::headless::messages()) texts.push_back(platform::toUtf8(m.text));
  return texts;
}

struct Case {
  const char* what;
  std::function<void(Harness&)> prepare;  // the game as the command finds it
  std::string file;                       // the file whose calls fail, one at a time
  std::vector<Call> calls;
  bool duringStart;  // the calls of the start-up, else those of the command
  std::function<std::vector<Step>()> script;
};

// One failing call at each point: every numbered message it causes ("Chyba v ..." with its code,
// not the game-file fault, whose text names the file anyway) carries the file and the reason on
// the line below its text.
TEST(FaultMessages, ANumberedMessageCausedByAFailedCallNamesTheFileAndTheReason) {
  const auto installed = [](Harness& h) { ASSERT_EQ(h.terminal("install"), 0); };
  const std::vector<Case> cases = {
      {"start-up, the installer's own file",
       [](Harness&) {},
       "brevanta",
       {Call::read, Call::seek},
       true,
       [] { return std::vector<Step>{}; }},
      {"uninstall",
       installed,
       "d2lang.dll",
       {Call::open, Call::read, Call::seek},
       false,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano)};
       }},
      {"uninstall, the kept original",
       installed,
       "d2lang.dll.brevanta-orig",
       {Call::open, Call::read, Call::stat},
       false,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano)};
       }},
      {"repair of a library the game put back",
       [](Harness& h) {
         const auto original = testsupport::readBytes(h.langDll());
         ASSERT_EQ(h.terminal("install"), 0);
         h.f.dir.write("Diablo II/d2lang.dll", original);
       },
       "d2lang.dll",
       {Call::open, Call::read, Call::seek},
       false,
       [] { return std::vector<Step>{clickOn(Form1->ImageOpravit)}; }},
      {"repair by installing again",
       [](Harness& h) {
         ASSERT_EQ(h.terminal("install"), 0);
         fs::remove(h.delta());
       },
       "Patch_D2.mpq",
       {Call::open, Call::read, Call::seek},
       false,
       [] {
         return std::vector<Step>{clickOn(Form1->ImageOpravit), clickOn(ui::Install->Button)};
       }},
  };
  const std::string reason = std::strerror(EIO);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The failing layer outlives the harness: the program it ends still closes files it opened.
    GameFileFaults faults;
    Harness h;
    c.prepare(h);
    const std::string pristine = h.f.dir / "pristine";
    fs::copy(h.gameDir(), pristine, fs::copy_options::recursive);
    const std::string failing =
        c.file == "brevanta" ? fs::path(BREVANTA_INSTALLER).string() : h.gameDir() + "/" + c.file;
    int numbered = 0;
    for (Call call : c.calls) {
      // The first calls one by one, then ever sparser: each window start costs, and a long read
      // of an archive repeats the same few places.
      for (int nth = 1; nth < 400; nth += nth < 8 ? 1 : nth / 2) {
        SCOPED_TRACE(std::string(testsupport::nameOf(call)) + " #" + std::to_string(nth));
        fs::remove_all(h.gameDir());
        fs::copy(pristine, h.gameDir(), fs::copy_options::recursive);
        platform::headless::messages().clear();
        if (c.duringStart) faults.arm(c.file, call, nth);
        h.start();
        if (!c.duringStart) faults.arm(c.file, call, nth);
        if (h.program().started()) h.run(c.script());
        faults.disarm();
        if (!faults.hit()) break;
        for (const std::string& m : shownMessages()) {
          // A read that failed says nothing of what the download holds.
          EXPECT_EQ(m.find("Soubor instalátoru je poškozený"), std::string::npos) << m;
          if (m.rfind("Chyba v ", 0) != 0) continue;
          ++numbered;
          const std::string line = "\n" + failing + ": " + reason;
          EXPECT_TRUE(m.size() > line.size() && m.compare(m.size() - line.size(), line.size(), line) == 0) << m;
        }
      }
    }
    EXPECT_GT(numbered, 0) << "no failing call caused a numbered message";
  }
}

// A file that is not there is said by the message alone: no reason line under it.
TEST(FaultMessages, AMissingLibraryAddsNoReasonLine) {
  Harness h;
  ASSERT_EQ(h.terminal("install"), 0);
  fs::remove(h.langDll());
  h.start();
  platform::headless::messages().clear();
  h.run({clickOn(Form1->ImageDeinstall), clickOn(ui::Form2->Iano)});
  EXPECT_EQ(shownMessages(), std::vector<std::string>{"Chyba v odinstalování dll--4!"});
}

// The Info command over a localization archive or a Game.exe that cannot be read at that
// moment: the report is what it is without the fault, or the fault is shown with the file and
// the reason and no report opens.
TEST(FaultMessages, TheInfoCommandShowsTheFaultInsteadOfAReport) {
  GameFileFaults faults;  // outlives the harness, whose program closes files opened through it
  Harness h;
  ASSERT_EQ(h.terminal("install"), 0);
  h.start();
  h.run({clickOn(Form1->ImageInfo), clickOn(ui::Info3->ImageZrusit)});
  ASSERT_GT(h.presents(*ui::Info3), 0);
  std::vector<std::string> clean;
  for (const auto& l : ui::Info3->reportLines) clean.push_back(l.str());

  int stopped = 0;
  for (const char* file : {"v2azadi.vur", "Game.exe"}) {
    for (Call call : {Call::open, Call::read, Call::seek, Call::stat}) {
      for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(std::string(file) + ": " + testsupport::nameOf(call) + " #" + std::to_string(nth));
        h.start();
        ASSERT_TRUE(h.program().started());
        platform::headless::messages().clear();
        const int presentsBefore = h.presents(*ui::Info3);
        faults.arm(file, call, nth);
        h.run({clickOn(Form1->ImageInfo), clickOn(ui::Info3->ImageZrusit)});
        faults.disarm();
        if (!faults.hit()) break;
        const std::vector<std::string> shown = shownMessages();
        if (shown.empty()) {
          std::vector<std::string> lines;
          for (const auto& l : ui::Info3->reportLines) lines.push_back(l.str());
          EXPECT_EQ(lines, clean);
          EXPECT_GT(h.presents(*ui::Info3), presentsBefore);
        } else {
          ++stopped;
          ASSERT_EQ(shown.size(), 1u);
          EXPECT_EQ(shown[0], "Soubor hry nelze přečíst: nic nebylo změněno. Zkus to prosím znovu.\n" + h.gameDir() +
                                  "/" + file + ": " + std::strerror(EIO));
          EXPECT_EQ(h.presents(*ui::Info3), presentsBefore) << "no report opens";
        }
      }
    }
  }
  EXPECT_GT(stopped, 0);
}

}  // namespace
}  // namespace uitest
