// A game file that is there but cannot be read for a moment (a virus scanner's lock, a network
// folder, a USB drive) is never taken for a missing one: one failed open, read, seek or look at
// the patch archive, the expansion, the language library or its kept original either changes
// nothing in what a command does, or stops the command with the file and the system's reason,
// the game folder as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "install/procedure.h"
#include "platform/file_probe.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/game_file_faults.h"
#include "state/report.h"
#include "state/status.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;

using testsupport::Call;
using testsupport::GameFileFaults;
using testsupport::nameOf;

std::vector<std::uint8_t> bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::int64_t mtimeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Each file of the game folder: its size and a hash of its bytes, and (`times`) its
// modification time.
std::map<std::string, std::string> folderOf(const std::string& dir, bool times) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytesOf(e.path().string())) h = (h ^ b) * 1099511628211ull;
    std::string line = std::to_string(e.file_size()) + " bytes, " + std::to_string(h);
    if (times) line += ", time " + std::to_string(mtimeOf(e.path().string()));
    files[e.path().filename().string()] = line;
  }
  return files;
}

enum class Command { install, repair, uninstall };

struct Outcome {
  std::vector<std::string> messages;  // UTF-8, as the terminal shows them
  std::string reasonLine;             // the last failed call on a file, as the terminal shows it
  bool repairFound = false;           // the repair found something to do
  std::map<std::string, std::string> folder;
};

// One command as the terminal runs it: the start-up, the state refreshed (a game file that
// cannot be read stops it there), then the command's own work.
Outcome runCommand(Fixture& f, Command command) {
  Outcome o;
  platform::takeFileFailure();
  auto show = [&](const char* text) { o.messages.push_back(platform::toUtf8(text)); };
  auto s = f.start();
  auto end = [&] {
    if (auto failure = platform::takeFileFailure()) o.reasonLine = failure->file + ": " + failure->reason;
    s.reset();
    o.folder = folderOf(f.game, false);
    return o;
  };
  if (s->status != 0) {
    state::composeStartupMessage(*s);
    show(s->message.c_str());
    return end();
  }
  state::removeLeftovers(*s);
  s->refreshInstallState(nullptr);
  if (state::stopOnGameFileFault(*s, show)) return end();
  auto install = [&](bool asInstalled) {
    RecordingView view;
    install::InstallChoices c(*s, &view);
    if (asInstalled) {
      c.loadInstalledChoices();
    } else {
      c.optionChosen.fill(0);
      for (int k = 1; k <= 9; ++k) c.optionChosen[static_cast<std::size_t>(k)] = 1;
    }
    install::ButtonClick(c);
    for (const std::string& m : view.messages) o.messages.push_back(platform::toUtf8(m));
  };
  switch (command) {
    case Command::install: install(false); break;
    case Command::repair:
      o.repairFound = s->needsRepair;
      if (s->needsRepair && state::repairNeedsInstallation(*s, show)) install(true);
      break;
    case Command::uninstall:
      if (s->localizationInstalled) state::uninstallLocalization(*s, show);
      break;
  }
  return end();
}

struct Scenario {
  const char* what;
  Command command;
  // Brings the freshly made game into the state the command starts from.
  std::function<void(Fixture&)> prepare;
};

void installAll(Fixture& f) {
  auto s = f.start();
  ASSERT_EQ(s->status, 0);
  install::InstallChoices c(*s);
  c.optionChosen.fill(0);
  for (int k = 1; k <= 9; ++k) c.optionChosen[static_cast<std::size_t>(k)] = 1;
  install::ButtonClick(c);
  ASSERT_EQ(c.installResult, 0);
}

std::string joined(const Outcome& o) {
  std::string all;
  for (const std::string& m : o.messages) all += m + "\n";
  return all + o.reasonLine;
}

