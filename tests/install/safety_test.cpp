// What a run may and may not do to the game folder: a run that fails leaves it as it was, links
// planted under the work files' names redirect nothing, the language library keeps its bytes,
// rights, time and link, and a user who may only read the folder still sees the installation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "fixture.h"
#include "install/procedure.h"
#include "mpq/tmpq.h"
#include "platform/files.h"
#include "state/report.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every entry of the game folder: its kind and, for a file, its size and checksum.
std::map<std::string, std::string> folderSums(const std::string& dir) {
  std::map<std::string, std::string> sums;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      sums[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      sums[name] = "folder";
    } else {
      std::uint64_t h = 1469598103934665603ull;
      for (std::uint8_t b : bytesOf(e.path().string())) h = (h ^ b) * 1099511628211ull;
      sums[name] = std::to_string(fs::file_size(e.path())) + " bytes, " + std::to_string(h);
    }
  }
  return sums;
}

struct Game {
  Fixture f;
  std::vector<std::uint8_t> originalLibrary;
  Game() {
    f.makeGame({});
    f.makePackage();
    originalLibrary = bytesOf(library());
  }
  std::string library() const { return f.game + "/d2lang.dll"; }
  // The install button; the messages shown.
  std::vector<std::string> install() {
    auto s = f.start();
    EXPECT_EQ(s->status, 0);
    RecordingView view;
    install::InstallChoices c(*s, &view);
    for (int k = 1; k <= 9; ++k) c.optionChosen[static_cast<std::size_t>(k)] = 1;
    install::ButtonClick(c);
    return view.messages;
  }
  std::vector<std::string> uninstall() {
    auto s = f.start();
    std::vector<std::string> shown;
    state::uninstallLocalization(*s, [&](const char* m) { shown.push_back(m); });
    return shown;
  }
};

// A failing run, on a game with and without an earlier installation: the folder's files are
// the same before and after, the library included, and the message is the step's own.
TEST(FailedRun, LeavesTheGameFolderAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Game&)> provoke;
    rlim_t fileSizeLimit;  // 0: none
    const char* message;   // the start of the message shown
  };
  const std::vector<Case> cases = {
      {"a folder under the work name",
       [](Game& g) {
         fs::create_directory(g.f.deltaWork());
         std::ofstream(g.f.deltaWork() + "/keep") << "x";
       },
       0, "Chyba v instalaci mpq-c"},
      {"a damaged patch archive",
       [](Game& g) { writeFile(g.f.game + "/Patch_D2.mpq", std::vector<std::uint8_t>(4096, 0x5A)); }, 0,
       "Chyba v instalaci "},
      {"a disk that fills up early", [](Game&) {}, 40000, "Chyba v instalaci "},
      {"a disk that fills up late", [](Game&) {}, 110000, "Chyba v instalaci "},
  };
  for (bool installedBefore : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (installedBefore ? ", reinstalling" : ", first installation"));
      Game g;
      if (installedBefore) {
        ASSERT_TRUE(g.install().empty());
      }
      const auto before = folderSums(g.f.game);
      const std::string shown = g.f.dir / "message";
      pid_t pid = ::fork();
      if (pid == 0) {
        // The game's files are in place when the installer starts; what breaks, breaks later.
        auto s = g.f.start();
        c.provoke(g);
        if (c.fileSizeLimit) {
          ::signal(SIGXFSZ, SIG_IGN);
          rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
          ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        RecordingView view;
        install::InstallChoices choices(*s, &view);
        for (int k = 1; k <= 9; ++k) choices.optionChosen[static_cast<std::size_t>(k)] = 1;
        install::ButtonClick(choices);
        std::ofstream(shown) << (view.messages.empty() ? std::string() : view.messages.front());
        std::_Exit(choices.installResult != 0 ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      std::ifstream in(shown);
      std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      fs::remove_all(g.f.deltaWork());  // what the case itself put there
      fs::remove(g.f.game + "/Patch_D2.mpq");
      auto after = folderSums(g.f.game);
      auto expected = before;
      expected.erase("Patch_D2.mpq");
      EXPECT_EQ(after, expected);
      if (!installedBefore) {
        EXPECT_EQ(bytesOf(g.library()), g.originalLibrary);
      }
    }
  }
}

// In one session (the window stays open), a failed run after a successful one undoes nothing
// of the earlier run: the library stays changed and the archive stays.
TEST(FailedRun, DoesNotUndoAnEarlierRunOfTheSameSession) {
  Game g;
  auto s = g.f.start();
  ASSERT_EQ(s->status, 0);
  RecordingView view;
  install::InstallChoices c(*s, &view);
  for (int k = 1; k <= 9; ++k) c.optionChosen[static_cast<std::size_t>(k)] = 1;
  install::ButtonClick(c);
  ASSERT_TRUE(view.messages.empty());
  const auto installed = folderSums(g.f.game);
  fs::create_directory(g.f.deltaWork());
  std::ofstream(g.f.deltaWork() + "/keep") << "x";
  install::ButtonClick(c);
  ASSERT_EQ(view.messages.size(), 1u);
  fs::remove_all(g.f.deltaWork());
  EXPECT_EQ(folderSums(g.f.game), installed);
}

