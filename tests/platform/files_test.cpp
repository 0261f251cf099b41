#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "support/failing_files.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::TempDir;

namespace {
std::string slurp(std::FILE* f) {
  std::string s;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}
}  // namespace

TEST(Files, WindowsPathsFindFilesWhateverTheirCase) {
  TempDir dir;
  dir.write("Diablo II/D2DATA.MPQ", "data");
  dir.write("Diablo II/Data/Local/x.txt", "deep");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {dir.str() + "\\Diablo II\\d2data.mpq", true},
      {dir.str() + "\\DIABLO II\\D2Data.Mpq", true},
      {dir.str() + "/diablo ii/data\\local\\X.TXT", true},
      {dir.str() + "\\Diablo II\\d2exp.mpq", false},
      {dir.str() + "\\Nothing\\d2data.mpq", false},
      {dir.str() + "\\Diablo II", false},  // a folder is not a file
  };
  for (const auto& c : cases) EXPECT_EQ(fileExists(c.path), c.exists) << c.path;

  std::FILE* f = openFile(dir.str() + "\\diablo ii\\data\\LOCAL\\x.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(slurp(f), "deep");
  std::fclose(f);
  EXPECT_EQ(fileSize(dir.str() + "\\DIABLO II\\d2data.mpq").value_or(0), 4u);
}

TEST(Files, DriveLettersGoThroughTheWinePrefix) {
  TempDir dir;
  dir.write("prefix/drive_c/Program Files/Diablo II/Game.exe", "MZ");
  std::filesystem::create_directories(dir.path() / "prefix/dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", dir.path() / "prefix/dosdevices/c:");
  const char* old = std::getenv("WINEPREFIX");
  std::string saved = old ? old : "";
  ::setenv("WINEPREFIX", (dir / "prefix").c_str(), 1);
  EXPECT_TRUE(fileExists("C:\\Program Files\\Diablo II\\Game.exe"));
  EXPECT_TRUE(fileExists("c:\\program files\\diablo ii\\GAME.EXE"));
  EXPECT_FALSE(fileExists("D:\\Program Files\\Diablo II\\Game.exe"));
  if (old)
    ::setenv("WINEPREFIX", saved.c_str(), 1);
  else
    ::unsetenv("WINEPREFIX");
}

TEST(Files, HostNamesAreTheSystemsOwnBytes) {
  TempDir dir;
  dir.write("Hry ñ 日本/Čeština.txt", "cz");
  dir.write("Hry ñ 日本/日本.txt", "jp");
  // A path is the host's UTF-8 as it stands; a name is found ignoring the case of the letters
  // Windows folds, whatever else the path holds.
  const std::string folder = dir.str() + "\\Hry ñ 日本";
  EXPECT_TRUE(fileExists(folder + "\\Čeština.txt"));
  EXPECT_TRUE(fileExists(folder + "\\čEŠTINA.TXT"));
  EXPECT_TRUE(fileExists(folder + "\\日本.txt"));
  EXPECT_FALSE(fileExists(folder + "\\Cestina.txt"));
  EXPECT_EQ(hostPath(folder + "\\ČEŠTINA.txt"), dir.str() + "/Hry ñ 日本/Čeština.txt");
  auto names = listFiles(folder);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Čeština.txt", "日本.txt"}));  // every name, none left out
  std::FILE* f = openFile(folder + "\\日本.txt", "rb");
  ASSERT_NE(f, nullptr);
  char two[2];
  EXPECT_EQ(std::fread(two, 1, 2, f), 2u);
  EXPECT_TRUE(closeFile(f));
  // What a failure names is the file as the system names it.
  EXPECT_EQ(openFile(folder + "\\chybí ñ.txt", "r+b"), nullptr);
  const auto failure = takeFileFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, dir.str() + "/Hry ñ 日本/chybí ñ.txt");
}

