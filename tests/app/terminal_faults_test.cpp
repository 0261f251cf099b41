// The terminal's commands, run in this process so that one call on a game file can fail: every
// numbered message a failed call causes (the uninstall's and the repair's "dll-N") is followed by
// the file and the system's reason, exactly as the window shows them; a library that is merely
// not there adds no such line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "fixture.h"
#include "support/game_file_faults.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Call;
using testsupport::GameFileFaults;

struct CommandRun {
  int status = 0;
  std::string err;  // what the command wrote on stderr
};

// `brevanta --game-dir GAME --package PACKAGE --yes COMMAND`, its stderr captured.
CommandRun brevanta(installtest::Fixture& f, const std::string& package, const std::string& command) {
  std::vector<std::string> args = {"brevanta", "--game-dir", f.game, "--package", package, "--yes", command};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* captured = std::tmpfile();
  ::dup2(::fileno(captured), 2);
  CommandRun r;
  r.status = app::runCommand(static_cast<int>(argv.size()), argv.data());
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(captured);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, captured)) > 0;) r.err.append(buffer, n);
  std::fclose(captured);
  return r;
}

struct Game {
  installtest::Fixture f;
  std::string package = f.dir / "package.mpq";
  Game() {
    EXPECT_TRUE(f.makeGame({}));
    f.makePackage();
    f.package.write(package);
  }
};

TEST(TerminalFaults, ANumberedMessageCausedByAFailedCallNamesTheFileAndTheReason) {
  struct Case {
    const char* what;
    std::function<void(Game&)> prepare;
    std::string command;
    std::string file;
    std::vector<Call> calls;
    const char* message;  // how the numbered messages begin
  };
  const std::vector<Case> cases = {
      {"uninstall",
       [](Game& g) { ASSERT_EQ(brevanta(g.f, g.package, "install").status, 0); },
       "uninstall",
       "d2lang.dll",
       {Call::open, Call::read, Call::seek},
       "Chyba v odinstalování dll-"},
      {"uninstall, the kept original",
       [](Game& g) { ASSERT_EQ(brevanta(g.f, g.package, "install").status, 0); },
       "uninstall",
       "d2lang.dll.brevanta-orig",
       {Call::open, Call::read, Call::stat},
       "Chyba v odinstalování dll-"},
      {"repair of a library the game put back",
       [](Game& g) {
         const auto original = testsupport::readBytes(g.f.game + "/d2lang.dll");
         ASSERT_EQ(brevanta(g.f, g.package, "install").status, 0);
         g.f.dir.write("Diablo II/d2lang.dll", original);
       },
       "repair",
       "d2lang.dll",
       {Call::open, Call::read, Call::seek},
       "Chyba v instalaci dll-"},
  };
  const std::string reason = std::strerror(EIO);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    c.prepare(g);
    const std::string pristine = g.f.dir / "pristine";
    fs::copy(g.f.game, pristine, fs::copy_options::recursive);
    const std::string failing = g.f.game + "/" + c.file;
    int numbered = 0;
    GameFileFaults faults;
    for (Call call : c.calls) {
      for (int nth = 1; nth < 200; ++nth) {
        SCOPED_TRACE(std::string(testsupport::nameOf(call)) + " #" + std::to_string(nth));
        fs::remove_all(g.f.game);
        fs::copy(pristine, g.f.game, fs::copy_options::recursive);
        faults.arm(c.file, call, nth);
        const CommandRun r = brevanta(g.f, g.package, c.command);
        faults.disarm();
        if (!faults.hit()) break;
        const std::size_t at = r.err.find(c.message);
        if (at == std::string::npos) continue;
        ++numbered;
        EXPECT_EQ(r.status, 1);
        // The message's own lines, then the file and the reason.
        const std::size_t reasonAt = r.err.find("\n" + failing + ": " + reason + "\n", at);
        EXPECT_NE(reasonAt, std::string::npos) << r.err;
      }
    }
    EXPECT_GT(numbered, 0) << "no failing call caused a numbered message";
  }
}

TEST(TerminalFaults, AMissingLibraryAddsNoReasonLine) {
  Game g;
  const CommandRun install = brevanta(g.f, g.package, "install");
  ASSERT_EQ(install.status, 0) << install.err;
  fs::remove(g.f.game + "/d2lang.dll");
  const CommandRun r = brevanta(g.f, g.package, "uninstall");
  EXPECT_EQ(r.status, 1);
  const std::string shown = "Chyba v odinstalování dll--4!\n";
  ASSERT_GE(r.err.size(), shown.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - shown.size()), shown) << "the message is the last line: " << r.err;
}

}  // namespace
