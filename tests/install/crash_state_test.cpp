// A power cut at any moment of an installation, a reinstallation, the subtitle phase, an
// uninstall or a repair leaves the game as it was or as the operation leaves it: the file layer
// records everything of the run that can reach the disk, and every state a cut could leave
// along that record is checked. A flush that fails fails the run, and the game stays as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "fixture.h"
#include "install/procedure.h"
#include "platform/files.h"
#include "state/report.h"
#include "support/recorded_disk.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "d2lang.dll";
constexpr const char* kArchive = "v2azadi.vur";
constexpr const char* kOriginal = "d2lang.dll.brevanta-orig";

std::optional<std::string> contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The two files the game reads, as they are on the disk now.
struct GameFiles {
  std::optional<std::string> library, archive;
};
GameFiles gameFiles(const std::string& game) {
  return {contentOf(game + "/" + kLibrary), contentOf(game + "/" + kArchive)};
}

std::vector<std::string> installWith(state::SETUP& s, const std::vector<int>& parts) {
  RecordingView view;
  install::InstallChoices c(s, &view);
  c.optionChosen.fill(0);
  for (int k : parts) c.optionChosen[static_cast<std::size_t>(k)] = 1;
  install::ButtonClick(c);
  return view.messages;
}

const std::vector<int> kParts = {1, 2, 3, 4, 5, 6, 7, 8, 9};

struct Operation {
  const char* what;
  std::function<void(Fixture&, state::SETUP&)> before;  // brings the game to where the operation starts
  std::function<std::vector<std::string>(state::SETUP&)> run;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"install", [](Fixture&, state::SETUP&) {}, [](state::SETUP& s) { return installWith(s, kParts); }},
      {"reinstall", [](Fixture&, state::SETUP& s) { EXPECT_TRUE(installWith(s, kParts).empty()); },
       [](state::SETUP& s) {
         return installWith(s, {1, 2, 3});
       }},
      {"subtitle phase",
       [](Fixture&, state::SETUP& s) {
         ASSERT_TRUE(s.subtitleArchiveFound);
         EXPECT_TRUE(installWith(s, kParts).empty());
       },
       [](state::SETUP& s) {
         RecordingView view;
         install::InstallChoices c(s, &view);
         c.optionChosen.fill(0);
         for (int k : kParts) c.optionChosen[static_cast<std::size_t>(k)] = 1;
         c.optionChosen[install::kChoiceSubtitles] = 1;
         install::installSubtitles(c);
         return view.messages;
       }},
      {"uninstall", [](Fixture&, state::SETUP& s) { EXPECT_TRUE(installWith(s, kParts).empty()); },
       [](state::SETUP& s) {
         std::vector<std::string> shown;
         state::uninstallLocalization(s, [&](const char* m) { shown.emplace_back(m); });
         return shown;
       }},
      // The game put its own library back (a patch of the game does): the repair changes it again.
      {"repair",
       [](Fixture& f, state::SETUP& s) {
         const auto pristine = contentOf(f.game + "/" + kLibrary);
         EXPECT_TRUE(installWith(s, kParts).empty());
         std::ofstream(f.game + "/" + kLibrary, std::ios::binary | std::ios::trunc) << *pristine;
         fs::remove(f.game + "/" + kOriginal);
       },
       [](state::SETUP& s) {
         std::vector<std::string> shown;
         EXPECT_FALSE(state::repairNeedsInstallation(s, [&](const char* m) { shown.emplace_back(m); }));
         return shown;
       }},
  };
  return ops;
}