TEST(Files, ListDeleteRenameTruncate) {
  TempDir dir;
  dir.write("a.mpq", "1");
  dir.write("b.MPQ", "22");
  std::filesystem::create_directory(dir.path() / "sub.mpq");
  auto names = listFiles(dir.str());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mpq", "b.MPQ"}));

  EXPECT_TRUE(renameFile(dir / "b.MPQ", dir / "a.mpq"));  // replaces
  EXPECT_EQ(fileSize(dir / "a.mpq").value_or(0), 2u);
  EXPECT_FALSE(fileExists(dir / "b.MPQ"));

  std::FILE* f = openFile(dir / "a.mpq", "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(truncateFile(f, 1));
  std::fclose(f);
  EXPECT_EQ(fileSize(dir / "a.mpq").value_or(0), 1u);

  EXPECT_TRUE(deleteFile(dir / "a.mpq"));
  EXPECT_TRUE(deleteFile(dir / "a.mpq"));  // already gone counts as deleted
  EXPECT_FALSE(fileSize(dir / "a.mpq").has_value());
}

// The system's file-to-file copy: a range of one stream behind what the other has written, the
// other going on behind it; a pipe takes it too. Under a test's file layer there is none, so that
// the layer sees every byte.
TEST(Files, CopyFileRangeWritesBehindTheStream) {
  TempDir dir;
  std::string source;
  for (int i = 0; i < 20000; ++i) source += static_cast<char>('a' + i % 23);
  dir.write("source.bin", source);
  std::FILE* from = openFile(dir / "source.bin", "rb");
  std::FILE* to = openFile(dir / "copy.bin", "wb");
  ASSERT_TRUE(from && to);
  std::fputs("head", to);
  std::fseek(from, 5, SEEK_SET);
  const auto copied = copyFileRange(from, 100, to, 15000);
#ifdef __linux__
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, 15000u);
  EXPECT_EQ(std::ftell(from), 5);  // the source's position is its own
#else
  EXPECT_FALSE(copied.has_value());
#endif
  if (!copied) {
    ASSERT_EQ(std::fwrite(source.data() + 100, 1, 15000, to), 15000u);
  }
  std::fputs("tail", to);
  std::fclose(to);
  std::fclose(from);
  std::FILE* back = std::fopen((dir / "copy.bin").c_str(), "rb");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(slurp(back), "head" + source.substr(100, 15000) + "tail");
  std::fclose(back);

#ifdef __linux__
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* in = openFile(dir / "source.bin", "rb");
  std::FILE* pipeOut = ::fdopen(fds[1], "wb");
  ASSERT_TRUE(in && pipeOut);
  EXPECT_EQ(copyFileRange(in, 7, pipeOut, 1000).value_or(0), 1000u);
  std::fclose(pipeOut);
  std::FILE* pipeIn = ::fdopen(fds[0], "rb");
  EXPECT_EQ(slurp(pipeIn), source.substr(7, 1000));
  std::fclose(pipeIn);
  std::fclose(in);
#endif

  testsupport::FailingFiles layer;
  std::FILE* a = openFile(dir / "source.bin", "rb");
  std::FILE* b = openFile(dir / "copy2.bin", "wb");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(copyFileRange(a, 0, b, 10).has_value());
  std::fclose(a);
  std::fclose(b);
}

// The free space a folder's file system gives an ordinary user, as the system reports it for
// that folder, also when the folder is named in another case; other programs writing meanwhile
// may move it by a few MiB.
TEST(Files, FreeSpaceOfAFolderIsWhatTheSystemReports) {
  TempDir dir;
  std::filesystem::create_directory(dir / "Game");
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs((dir / "Game").c_str(), &vfs), 0) << std::strerror(errno);
  const double reported = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  constexpr double kDrift = 8.0 * 1024 * 1024;
  for (const std::string& name : {dir / "Game", dir / "GAME"}) {
    SCOPED_TRACE(name);
    const auto free = freeBytes(name);
    ASSERT_TRUE(free.has_value());
    EXPECT_NEAR(static_cast<double>(*free), reported, kDrift);
  }
}

// What may stand under a name the installer writes: a plain file, a link out of the folder, an
// empty or a full folder. Writing never goes through the link; reading still may.
TEST(Files, WritesNeverFollowALinkUnderTheName) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;
    bool created;  // createNewFile succeeds
  };
  const std::vector<Case> cases = {
      {"nothing", [](const TempDir&) {}, true},
      {"a stale file", [](const TempDir& d) { d.write("work", "stale"); }, true},
      {"a link out of the folder", [](const TempDir& d) { std::filesystem::create_symlink(d / "victim", d / "work"); },
       true},
      {"a dangling link", [](const TempDir& d) { std::filesystem::create_symlink(d / "none", d / "work"); }, true},
      {"an empty folder", [](const TempDir& d) { std::filesystem::create_directory(d / "work"); }, true},
      {"a folder with a file", [](const TempDir& d) { d.write("work/keep", "x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("victim", "victim");
    c.plant(dir);
    const bool link = std::filesystem::is_symlink(dir / "work");
    for (const char* mode : {"wb", "r+b", "ab", "w+b"}) {
      std::FILE* f = openFile(dir / "work", mode);
      if (link) {
        EXPECT_EQ(f, nullptr) << mode;
      }
      if (f) std::fclose(f);
    }
    if (link && std::filesystem::exists(dir / "work")) {
      std::FILE* f = openFile(dir / "work", "rb");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(slurp(f), "victim");
      std::fclose(f);
    }
    std::FILE* f = createNewFile(dir / "work");
    EXPECT_EQ(f != nullptr, c.created);
    if (f) {
      EXPECT_EQ(std::fputs("new", f), 1);
      std::fclose(f);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "work")));
    }
    std::FILE* v = openFile(dir / "victim", "rb");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(slurp(v), "victim");
    std::fclose(v);
  }
}

