// The installer deletes only its own files, and a run that cannot finish leaves the game as it
// was: the VirtualStore cleanup never reaches the game folder, an uninstall that cannot turn the
// library back deletes nothing, the kept original of the library is used only when it is what
// it claims to be, the lock is a lock on a file and not the file's existence, partial subtitles
// are not taken for installed ones, redirects do not outlive their run, and the file list skips
// what the package does not carry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "fixture.h"
#include "install/procedure.h"
#include "mpq/tmpq.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"
#include "state/report.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every entry of a folder (not followed into links): its kind and, for a file, its size and
// checksum.
std::map<std::string, std::string> folderSums(const std::string& dir) {
  std::map<std::string, std::string> sums;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      sums[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      sums[name] = "folder";
    } else if (e.is_regular_file()) {
      std::uint64_t h = 1469598103934665603ull;
      for (std::uint8_t b : bytesOf(e.path().string())) h = (h ^ b) * 1099511628211ull;
      sums[name] = std::to_string(fs::file_size(e.path())) + " bytes, " + std::to_string(h);
    } else {
      sums[name] = "other";
    }
  }
  return sums;
}

std::string utf8(const std::string& cp1250) { return platform::toUtf8(cp1250); }

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The install button with parts 1 to 9 (or those given); the messages shown.
std::vector<std::string> installParts(state::SETUP& s, const std::vector<int>& parts = {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
  RecordingView view;
  install::InstallChoices c(s, &view);
  c.optionChosen.fill(0);
  for (int k : parts) c.optionChosen[static_cast<std::size_t>(k)] = 1;
  install::ButtonClick(c);
  return view.messages;
}

std::vector<std::string> uninstallOn(state::SETUP& s) {
  std::vector<std::string> shown;
  state::uninstallLocalization(s, [&](const char* m) { shown.push_back(m); });
  return shown;
}

// The demo game built in the fixture's folder, then moved to `where`.
void moveGame(Fixture& f, const std::string& where) {
  ASSERT_TRUE(f.makeGame({}));
  fs::create_directories(fs::path(where).parent_path());
  fs::rename(f.game, where);
  f.game = where;
}

// ---- The VirtualStore cleanup ----

// A game under "C:\Program Files" of a Wine prefix whose registry names the player's
// VirtualStore; the Linux build maps "C:" through the prefix's dosdevices.
struct PrefixGame {
  Fixture f;
  std::string prefix = f.dir / "prefix";
  std::string driveC = prefix + "/drive_c";
  std::string local = driveC + "/users/hrac/AppData/Local";
  std::string hostGame;  // the game folder on the host

  // The game in the prefix's Program Files, or (a non-empty `elsewhere`) in that folder.
  explicit PrefixGame(const std::string& elsewhere)
      : hostGame(elsewhere.empty() ? driveC + "/Program Files/Diablo II" : elsewhere) {
    fs::create_directories(prefix + "/dosdevices");
    fs::create_directories(driveC + "/Program Files");
    fs::create_directories(local);
    fs::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
    f.dir.write("prefix/system.reg",
                "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
                "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n"
                "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n");
    f.dir.write("prefix/user.reg",
                "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
                "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1700000000\n"
                "\"Local AppData\"=\"C:\\\\users\\\\hrac\\\\AppData\\\\Local\"\n");
    moveGame(f, hostGame);
    f.makePackage();
    platform::chooseWinePrefix(prefix);
  }
  ~PrefixGame() { platform::chooseWinePrefix(""); }

  std::unique_ptr<state::SETUP> start(const std::string& gameDir) {
    f.game = gameDir;
    auto s = f.start();
    f.game = hostGame;
    return s;
  }
};

// The stale copies are deleted only when they are files of the store's own. A store that is a
// link up the tree, a game path that climbs out of the store, a copy that is a link to the
// game's library or a second name of it: all left alone and named, and the game folder ends,
// after an installation and an uninstall, exactly as it began.
TEST(VirtualStore, OnlyTheStoresOwnCopiesAreDeleted) {
  struct Case {
    const char* what;
    bool inPrefix;  // the game lies in the prefix's Program Files (else in a folder beside it)
    // Lays out the store; returns the game folder as the registry would name it.
    std::function<std::string(PrefixGame&)> arrange;
    bool copiesGo;
  };
  const std::string stale = "stale copy";
  const std::vector<Case> cases = {
      {"copies of the store's own", true,
       [&](PrefixGame& g) {
         const std::string store = g.local + "/VirtualStore/Program Files/Diablo II";
         fs::create_directories(store);
         std::ofstream(store + "/d2lang.dll") << stale;
         std::ofstream(store + "/v2azadi.vur") << stale;
         return std::string("C:\\Program Files\\Diablo II");
       },
       true},
      {"a store that is a link up the tree", true,
       [](PrefixGame& g) {
         fs::create_directory_symlink("../../../..", g.local + "/VirtualStore");
         return std::string("C:\\Program Files\\Diablo II");
       },
       false},
      {"a game path that climbs out of the store", false,
       [](PrefixGame& g) {
         fs::create_directories(g.local + "/VirtualStore/Program Files");
         std::string climb = "C:\\Program Files";
         for (int i = 0; i < 40; ++i) climb += "\\..";
         std::string host = g.hostGame;
         for (char& c : host)
           if (c == '/') c = '\\';
         return climb + host;
       },
       false},
      {"a copy that is a link to the game's library", true,
       [](PrefixGame& g) {
         const std::string store = g.local + "/VirtualStore/Program Files/Diablo II";
         fs::create_directories(store);
         fs::create_symlink(g.hostGame + "/d2lang.dll", store + "/d2lang.dll");
         return std::string("C:\\Program Files\\Diablo II");
       },
       false},
      {"a copy that is another name of the game's library", true,
       [](PrefixGame& g) {
         const std::string store = g.local + "/VirtualStore/Program Files/Diablo II";
         fs::create_directories(store);
         fs::create_hard_link(g.hostGame + "/d2lang.dll", store + "/d2lang.dll");
         return std::string("C:\\Program Files\\Diablo II");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir beside;
    PrefixGame g(c.inPrefix ? std::string() : beside / "victim");
    const std::string gameDir = c.arrange(g);
    const std::string storeOfGame = g.local + "/VirtualStore/Program Files/Diablo II";
    const auto gameBefore = folderSums(g.hostGame);
    const auto storeBefore = folderSums(storeOfGame);
    const auto library = bytesOf(g.hostGame + "/d2lang.dll");

    auto s = g.start(gameDir);
    ASSERT_EQ(s->status, 0);
    const auto warnings = state::virtualStoreWarnings(*s);
    EXPECT_EQ(s->virtualStoreCopies().size(), c.copiesGo ? 2u : 0u);
    if (!c.copiesGo) {
      EXPECT_FALSE(warnings.empty()) << "what is left alone is named";
    }
    EXPECT_TRUE(installParts(*s).empty());
    EXPECT_TRUE(fs::exists(g.hostGame + "/v2azadi.vur"));
    EXPECT_NE(bytesOf(g.hostGame + "/d2lang.dll"), library);
    if (c.copiesGo) {
      EXPECT_TRUE(folderSums(storeOfGame).empty());
    } else if (std::error_code ec; !fs::equivalent(storeOfGame, g.hostGame, ec)) {
      EXPECT_EQ(folderSums(storeOfGame), storeBefore);
    }
    EXPECT_TRUE(uninstallOn(*s).empty());
    s.reset();
    EXPECT_EQ(bytesOf(g.hostGame + "/d2lang.dll"), library);
    EXPECT_EQ(folderSums(g.hostGame), gameBefore);
  }
}

// The store's folder of the game swapped for a link to a folder outside the store, and back,
// again and again while the cleanup runs: the copies go only from the store, and the files of
// the folder outside are never touched, whenever the swap falls between a check and a delete.
TEST(VirtualStore, AFolderSwappedForALinkMeanwhileRedirectsNoDelete) {
  PrefixGame g("");
  const std::string store = g.local + "/VirtualStore/Program Files/Diablo II";
  const std::string swap = g.local + "/VirtualStore/Program Files/swap";
  testsupport::TempDir outside;
  const std::string victim = outside / "victim";
  fs::create_directories(victim);
  fs::create_directories(store);
  for (const char* name : {"d2lang.dll", "v2azadi.vur"}) std::ofstream(victim + "/" + name) << "not the store's";
  fs::create_directory_symlink(victim, swap);
  const int real = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  auto s = g.start("C:\\Program Files\\Diablo II");
  ASSERT_EQ(s->status, 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, store.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  int removed = 0;
  for (int round = 0; round < 2000; ++round) {
    // The stale copies made again in the store's real folder, whatever its name is just now.
    for (const char* name : {"d2lang.dll", "v2azadi.vur"}) {
      const int fd = ::openat(real, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    s->removeVirtualStoreCopies();
    struct stat st;
    if (::fstatat(real, "d2lang.dll", &st, 0) != 0) ++removed;
  }
  stop = true;
  swapper.join();
  ::close(real);
  EXPECT_GT(removed, 0) << "the cleanup never reached the store";
  for (const char* name : {"d2lang.dll", "v2azadi.vur"}) {
    SCOPED_TRACE(name);
    std::ifstream in(victim + "/" + name);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "not the store's");
  }
}

// ---- The game folder's own entries ----

// Work files, the lock and a leftover write test in a game folder the player owns may be links
// to files elsewhere: an installation and an uninstall remove or replace the links themselves
// and never touch what they point at.
TEST(GameFolder, LinksInPlaceOfTheInstallersFilesLeadNowhere) {
  const std::vector<const char*> names = {"v2azadi.vur.lock", "v2azadi.vur.tmp", "d2lang.dll.brevanta-new",
                                          "brevanta-write-test-999999999.tmp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    testsupport::TempDir outside;
    const std::string target = outside / "target";
    std::ofstream(target) << "someone else's";
    fs::create_symlink(target, f.game + "/" + name);
    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    EXPECT_TRUE(installParts(*s).empty());
    EXPECT_TRUE(fs::exists(f.delta()));
    EXPECT_TRUE(uninstallOn(*s).empty());
    EXPECT_EQ(textOf(bytesOf(target)), "someone else's");
    EXPECT_FALSE(fs::exists(f.game + "/v2azadi.vur.tmp"));
  }
}

// The write test of a run that was killed before removing it goes with the leftovers of the
// next run; that of a run still going stays.
TEST(GameFolder, AKilledRunsWriteTestIsALeftover) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const pid_t gone = ::fork();
  if (gone == 0) std::_Exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    std::_Exit(0);
  }
  const std::string stale = f.game + "/brevanta-write-test-" + std::to_string(gone) + ".tmp";
  const std::string live = f.game + "/brevanta-write-test-" + std::to_string(running) + ".tmp";
  std::ofstream(stale).close();
  std::ofstream(live).close();
  auto s = f.start();
  ASSERT_EQ(s->status, 0);
  EXPECT_TRUE(installParts(*s).empty());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

// ---- The uninstall ----

// An uninstall that cannot turn the library back deletes nothing: the archive and the kept
// original stay, the folder's files keep their bytes, and the message says the installation
// was not changed.
TEST(Uninstall, ThatCannotRestoreTheLibraryLeavesEverything) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> provoke;  // after the installation
    rlim_t fileSizeLimit;                   // 0: none
  };
  const std::vector<Case> cases = {
      {"a full disk", [](Fixture&) {}, 100},
      {"a library that is a link out of the folder",
       [](Fixture& f) {
         const std::string outside = f.dir / "elsewhere.dll";
         fs::copy_file(f.game + "/d2lang.dll", outside);
         fs::remove(f.game + "/d2lang.dll");
         fs::create_symlink(outside, f.game + "/d2lang.dll");
       },
       0},
      {"a folder in the way of the new library",
       [](Fixture& f) { fs::create_directories(f.game + "/d2lang.dll.brevanta-new/x"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    {
      auto s = f.start();
      ASSERT_TRUE(installParts(*s).empty());
    }
    c.provoke(f);
    const auto before = folderSums(f.game);
    ASSERT_TRUE(fs::exists(f.delta()));
    const std::string shown = f.dir / "shown.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto s = f.start();
      if (c.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      const auto messages = uninstallOn(*s);
      std::string all;
      for (const auto& m : messages) all += m + "\n";
      ::signal(SIGXFSZ, SIG_DFL);
      rlimit none{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &none);
      std::ofstream(shown) << all;
      std::_Exit(messages.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    std::ifstream in(shown);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(startsWith(utf8(message), "Chyba v odinstalování dll-")) << utf8(message);
    EXPECT_NE(utf8(message).find("nic nezměnila"), std::string::npos) << utf8(message);
    EXPECT_EQ(folderSums(f.game), before);
  }
}

// The kept original of the library is used only when it is a file of its own, exactly as long as
// the library, itself unchanged, and the one the library was changed from; otherwise the words
// are turned back one by one. Either way the library ends as it was before the installation and
// the kept original is gone (a link goes as a link; what it points at stays).
TEST(Uninstall, UsesTheKeptOriginalOnlyWhenItIsTheOriginal) {
  struct Case {
    const char* what;
    std::function<void(Fixture&, const std::vector<std::uint8_t>& original)> spoil;
  };
  // The changed library with the word between "RUS" and "CHI" put back to "POL": in the changed
  // state (its "CZE" words), and yet the change applied to it gives the changed library.
  auto halfChanged = [](const std::vector<std::uint8_t>& changed) {
    std::vector<std::uint8_t> b = changed;
    for (std::size_t p = 4; p + 8 < b.size(); ++p)
      if (std::memcmp(&b[p - 4], "RUS\0", 4) == 0 && std::memcmp(&b[p], "USA\0", 4) == 0 &&
          std::memcmp(&b[p + 4], "CHI\0", 4) == 0)
        std::memcpy(&b[p], "POL", 3);
    return b;
  };
  const std::vector<Case> cases = {
      {"the true original", [](Fixture&, const std::vector<std::uint8_t>&) {}},
      {"one in the changed state",
       [&](Fixture& f, const std::vector<std::uint8_t>&) {
         writeBytes(f.game + "/d2lang.dll.brevanta-orig", halfChanged(bytesOf(f.game + "/d2lang.dll")));
       }},
      {"a link to a copy of the original",
       [](Fixture& f, const std::vector<std::uint8_t>& original) {
         writeBytes(f.dir / "copy.dll", original);
         fs::remove(f.game + "/d2lang.dll.brevanta-orig");
         fs::create_symlink(f.dir / "copy.dll", f.game + "/d2lang.dll.brevanta-orig");
       }},
      {"a link to a far bigger file",
       [](Fixture& f, const std::vector<std::uint8_t>&) {
         std::ofstream(f.dir / "big.bin").close();
         fs::resize_file(f.dir / "big.bin", 3ull << 30);  // sparse: no disk taken
         fs::remove(f.game + "/d2lang.dll.brevanta-orig");
         fs::create_symlink(f.dir / "big.bin", f.game + "/d2lang.dll.brevanta-orig");
       }},
      {"one of another size",
       [](Fixture& f, const std::vector<std::uint8_t>& original) {
         auto longer = original;
         longer.push_back(0);
         writeBytes(f.game + "/d2lang.dll.brevanta-orig", longer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    const auto original = bytesOf(f.game + "/d2lang.dll");
    const auto before = folderSums(f.game);
    auto s = f.start();
    ASSERT_TRUE(installParts(*s).empty());
    ASSERT_NE(bytesOf(f.game + "/d2lang.dll"), original);
    c.spoil(f, original);
    // The kept original is not opened unless it is a plain file of the library's size.
    struct Opens : platform::FileLayer {
      int keptOpened = 0;
      std::FILE* open(const std::string& host, const char* mode) override {
        if (host.size() > 14 && host.compare(host.size() - 14, 14, ".brevanta-orig") == 0) ++keptOpened;
        return std::fopen(host.c_str(), mode);
      }
      bool truncate(std::FILE*, std::uint64_t) override { return false; }
      bool allowRename() override { return true; }
    } opens;
    const bool plainOfTheSize = !fs::is_symlink(f.game + "/d2lang.dll.brevanta-orig") &&
                                fs::file_size(f.game + "/d2lang.dll.brevanta-orig") == original.size();
    platform::setFileLayer(&opens);
    const auto messages = uninstallOn(*s);
    platform::setFileLayer(nullptr);
    EXPECT_TRUE(messages.empty());
    if (!plainOfTheSize) {
      EXPECT_EQ(opens.keptOpened, 0);
    }
    EXPECT_EQ(bytesOf(f.game + "/d2lang.dll"), original);
    s.reset();
    auto after = folderSums(f.game);
    EXPECT_EQ(after.count("d2lang.dll.brevanta-orig"), 0u);
    after["d2lang.dll"] = before.at("d2lang.dll");  // (its bytes are compared above)
    EXPECT_EQ(after, before);
  }
}

// A kept original cut short (as a power cut could leave it before its bytes were flushed) no
// longer fits the library: the words are turned back one by one, and the library still gets its
// time from before the installation back from the copy.
TEST(Uninstall, ACutShortOriginalStillGivesTheLibraryItsTime) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const std::string library = f.game + "/d2lang.dll", original = library + ".brevanta-orig";
  const auto pristine = bytesOf(library);
  const auto before = fs::file_time_type(std::chrono::seconds(1'000'000'000));
  fs::last_write_time(library, before);
  auto s = f.start();
  ASSERT_EQ(s->status, 0);
  ASSERT_TRUE(installParts(*s).empty());
  ASSERT_TRUE(fs::exists(original));
  EXPECT_EQ(fs::last_write_time(original), before);
  fs::resize_file(original, 0);
  fs::last_write_time(original, before);
  EXPECT_TRUE(uninstallOn(*s).empty());
  EXPECT_EQ(bytesOf(library), pristine);
  EXPECT_EQ(fs::last_write_time(library), before);
  EXPECT_FALSE(fs::exists(original));
}

// ---- The lock ----

// The lock is a lock taken on the file, not the file's existence: one left by a dead run of
// another user (a file this user may only read) is taken; an entry of that name that is no file
// (a FIFO, a folder) never holds a run up and is named with its reason.
// A library damaged the way a write cut off by a full disk or a crash leaves it (zeroed, empty,
// cut short) is what the kept original is there for: the uninstall puts it back byte for byte
// with its old modification time, and only then lets the copy go. A damaged library whose kept
// copy is no original keeps both.
TEST(Uninstall, PutsADamagedLibraryBackFromTheKeptOriginal) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& changed)> damage;
    bool keptIsOriginal;
  };
  const std::vector<Case> cases = {
      {"zeroed", [](const std::vector<std::uint8_t>& b) { return std::vector<std::uint8_t>(b.size(), 0); }, true},
      {"empty", [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>(); }, true},
      {"cut in half",
       [](const std::vector<std::uint8_t>& b) {
         return std::vector<std::uint8_t>(b.begin(), b.begin() + b.size() / 2);
       },
       true},
      {"short of its last byte",
       [](const std::vector<std::uint8_t>& b) { return std::vector<std::uint8_t>(b.begin(), b.end() - 1); }, true},
      {"zeroed, and the kept copy no library either",
       [](const std::vector<std::uint8_t>& b) { return std::vector<std::uint8_t>(b.size(), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    const std::string library = f.game + "/d2lang.dll", kept = library + ".brevanta-orig";
    const auto original = bytesOf(library);
    auto s = f.start();
    ASSERT_TRUE(installParts(*s).empty());
    const auto changed = bytesOf(library);
    ASSERT_NE(changed, original);
    ASSERT_EQ(bytesOf(kept), original);
    // The kept copy carries the library's time from before the installation.
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    const auto keptTime = st.st_mtim;
    writeBytes(library, c.damage(changed));
    if (!c.keptIsOriginal) writeBytes(kept, std::vector<std::uint8_t>(original.size(), 0x5A));
    const auto keptBytes = bytesOf(kept);

    const auto messages = uninstallOn(*s);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : utf8(messages.front()));
    EXPECT_FALSE(fs::exists(f.delta()));
    if (c.keptIsOriginal) {
      EXPECT_EQ(bytesOf(library), original);
      ASSERT_EQ(::stat(library.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, keptTime.tv_sec);
      EXPECT_EQ(st.st_mtim.tv_nsec, keptTime.tv_nsec);
      EXPECT_FALSE(fs::exists(kept)) << "the copy goes once the library is back";
    } else {
      EXPECT_EQ(bytesOf(library), c.damage(changed)) << "nothing to put back";
      EXPECT_EQ(bytesOf(kept), keptBytes) << "the only copy there is stays";
    }
  }
}

// A changed library cut short (a write-back cut off by a full disk or a crash) may still hold
// its "CZE" words: the installation is not in order all the same. The repair puts the library
// back from its kept original, byte for byte with its old time, and changes it again; with no
// kept original it cut out of, the repair refuses with the file and the reason and changes
// nothing. Never "in order" over a broken library.
TEST(Repair, PutsACutShortChangedLibraryBackFromTheKeptOriginal) {
  struct Case {
    const char* what;
    // Where the changed library is cut, given the position of its last "CZE" word and its size.
    std::function<std::size_t(std::size_t lastWord, std::size_t size)> cut;
    bool keepOriginal = true;
    bool archiveGone = false;
  };
  const std::vector<Case> cases = {
      {"short of its last byte", [](std::size_t, std::size_t size) { return size - 1; }},
      {"cut half-way behind its words",
       [](std::size_t word, std::size_t size) { return word + 12 + (size - word - 12) / 2; }},
      {"cut just behind its words", [](std::size_t word, std::size_t) { return word + 12; }},
      {"cut before its words", [](std::size_t word, std::size_t) { return word - 40; }},
      {"cut behind its words, the archive gone too", [](std::size_t word, std::size_t) { return word + 12; }, true,
       true},
      {"cut behind its words, no kept original", [](std::size_t word, std::size_t) { return word + 12; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    const std::string library = f.game + "/d2lang.dll", kept = library + ".brevanta-orig";
    const auto original = bytesOf(library);
    struct stat st {};
    ASSERT_EQ(::stat(library.c_str(), &st), 0);
    const auto originalTime = st.st_mtim;
    {
      auto s = f.start();
      ASSERT_TRUE(installParts(*s).empty());
    }
    const auto changed = bytesOf(library);
    std::size_t lastWord = 0;
    for (std::size_t p = 0; p + 4 <= changed.size(); ++p)
      if (std::memcmp(changed.data() + p, "CZE", 4) == 0) lastWord = p;
    ASSERT_GT(lastWord, 40u);
    const std::size_t at = c.cut(lastWord, changed.size());
    ASSERT_LT(at, changed.size());
    const std::vector<std::uint8_t> cutBytes(changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(at));
    writeBytes(library, cutBytes);
    if (!c.keepOriginal) fs::remove(kept);
    if (c.archiveGone) fs::remove(f.delta());

    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    s->refreshInstallState(nullptr);
    ASSERT_TRUE(s->needsRepair) << "a cut-short library is no installation in order";
    std::vector<std::string> shown;
    auto show = [&](const char* m) { shown.push_back(m); };
    platform::takeFileFailure();
    if (state::repairNeedsInstallation(*s, show)) {
      RecordingView view;
      install::InstallChoices choices(*s, &view);
      choices.loadInstalledChoices();
      install::ButtonClick(choices);
      shown.insert(shown.end(), view.messages.begin(), view.messages.end());
    }
    const auto failure = platform::takeFileFailure();
    s->refreshInstallState(nullptr);
    if (c.keepOriginal) {
      EXPECT_TRUE(shown.empty()) << utf8(shown.front());
      EXPECT_EQ(bytesOf(library), changed) << "the original put back and changed again";
      EXPECT_EQ(bytesOf(kept), original);
      ASSERT_EQ(::stat(kept.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, originalTime.tv_sec) << "the kept original has the library's old time";
      EXPECT_EQ(st.st_mtim.tv_nsec, originalTime.tv_nsec);
      EXPECT_TRUE(fs::exists(f.delta()));
      EXPECT_FALSE(s->needsRepair);
      EXPECT_TRUE(s->localizationInstalled);
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(utf8(shown[0]), "Chyba v instalaci dll--6!");
      ASSERT_TRUE(failure.has_value()) << "the file and the reason go with the message";
      EXPECT_EQ(failure->file, library);
      EXPECT_EQ(failure->reason, "knihovna je zkrácená a nemá původní kopii, ze které by šla obnovit");
      EXPECT_EQ(bytesOf(library), cutBytes) << "nothing changed";
      EXPECT_TRUE(s->needsRepair) << "still offered, never called in order";
    }
  }
}

TEST(Lock, IsALockOnTheFileNotItsExistence) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lock)> plant;
    bool taken;
    const char* reason;  // in the message when not taken
  };
  const std::vector<Case> cases = {
      {"a lock file of another user, left by a dead run",
       [](const std::string& lock) {
         std::ofstream(lock).close();
         ::chmod(lock.c_str(), 0644);
       },
       true, nullptr},
      {"a FIFO", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }, false,
       "není to obyčejný soubor"},
      {"a folder", [](const std::string& lock) { fs::create_directories(lock + "/inside"); }, false,
       "je to složka, ne soubor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    const std::string lock = f.delta() + ".lock";
    c.plant(lock);
    // The folder may be written by all, as a shared game folder is; the run is another user's.
    ::chmod(f.dir.str().c_str(), 0755);
    ::chmod(f.game.c_str(), 0777);
    const std::string shown = f.dir / "shown.txt";
    ::chmod(f.dir.str().c_str(), 0777);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);  // a run held up by what it found would end here, and fail the case
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(9);
      auto s = f.start();
      std::string message;
      auto held = state::lockGameFolder(*s, [&](const char* m) { message = m; });
      std::ofstream(shown) << message;
      std::_Exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the run was held up";
    ASSERT_NE(WEXITSTATUS(status), 9);
    std::ifstream in(shown);
    const std::string message =
        utf8(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.taken) << message;
    if (!c.taken) {
      EXPECT_NE(message.find("v2azadi.vur.lock"), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

// ---- Subtitles ----

// Subtitles count as installed only when the "installed" marker lists them and all six videos
// are there; any other mix is shown as incomplete and offered for repair, and the repair's
// choices take the subtitles again.
TEST(Subtitles, CountAsInstalledOnlyWhenListedAndAllThere) {
  struct Case {
    const char* what;
    std::vector<int> removedVideos;
    bool listed;
    bool installed, incomplete;
  };
  const std::vector<Case> cases = {
      {"all six, listed", {}, true, true, false},
      {"three of six, listed", {0, 2, 4}, true, false, true},
      {"three of six, not listed (a run that failed part-way)", {1, 3, 5}, false, false, true},
      {"all six, not listed", {}, false, false, true},
      {"none, not listed", {0, 1, 2, 3, 4, 5}, false, false, false},
  };
  static const char* kMovies[6] = {"d2intro640x292",    "act02start640x292", "act03start640x292",
                                   "act04start640x292", "act04end640x292",   "d2x_intro_640x292"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    f.writeSubtitles(f.game + "/tormelvix.mpq", 5000);
    {
      auto s = f.start();
      ASSERT_TRUE(s->subtitleArchiveFound);
      ASSERT_TRUE(installParts(*s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).empty());
    }
    {
      mpq::TMPQ a(f.delta().c_str(), nullptr, 1);
      ASSERT_EQ(a.status, 0);
      for (int i : c.removedVideos) {
        a.RemoveFile((std::string("data\\local\\video\\USA\\") + kMovies[i] + ".bik").c_str());
        ASSERT_EQ(a.status, 0);
      }
      if (!c.listed) {
        a.RemoveFile("installed");
        const std::string parts = "01\n02\n03\n04\n05\n06\n07\n08\n09\n";
        auto* bytes = static_cast<std::uint8_t*>(std::malloc(parts.size()));
        std::memcpy(bytes, parts.data(), parts.size());
        a.GiveFileData(bytes, static_cast<std::uint32_t>(parts.size()));
        a.AddFile("installed", 1);
        ASSERT_EQ(a.status, 0);
      }
      a.Close();
    }
    auto s = f.start();
    s->refreshInstallState(nullptr);
    EXPECT_EQ(s->subtitlesInstalled, c.installed);
    EXPECT_EQ(s->subtitlesIncomplete, c.incomplete);
    EXPECT_EQ(s->needsRepair, c.incomplete);
    state::ReportLines lines;
    state::composeReport(*s, lines);
    EXPECT_EQ(utf8(lines[7].str()), c.installed    ? "Instalovány České titulky: Ano"
                                    : c.incomplete ? "Instalovány České titulky: Ne (neúplné)"
                                                   : "Instalovány České titulky: Ne");
    install::InstallChoices choices(*s);
    ASSERT_TRUE(choices.loadInstalledChoices());
    EXPECT_EQ(choices.chosen(install::kChoiceSubtitles), c.installed || c.incomplete);
  }
}

// ---- Redirects ----

// A run starts with no redirects and drops its own at its end: a redirect left in the record
// (as by a run that failed after its dictionaries) never sends a later run's file to the game's
// archives.
TEST(Redirects, DoNotOutliveTheirRun) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const auto& [name, czech] = *listedFiles().begin();
  auto s = f.start();
  auto stale = std::make_unique<state::FileRedirect>();
  stale->archive = "D2data.mpq";
  stale->source = "data\\local\\lng\\eng\\string.tbl";
  stale->target = name.c_str();
  s->fileList = std::move(stale);
  ASSERT_TRUE(installParts(*s).empty());
  EXPECT_EQ(readFromArchive(f.delta(), name), czech) << "the file of a chosen part comes from the package";
  EXPECT_EQ(s->fileList, nullptr);
  // A run that fails leaves none behind either.
  f.package.remove("installer\\files\\patchen.tbl");
  f.writeInstaller();
  auto again = f.start();
  ASSERT_FALSE(installParts(*again, {1}).empty());
  EXPECT_EQ(again->fileList, nullptr);
}

// ---- The file list ----

// A name of the file list that the package does not hold is skipped without an error; one it
// holds but cannot read whole fails the run, and the game keeps what it had.
TEST(FileList, SkipsWhatThePackageLacksAndFailsOnWhatItCannotRead) {
  struct Case {
    const char* what;
    bool damaged;  // else: left out of the package
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a listed name the package does not carry", false, nullptr},
      {"a listed file with a damaged sector", true, "Chyba v instalaci fc-w-tabs-1"},
  };
  const std::string extra = "data\\local\\ui\\extra.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    f.package.put("installer\\files\\dirlist", fileListText() + extra + "\r\n");
    if (c.damaged) f.package.damaged["installer\\files\\" + extra] = std::vector<std::uint8_t>(9000, 'e');
    f.writeInstaller();
    const auto before = folderSums(f.game);
    auto s = f.start();
    const auto messages = installParts(*s);
    if (!c.message) {
      EXPECT_TRUE(messages.empty());
      for (const auto& [name, bytes] : listedFiles()) EXPECT_EQ(readFromArchive(f.delta(), name), bytes) << name;
      EXPECT_FALSE(readFromArchive(f.delta(), extra));
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(startsWith(messages[0], c.message)) << messages[0];
      s.reset();
      EXPECT_EQ(folderSums(f.game), before);
    }
  }
}

// ---- Long paths ----

// A game folder whose path is 260 characters or longer keeps its subtitle archive.
TEST(LongPaths, AGameFolderPast260CharactersFindsItsSubtitles) {
  for (std::size_t length : {250u, 260u, 300u, 600u}) {
    SCOPED_TRACE(length);
    Fixture f;
    std::string game = f.dir.str();
    // Folders of at most 100 characters each, to the length asked for.
    while (game.size() < length) {
      const std::size_t room = length - game.size() - 1;
      game += "/" + std::string(std::min<std::size_t>(room == 0 ? 1 : room, 100), 'd');
    }
    moveGame(f, game);
    f.makePackage();
    f.writeSubtitles(f.game + "/tormelvix.mpq", 5000);
    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    EXPECT_TRUE(s->subtitleArchiveFound);
    EXPECT_TRUE(installParts(*s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).empty());
    s->refreshInstallState(nullptr);
    EXPECT_TRUE(s->subtitlesInstalled);
  }
}

}  // namespace
}  // namespace installtest