// Links under the names of the work files point out of the game folder: the installation
// succeeds, the files they point at stay as they were, and the game gets plain files.
TEST(WorkFiles, LinksUnderTheirNamesAreNotFollowed) {
  for (const char* name :
       {"v2azadi.vur.tmp", "d2lang.dll.brevanta-new", "d2lang.dll.brevanta-orig", "v2azadi.vur.lock"}) {
    SCOPED_TRACE(name);
    Game g;
    const std::string victim = g.f.dir / "victim.txt";
    std::ofstream(victim) << "not the installer's";
    fs::create_symlink(victim, g.f.game + "/" + name);
    EXPECT_TRUE(g.install().empty());
    EXPECT_EQ(bytesOf(victim), std::vector<std::uint8_t>({'n', 'o', 't', ' ', 't', 'h', 'e', ' ', 'i', 'n', 's', 't',
                                                          'a', 'l', 'l', 'e', 'r', '\'', 's'}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(g.f.delta())));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(g.library())));
    EXPECT_NE(bytesOf(g.library()), g.originalLibrary);
    EXPECT_TRUE(g.uninstall().empty());
    EXPECT_EQ(bytesOf(g.library()), g.originalLibrary);
  }
}

// The uninstall gives back the library's bytes from before the installation, whatever words it
// holds where.
TEST(Library, UninstallGivesBackTheOriginalBytesOfRandomLibraries) {
  Fixture f;
  f.makeGame({});
  f.makePackage();
  auto s = f.start();
  ASSERT_EQ(s->status, 0);
  const std::string path = f.game + "/d2lang.dll";
  std::mt19937 random(19);
  const char* words[] = {"USA", "POL", "RUS", "CHI", "DEU", "FRA"};
  int changed = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<std::uint8_t> lib(64 + random() % 400);
    for (auto& b : lib) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
    for (int w = static_cast<int>(random() % 12); w > 0; --w) {
      const std::size_t at = random() % (lib.size() - 4);
      std::memcpy(&lib[at], words[random() % 6], 4);  // at any byte position, overlaps included
    }
    writeFile(path, lib);
    if (s->checkLanguageDll("d2lang.dll", false)) continue;  // counts as changed: an install leaves it
    s->checkLanguageDll("d2lang.dll", true);
    if (s->status == -5) {  // no language word to change: refused, and left as it is
      EXPECT_EQ(bytesOf(path), lib);
      continue;
    }
    ASSERT_EQ(s->status, 0);
    if (bytesOf(path) == lib) continue;
    ++changed;
    s->restoreLanguageDll("d2lang.dll");
    ASSERT_EQ(s->status, 0);
    EXPECT_EQ(bytesOf(path), lib) << "trial " << trial;
    EXPECT_FALSE(fs::exists(path + ".brevanta-orig"));
  }
  EXPECT_GT(changed, 150);
}

// The library keeps its access rights and its link through the change and the restore, and
// gets its modification time back with its bytes.
TEST(Library, KeepsItsRightsTimeAndLink) {
  struct Case {
    const char* what;
    fs::perms perms;
    bool link;
  };
  for (const Case& c : {Case{"read-only", fs::perms(0444), false}, Case{"executable", fs::perms(0755), false},
                        Case{"a link inside the game folder", fs::perms(0644), true}}) {
    SCOPED_TRACE(c.what);
    Game g;
    std::string real = g.library();
    if (c.link) {
      fs::create_directory(g.f.game + "/lib");
      real = g.f.game + "/lib/d2lang.real";
      fs::rename(g.library(), real);
      fs::create_symlink("lib/d2lang.real", g.library());
    }
    fs::permissions(real, c.perms);
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(real, old);
    ASSERT_TRUE(g.install().empty());
    EXPECT_NE(bytesOf(real), g.originalLibrary);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, c.perms);
    EXPECT_EQ(fs::is_symlink(g.library()), c.link);
    ASSERT_TRUE(g.uninstall().empty());
    EXPECT_EQ(bytesOf(real), g.originalLibrary);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, c.perms);
    EXPECT_EQ(fs::is_symlink(g.library()), c.link);
    EXPECT_EQ(fs::last_write_time(real), old);
  }
}

// A library that links out of the game folder is not changed there.
TEST(Library, ALinkOutOfTheGameFolderIsNotWrittenThrough) {
  Game g;
  const std::string outside = g.f.dir / "d2lang.outside";
  fs::rename(g.library(), outside);
  fs::create_symlink(outside, g.library());
  const auto messages = g.install();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Chyba v instalaci dll--4!");
  EXPECT_EQ(bytesOf(outside), g.originalLibrary);
  EXPECT_TRUE(fs::is_symlink(g.library()));
  EXPECT_FALSE(fs::exists(g.f.delta()));
}

// A user who may only read the game folder sees a correct installation as correct; only a
// change of the library asks for writing.
TEST(Library, AReaderWithoutWriteRightsSeesACorrectInstallation) {
  Game g;
  ASSERT_TRUE(g.install().empty());
  for (fs::path p = g.f.game; p != p.root_path(); p = p.parent_path()) {
    if (p == fs::temp_directory_path()) break;
    fs::permissions(p, fs::perms(0755));
  }
  fs::permissions(g.library(), fs::perms(0444));
  auto s = g.f.start();
  ASSERT_EQ(s->status, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
    s->refreshInstallState(nullptr);
    const bool seen = s->localizationInstalled && !s->needsRepair;
    s->checkLanguageDll("d2lang.dll", true);  // asks for writing: refused like a locked library
    std::_Exit(seen && s->status == -4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace installtest