// A lock nests inside one process, excludes another process, and is free again once its
// holder is gone; its file goes with the last release.
TEST(Files, FileLockIsOnePerFolderAndNests) {
  TempDir dir;
  const std::string path = dir / "game.lock";
  auto heldElsewhere = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      FileLock other(path);
      std::_Exit(other.held() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    FileLock outer(path);
    ASSERT_TRUE(outer.held());
    {
      FileLock inner(path);
      EXPECT_TRUE(inner.held());
    }
    EXPECT_TRUE(std::filesystem::exists(path));  // the outer one still holds it
    EXPECT_FALSE(heldElsewhere());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(heldElsewhere());  // a child that took it and ended leaves it free
  FileLock again(path);
  EXPECT_TRUE(again.held());
}

// The player's VirtualStore mirror of a game folder under Program Files, from the Wine prefix's
// registry: the 64-bit and the 32-bit Program Files, any case, and no mirror elsewhere.
// Two runs started together each probe the game folder: neither may see the folder as read-only
// because of the other's probe.
TEST(Files, TwoProcessesProbingOneFolderBothMayWrite) {
  TempDir dir;
  constexpr int kProbes = 2000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failed = 0;
    for (int i = 0; i < kProbes; ++i) failed += !canCreateFiles(dir.str());
    ::_exit(failed == 0 ? 0 : 1);
  }
  int failed = 0;
  for (int i = 0; i < kProbes; ++i) failed += !canCreateFiles(dir.str());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process found the folder read-only";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a probe was left behind";
}

TEST(Files, VirtualStoreFolderOfAGameUnderProgramFiles) {
  TempDir dir;
  dir.write("prefix/system.reg",
            "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n"
            "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
            "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n");
  dir.write("prefix/user.reg",
            "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1700000000\n"
            "\"Local AppData\"=\"C:\\\\users\\\\hrac\\\\AppData\\\\Local\"\n");
  const char* old = std::getenv("WINEPREFIX");
  std::string saved = old ? old : "";
  ::setenv("WINEPREFIX", (dir / "prefix").c_str(), 1);
  const std::string store = "C:\\users\\hrac\\AppData\\Local\\VirtualStore";
  struct Case {
    const char* gameDir;
    std::string mirror;
  };
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Diablo II", store + "\\Program Files (x86)\\Diablo II"},
      {"C:\\Program Files\\Diablo II", store + "\\Program Files\\Diablo II"},
      {"c:\\PROGRAM FILES\\Diablo II", store + "\\PROGRAM FILES\\Diablo II"},
      {"C:\\Program Files Extra\\Diablo II", ""},
      {"C:\\Games\\Diablo II", ""},
      {"D:\\Program Files\\Diablo II", ""},
      {".\\Diablo II", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(virtualStoreFolder(c.gameDir), c.mirror) << c.gameDir;
  if (old)
    ::setenv("WINEPREFIX", saved.c_str(), 1);
  else
    ::unsetenv("WINEPREFIX");
}

// A failed call leaves the file and the system's reason for the terminal to show; looking for a
// file that is not there does not, and the failure is told once.
TEST(Files, AFailedCallNamesItsFileAndReason) {
  TempDir dir;
  dir.write("folder/inside.txt", "x");
  const std::string folder = dir.str() + "/folder";
  struct Case {
    const char* what;
    std::function<bool()> call;
    std::string file;  // empty: nothing is noted
    std::string reason;
  } cases[] = {
      {"a folder opened for writing", [&] { return openFile(folder, "wb") != nullptr; }, folder, std::strerror(EISDIR)},
      {"a full folder in a new file's place", [&] { return createNewFile(folder) != nullptr; }, folder,
       std::strerror(ENOTEMPTY)},
      {"a file in a missing folder made", [&] { return openFile(dir.str() + "/no/x", "wb") != nullptr; },
       dir.str() + "/no/x", std::strerror(ENOENT)},
      {"a missing file only looked for", [&] { return openFile(dir.str() + "/missing", "rb") != nullptr; }, "", ""},
      {"a rename of a missing file", [&] { return renameFile(dir.str() + "/missing", dir.str() + "/to"); },
       dir.str() + "/to", std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    takeFileFailure();
    EXPECT_FALSE(c.call());
    const auto failure = takeFileFailure();
    if (c.file.empty()) {
      EXPECT_FALSE(failure) << failure->file;
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->file, c.file);
    EXPECT_EQ(failure->reason, c.reason);
    EXPECT_FALSE(takeFileFailure());
  }
}

// A stream's failures are named by the file it was opened on, and a failed close too.
TEST(Files, AFailedWriteIsNamedByItsStream) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::FILE* f = openFile("/dev/full", "wb");
  ASSERT_TRUE(f);
  takeFileFailure();
  std::fputs("bytes that find no room", f);
  EXPECT_FALSE(closeFile(f));
  const auto failure = takeFileFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, "/dev/full");
  EXPECT_EQ(failure->reason, std::strerror(ENOSPC));
}