// The game a power cut may leave: each of its two files whole, as before or as after the
// operation; a changed library only with an archive beside it and with the original kept whole
// beside it (the uninstall puts it back from there).
bool acceptable(const testsupport::RecordedDisk::State& state, const GameFiles& before, const GameFiles& after,
                const std::string& pristine) {
  auto get = [&](const char* name) -> std::optional<std::string_view> {
    auto it = state.find(name);
    if (it == state.end()) return std::nullopt;
    return it->second;
  };
  auto same = [](const std::optional<std::string_view>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  };
  const auto library = get(kLibrary), archive = get(kArchive), original = get(kOriginal);
  if (!same(library, before.library) && !same(library, after.library)) return false;
  if (!same(archive, before.archive) && !same(archive, after.archive)) return false;
  if (library && *library != pristine) return archive.has_value() && original && *original == pristine;
  return true;
}

// `skipOriginalsFlushes` leaves out the flushes of the kept original and of its name, as the
// installer once did.
std::size_t checkOperation(const Operation& op, bool skipOriginalsFlushes, std::string* bad) {
  Fixture f;
  if (!f.makeGame({})) return 0;
  f.makePackage();
  f.writeSubtitles(f.game + "/tormelvix.mpq", 5000);
  const std::string pristine = *contentOf(f.game + "/" + kLibrary);
  auto s = f.start();
  EXPECT_EQ(s->status, 0);
  op.before(f, *s);
  const GameFiles before = gameFiles(f.game);
  std::size_t cuts = 0;
  {
    testsupport::RecordedDisk disk(f.game);
    bool skipFolder = false;
    if (skipOriginalsFlushes)
      disk.skipFlush = [&](const std::string& name, bool folder) {
        if (folder) return std::exchange(skipFolder, false);
        skipFolder = name == kOriginal;
        return skipFolder;
      };
    const auto shown = op.run(*s);
    EXPECT_TRUE(shown.empty()) << shown.front();
    const GameFiles after = gameFiles(f.game);
    EXPECT_TRUE(after.library != before.library || after.archive != before.archive) << "the operation changed nothing";
    cuts = disk.crashStates(
        {kLibrary, kArchive, kOriginal}, [&](const auto& state) { return acceptable(state, before, after, pristine); },
        bad);
  }
  return cuts;
}

TEST(PowerCut, LeavesTheGameAsItWasOrAsTheOperationLeavesIt) {
  std::size_t total = 0;
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.what);
    std::string bad;
    const std::size_t cuts = checkOperation(op, false, &bad);
    EXPECT_NE(cuts, 0u) << bad;
    std::printf("%s: %zu cut points checked\n", op.what, cuts);
    total += cuts;
  }
  std::printf("all five operations: %zu cut points checked\n", total);
}

// The check finds the fault it is there for: without the flushes of the kept original, a cut
// can leave a changed library beside an empty original, or none, which no uninstall can put
// back with its time.
TEST(PowerCut, WithoutTheOriginalsFlushesACutLosesTheOriginal) {
  for (const char* what : {"install", "repair"}) {
    SCOPED_TRACE(what);
    const Operation& op = *std::find_if(operations().begin(), operations().end(),
                                        [&](const Operation& o) { return std::strcmp(o.what, what) == 0; });
    std::string bad;
    EXPECT_EQ(checkOperation(op, true, &bad), 0u);
    // Its name or its bytes not yet on the disk when the changed library already is.
    const bool lost = bad.find(std::string(kOriginal) + " absent") != std::string::npos ||
                      bad.find(std::string(kOriginal) + "=0 bytes") != std::string::npos;
    EXPECT_TRUE(lost) << bad;
  }
}