// Every failing call in turn, of each kind on each file: the command does exactly what it does
// without the fault (same messages, same decision, same files with the same bytes, the library
// with its old time after an uninstall), or it stops with a message and the file's name and
// reason, and the game folder is exactly as before (times included).
TEST(GameFileFaults, OneFailedCallNeverTurnsIntoAWrongResult) {
  const std::vector<Scenario> scenarios = {
      {"install into a fresh game", Command::install, [](Fixture&) {}},
      {"repair of an installation whose archive is gone", Command::repair,
       [](Fixture& f) {
         installAll(f);
         fs::remove(f.delta());
       }},
      {"uninstall", Command::uninstall, [](Fixture& f) { installAll(f); }},
  };
  const std::vector<std::string> files = {"Patch_D2.mpq", "D2exp.mpq",  "d2lang.dll", "d2lang.dll.brevanta-orig",
                                          "Game.exe",     "v2azadi.vur"};
  const std::vector<Call> calls = {Call::open, Call::read, Call::seek, Call::stat};
  const std::string reason = std::strerror(EIO);

  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    scenario.prepare(f);
    const std::string pristine = f.dir / "pristine";
    fs::copy(f.game, pristine, fs::copy_options::recursive);
    auto restore = [&] {
      fs::remove_all(f.game);
      fs::copy(pristine, f.game, fs::copy_options::recursive);
    };

    const Outcome clean = runCommand(f, scenario.command);
    ASSERT_TRUE(clean.messages.empty()) << joined(clean);
    restore();
    const std::int64_t keptTime = mtimeOf(f.game + "/d2lang.dll.brevanta-orig");
    const Outcome again = runCommand(f, scenario.command);
    const bool keepsTime = scenario.command == Command::uninstall && mtimeOf(f.game + "/d2lang.dll") == keptTime;
    ASSERT_EQ(again.folder, clean.folder) << "the command gives the same files every time";

    GameFileFaults faults;
    int stopped = 0, unchanged = 0;
    for (const std::string& file : files) {
      for (Call call : calls) {
        for (int nth = 1; nth < 400; ++nth) {
          SCOPED_TRACE(file + ": " + nameOf(call) + " #" + std::to_string(nth));
          restore();
          const std::int64_t timeBefore = mtimeOf(f.game + "/d2lang.dll.brevanta-orig");
          const auto before = folderOf(f.game, true);
          faults.arm(file, call, nth);
          const Outcome o = runCommand(f, scenario.command);
          faults.disarm();
          if (!faults.hit()) break;
          if (o.messages.empty()) {
            ++unchanged;
            EXPECT_EQ(o.folder, clean.folder);
            EXPECT_EQ(o.repairFound, clean.repairFound);
            if (keepsTime) {
              EXPECT_EQ(mtimeOf(f.game + "/d2lang.dll"), timeBefore) << "the library keeps its old time";
            }
          } else {
            ++stopped;
            const std::string all = joined(o);
            EXPECT_NE(all.find(file), std::string::npos) << all;
            EXPECT_NE(all.find(reason), std::string::npos) << all;
            EXPECT_EQ(folderOf(f.game, true), before) << all;
          }
        }
      }
    }
    std::printf("%s: %d failed calls stopped the command, %d changed nothing in its result\n", scenario.what, stopped,
                unchanged);
    EXPECT_GT(stopped, 0);
  }
}

// The report over a localization archive or a Game.exe that cannot be read for a moment: it
// is what it is without the fault, or the command stops naming the file and the reason. An
// archive that does not open is no archive that is not there, and a Game.exe that cannot be
// read is no game without a version.
TEST(GameFileFaults, TheReportIsNeverComposedFromAFailedRead) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  installAll(f);
  auto report = [&](std::string& shown) {
    platform::takeFileFailure();
    auto s = f.start();
    if (s->status != 0) {
      state::composeStartupMessage(*s);
      shown = platform::toUtf8(s->message.str());
      return std::string();
    }
    state::ReportLines lines;
    state::composeReport(*s, lines);
    if (state::stopOnGameFileFault(*s, [&](const char* text) { shown = platform::toUtf8(text); })) return std::string();
    std::string all;
    for (const auto& l : lines) all += platform::toUtf8(l.str()) + "\n";
    return all;
  };
  std::string none;
  const std::string clean = report(none);
  ASSERT_TRUE(none.empty()) << none;
  ASSERT_NE(clean.find("v1."), std::string::npos) << clean;

  GameFileFaults faults;
  int stopped = 0;
  for (const char* file : {"v2azadi.vur", "Game.exe"}) {
    for (Call call : {Call::open, Call::read, Call::seek}) {
      for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(std::string(file) + ": " + nameOf(call) + " #" + std::to_string(nth));
        std::string shown;
        faults.arm(file, call, nth);
        const std::string lines = report(shown);
        faults.disarm();
        if (!faults.hit()) break;
        if (shown.empty()) {
          EXPECT_EQ(lines, clean);
        } else {
          ++stopped;
          EXPECT_NE(shown.find(f.game + "/" + file + ": " + std::strerror(EIO)), std::string::npos) << shown;
        }
      }
    }
  }
  EXPECT_GT(stopped, 0);
}

// Start-up over a game file that cannot be looked at: the start stops on it, naming the file and
// the reason, where a missing file would give its own answer (the game not found, no expansion,
// no patch archive).
TEST(GameFileFaults, AStartUpLookThatFailsIsNoMissingFile) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  GameFileFaults faults;
  for (const char* file : {"D2data.mpq", "Game.exe", "D2char.mpq", "D2exp.mpq", "D2xmusic.mpq", "Patch_D2.mpq"}) {
    SCOPED_TRACE(file);
    faults.arm(file, Call::stat, 1);
    auto s = f.start();
    faults.disarm();
    ASSERT_TRUE(faults.hit());
    EXPECT_EQ(s->status, state::status::kGameFileUnreadable);
    state::composeStartupMessage(*s);
    const std::string shown = platform::toUtf8(s->message.str());
    EXPECT_NE(shown.find(f.game + "/" + file + ": " + std::strerror(EIO)), std::string::npos) << shown;
  }
  fs::remove(f.game + "/D2data.mpq");
  EXPECT_EQ(f.start()->status, state::status::kNoGameArchive) << "a file that is not there is still missing";
}

}  // namespace
}  // namespace installtest