// A held folder removes only a file of its own: a link goes nowhere (its target stays), a folder
// and a file it is told to keep stay, and a missing name is no failure.
TEST(Folder, RemovesOnlyAFileOfItsOwn) {
  TempDir dir;
  dir.write("held/plain", "x");
  dir.write("held/kept", "x");
  dir.write("outside/target", "not ours");
  std::filesystem::create_symlink(dir.str() + "/outside/target", dir.str() + "/held/link");
  std::filesystem::create_directories(dir.str() + "/held/sub");
  Folder held(dir.str() + "/held");
  ASSERT_TRUE(held.isOpen());
  const std::vector<FileKey> keep = {*fileKey(dir.str() + "/held/kept")};
  struct Case {
    const char* name;
    Folder::Removal expected;
    bool left;  // the entry is still there afterwards
  } cases[] = {
      {"plain", Folder::Removal::removed, false},  {"link", Folder::Removal::refused, true},
      {"sub", Folder::Removal::refused, true},     {"kept", Folder::Removal::refused, true},
      {"missing", Folder::Removal::absent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(held.removeOwnFile(c.name, keep), c.expected);
    std::error_code ec;
    EXPECT_EQ(std::filesystem::symlink_status(dir.str() + "/held/" + c.name, ec).type() !=
                  std::filesystem::file_type::not_found,
              c.left);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.str() + "/outside/target"));
  // The entry itself, link or not, goes with removeEntry; its target stays.
  EXPECT_TRUE(held.removeEntry("link"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.str() + "/held/link"));
  EXPECT_TRUE(std::filesystem::exists(dir.str() + "/outside/target"));
  EXPECT_TRUE(held.inside(dir.str()));
  EXPECT_FALSE(held.inside(dir.str() + "/outside"));
}

// A flush the disk refuses is a failed call, with the file and the reason, and a rename whose
// bytes could not be put on the disk does not happen.
TEST(Folder, AFailedFlushStopsTheRename) {
  TempDir dir;
  dir.write("new", "new bytes");
  dir.write("old", "old bytes");
  struct RefusingDisk : FileLayer {
    std::FILE* open(const std::string& path, const char* mode) override { return std::fopen(path.c_str(), mode); }
    bool truncate(std::FILE*, std::uint64_t) override { return false; }
    bool allowRename() override { return true; }
    bool flush(const std::string&, bool) override {
      errno = EIO;
      return false;
    }
  } disk;
  setFileLayer(&disk);
  takeFileFailure();
  const bool renamed = renameFile(dir.str() + "/new", dir.str() + "/old");
  const auto failure = takeFileFailure();
  const bool synced = syncFile(dir.str() + "/old");
  setFileLayer(nullptr);
  EXPECT_FALSE(renamed);
  EXPECT_FALSE(synced);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, dir.str() + "/new");
  EXPECT_EQ(failure->reason, std::strerror(EIO));
  auto text = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
  EXPECT_EQ(text(testsupport::readBytes(dir / "old")), "old bytes");
  EXPECT_EQ(text(testsupport::readBytes(dir / "new")), "new bytes");
}
