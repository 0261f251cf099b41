// The terminal commands on a game folder that is not in the state they expect: another run
// holding it, leftovers of an interrupted run, a game whose own files are damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "harness.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Outcome {
  int exit = -1;
  std::string err;
};

Outcome command(Harness& h, const std::string& args) {
  const std::string err = h.f.dir / "stderr.txt";
  const std::string line = std::string("'") + BREVANTA_INSTALLER + "' --game-dir '" + h.gameDir() + "' --yes " + args +
                           " >/dev/null 2>'" + err + "'";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(err)};
}

std::map<std::string, std::string> folder(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? contents(e.path().string()) : "(not a file)";
  return files;
}

TEST(TerminalSafety, ASecondRunWaitsForTheFirst) {
  Harness h(gameOf());
  ASSERT_EQ(h.terminal("install"), 0);
  const std::string lockPath = h.gameDir() + "/v2azadi.vur.lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // another run holds the folder
  const auto before = folder(h.gameDir());
  for (const char* c : {"install", "uninstall", "repair"}) {
    SCOPED_TRACE(c);
    Outcome r = command(h, c);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("Do této hry se právě instaluje čeština jiným spuštěním instalátoru."), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("v2azadi.vur.lock"), std::string::npos) << "the message names the lock: " << r.err;
    EXPECT_EQ(folder(h.gameDir()), before);
  }
  // The commands that only read take no lock and write nothing.
  for (const char* c : {"info", "coverage"}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(command(h, c).exit, 0);
    EXPECT_EQ(folder(h.gameDir()), before);
  }
  // The other run ended without removing its lock file: the next run takes the folder over.
  ::close(fd);
  EXPECT_EQ(command(h, "uninstall").exit, 0);
  EXPECT_FALSE(fs::exists(h.delta()));
  EXPECT_FALSE(fs::exists(lockPath));
}

TEST(TerminalSafety, UninstallAndRepairRemoveLeftoversWhateverIsInstalled) {
  for (bool installed : {false, true}) {
    for (const char* c : {"uninstall", "repair"}) {
      SCOPED_TRACE(std::string(c) + (installed ? " with an installation" : " without one"));
      Harness h(gameOf());
      if (installed) {
        ASSERT_EQ(h.terminal("install"), 0);
      }
      std::ofstream(h.gameDir() + "/v2azadi.vur.tmp") << "half an archive";
      std::ofstream(h.gameDir() + "/d2lang.dll.brevanta-new") << "half a library";
      EXPECT_EQ(command(h, c).exit, 0);
      EXPECT_FALSE(fs::exists(h.gameDir() + "/v2azadi.vur.tmp"));
      EXPECT_FALSE(fs::exists(h.gameDir() + "/d2lang.dll.brevanta-new"));
    }
  }
}

TEST(TerminalSafety, UninstallAndRepairNeedOnlyTheFolderTheLibraryAndTheArchive) {
  struct Case {
    const char* what;
    std::function<void(const std::string& game)> damage;
  };
  const std::vector<Case> cases = {
      {"Game.exe without a version", [](const std::string& g) { std::ofstream(g + "/Game.exe") << "MZ damaged"; }},
      {"no Game.exe", [](const std::string& g) { fs::remove(g + "/Game.exe"); }},
      {"no D2data.mpq", [](const std::string& g) { fs::remove(g + "/D2data.mpq"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(gameOf());
    const std::string original = contents(h.langDll());
    ASSERT_EQ(h.terminal("install"), 0);
    const std::string changed = contents(h.langDll());
    c.damage(h.gameDir());
    // The game put its own library back: repair changes it again.
    std::ofstream(h.langDll(), std::ios::binary | std::ios::trunc) << original;
    Outcome r = command(h, "repair");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(contents(h.langDll()), changed);
    r = command(h, "uninstall");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(contents(h.langDll()), original);
    EXPECT_FALSE(fs::exists(h.delta()));
    EXPECT_EQ(command(h, "install").exit, 3);  // an installation still needs the whole game
  }
}

}  // namespace
}  // namespace uitest