// A flush the disk refuses (data that cannot be written back: EIO) fails the run with the file
// and the reason, and the game folder keeps what it held.
TEST(FailedFlush, FailsTheRunAndLeavesTheGameAsItWas) {
  struct Case {
    const char* what;
    std::string failing;  // the file whose flush fails; empty: the folder's
    bool reinstall;       // over an earlier installation
  };
  const std::vector<Case> cases = {
      {"the new archive's", "v2azadi.vur.tmp", false},
      {"the new archive's over an installation", "v2azadi.vur.tmp", true},
      {"the kept original's", kOriginal, false},
      {"the changed library's", "d2lang.dll.brevanta-new", false},
      {"the game folder's", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    if (c.reinstall) {
      ASSERT_TRUE(installWith(*s, kParts).empty());
    }
    const GameFiles before = gameFiles(f.game);
    const auto original = contentOf(f.game + "/" + kOriginal);
    std::optional<platform::FileFailure> failure;
    std::vector<std::string> shown;
    {
      testsupport::RecordedDisk disk(f.game);
      disk.failFlush = [&](const std::string& name, bool folder) {
        return c.failing.empty() ? folder : name == c.failing;
      };
      platform::takeFileFailure();
      RecordingView view;
      install::InstallChoices choices(*s, &view);
      choices.optionChosen.fill(0);
      for (int k : {1, 2, 3}) choices.optionChosen[static_cast<std::size_t>(k)] = 1;
      install::ButtonClick(choices);
      shown = view.messages;
      failure = platform::takeFileFailure();
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Chyba v instalaci ", 0), 0u) << shown[0];
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->file.find(c.failing.empty() ? f.game : c.failing), std::string::npos) << failure->file;
    EXPECT_EQ(failure->reason, std::strerror(EIO));
    const GameFiles after = gameFiles(f.game);
    EXPECT_EQ(after.library, before.library);
    EXPECT_EQ(after.archive, before.archive);
    EXPECT_EQ(contentOf(f.game + "/" + kOriginal), original);
    EXPECT_FALSE(fs::exists(f.game + "/v2azadi.vur.tmp"));
    EXPECT_FALSE(fs::exists(f.game + "/d2lang.dll.brevanta-new"));
  }
}

// The same on a real disk: an ext4 image on a loop device whose backing store is full, so that
// the file system takes the run's bytes into memory and the disk refuses them when they are
// written back (the flush is the first call that hears of it). Needs root and loop devices.
TEST(FailedFlush, OnADiskThatRefusesWriteBackFailsTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const std::string back = f.dir / "back", mnt = f.dir / "mnt";
  fs::create_directories(back);
  fs::create_directories(mnt);
  struct Mounts {
    std::string back, mnt;
    ~Mounts() { std::system(("umount -l '" + mnt + "' 2>/dev/null; umount -l '" + back + "' 2>/dev/null").c_str()); }
  } mounts{back, mnt};
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  if (!run("mount -t tmpfs -o size=16m tmpfs '" + back + "'")) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // Inode tables and journal written out now, so that only new data needs the backing store.
  if (!run("truncate -s 64M '" + back + "/disk.img' && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" +
           back + "/disk.img'"))
    GTEST_SKIP() << "no mkfs.ext4";
  if (!run("mount -o loop '" + back + "/disk.img' '" + mnt + "'")) GTEST_SKIP() << "no loop device can be mounted here";
  const std::string game = mnt + "/Diablo II";
  fs::copy(f.game, game, fs::copy_options::recursive);
  ASSERT_TRUE(run("sync -f '" + game + "'"));
  run("dd if=/dev/zero of='" + back + "/fill' bs=1M");  // ends when the backing store is full
  f.game = game;
  const GameFiles before = gameFiles(game);
  auto s = f.start();
  ASSERT_EQ(s->status, 0);
  platform::takeFileFailure();
  const auto shown = installWith(*s, {1, 2, 3});
  const auto failure = platform::takeFileFailure();
  ASSERT_EQ(shown.size(), 1u) << "the run passed on a disk that kept none of its bytes";
  EXPECT_EQ(shown[0].rfind("Chyba v instalaci ", 0), 0u) << shown[0];
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->file.find(game), std::string::npos) << failure->file;
  // The loop device passes the backing store's refusal on as it is, or as an I/O error.
  EXPECT_TRUE(failure->reason == std::strerror(EIO) || failure->reason == std::strerror(ENOSPC)) << failure->reason;
  const GameFiles after = gameFiles(game);
  EXPECT_EQ(after.library, before.library);
  EXPECT_FALSE(after.archive);
}

}  // namespace
}  // namespace installtest
