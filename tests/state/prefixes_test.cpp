// The game found over a made-up home folder holding prefixes of every launcher, some broken.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "platform/files.h"
#include "platform/wine_prefixes.h"
#include "state/games.h"
#include "state/report.h"
#include "state/setup.h"
#include "support/temp_dir.h"

using state::SETUP;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable (or removes it) for a test's lifetime.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// One registry key with one string value, in a Wine registry file.
std::string regFile(const std::string& arch, const std::string& key = "", const std::string& name = "",
                    const std::string& value = "") {
  std::string s = "WINE REGISTRY Version 2\n\n#arch=" + arch + "\n\n";
  if (!key.empty()) s += "[" + escaped(key) + "] 1700000000\n\"" + name + "\"=\"" + escaped(value) + "\"\n";
  return s;
}

const std::string kGameKey = "Software\\Blizzard Entertainment\\Diablo II";

std::vector<std::uint8_t> gameExe(const std::string& fileVersion) {
  pe::VersionFields v;
  v.strings = {{"FileVersion", fileVersion}};
  pe::ImageLayout image;
  image.version = &v;
  return pe::buildImage(image);
}

struct MadeUpHome {
  TempDir dir;
  EnvVar home{"HOME", dir.str()};
  EnvVar winePrefix{"WINEPREFIX", std::nullopt};
  EnvVar dataHome{"XDG_DATA_HOME", std::nullopt};

  // A prefix with drive C: and its two registry files.
  void prefix(const std::string& p, const std::string& user, const std::string& system) const {
    fs::create_directories(dir.path() / p / "drive_c");
    fs::create_directories(dir.path() / p / "dosdevices");
    fs::create_directory_symlink("../drive_c", dir.path() / p / "dosdevices/c:");
    dir.write(p + "/user.reg", user);
    dir.write(p + "/system.reg", system);
  }
  // A game folder on drive C: of prefix `p` ("Games/Diablo II"); `version` empty: no Game.exe.
  void game(const std::string& p, const std::string& folder, const std::string& version, bool expansion = false) const {
    std::string g = p + "/drive_c/" + folder + "/";
    dir.write(g + "d2data.mpq", std::string("x"));
    dir.write(g + "Diablo II.exe", std::string("x"));
    if (expansion) dir.write(g + "d2exp.mpq", std::string("x"));
    if (!version.empty()) dir.write(g + "Game.exe", gameExe(version));
  }
  std::string path(const std::string& p) const { return dir / p; }
};

// The home of a player with the game in several launchers:
//   ~/.wine                         only the game's archive (no Game.exe)
//   ~/Games/broken                  a system.reg of garbage and a user.reg that is a folder
//   ~/Games/dangling                the registry names C:\Diablo II, but drive C: leads nowhere
//   ~/Games/diablo-ii               Lutris: 1.09, current user's InstallPath
//   ~/.local/share/bottles/...      Bottles: 1.10, local machine's InstallPath
//   ~/.PlayOnLinux/wineprefix/d2    PlayOnLinux: 1.13 in the Program Files folder
//   ~/.steam/steam/.../pfx          Steam: 1.11 with the expansion, a 64-bit prefix (Wow6432Node)
struct PlayersHome : MadeUpHome {
  PlayersHome() {
    prefix(".wine", regFile("win32", kGameKey, "InstallPath", "C:\\Diablo II"), regFile("win32"));
    game(".wine", "Diablo II", "");

    fs::create_directories(dir.path() / "Games/broken");
    dir.write("Games/broken/system.reg", std::string("\x00\xff[[[\n\"InstallPath\"=\"C:\\\\", 24));
    fs::create_directories(dir.path() / "Games/broken/user.reg");

    fs::create_directories(dir.path() / "Games/dangling/dosdevices");
    fs::create_directory_symlink("../gone", dir.path() / "Games/dangling/dosdevices/c:");
    dir.write("Games/dangling/user.reg", regFile("win32", kGameKey, "InstallPath", "C:\\Diablo II"));
    dir.write("Games/dangling/system.reg", regFile("win32"));

    prefix("Games/diablo-ii", regFile("win32", kGameKey, "InstallPath", "C:\\Games\\Diablo II"), regFile("win32"));
    game("Games/diablo-ii", "Games/Diablo II", "1, 0, 9, 22");

    prefix(".local/share/bottles/bottles/Diablo-II", regFile("win32"),
           regFile("win32", kGameKey, "InstallPath", "C:\\D2"));
    game(".local/share/bottles/bottles/Diablo-II", "D2", "1, 0, 10, 0");

    prefix(".PlayOnLinux/wineprefix/d2", regFile("win32"),
           regFile("win32", "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files"));
    game(".PlayOnLinux/wineprefix/d2", "Program Files/Diablo II", "1, 0, 13, 60");

    const std::string steam = ".steam/steam/steamapps/compatdata/4123456789/pfx";
    prefix(
        steam, regFile("win64"),
        regFile("win64", "Software\\Wow6432Node\\Blizzard Entertainment\\Diablo II", "InstallPath", "C:\\Games\\LoD"));
    game(steam, "Games/LoD", "1, 0, 11, 1", true);
  }
};

state::StartOptions detectOnly() {
  state::StartOptions o;
  o.detectionOnly = true;
  return o;
}

}  // namespace

TEST(GamePrefixes, TheFirstPrefixHoldingTheWholeGameWins) {
  PlayersHome h;
  SETUP s(detectOnly());
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.gameDir, "C:\\Games\\Diablo II");
  EXPECT_EQ(s.winePrefix, h.path("Games/diablo-ii"));
  EXPECT_EQ(s.gameVersionPatch, 9);
  EXPECT_FALSE(s.hasExpansion);
  // The files are those of the winning prefix's drive C:.
  EXPECT_TRUE(fs::exists(platform::hostPath(SETUP::joinPath(s.gameDir, "Game.exe"))));
  EXPECT_EQ(platform::winePrefix(), h.path("Games/diablo-ii"));

  platform::FixedText<128> line;
  state::composePrefixLine(s, line);
  EXPECT_EQ(line.str(), "Wine: ~/Games/diablo-ii");
}

TEST(GamePrefixes, EveryInstallationIsListed) {
  PlayersHome h;
  auto games = state::findGames(platform::findWinePrefixes(platform::prefixSearchPlaces()));
  struct Expect {
    std::string kind, prefix, gameDir, hostDir;
    int patch;
    bool expansion;
  } expect[] = {
      {"Lutris", "Games/diablo-ii", "C:\\Games\\Diablo II", "Games/diablo-ii/drive_c/Games/Diablo II", 9, false},
      {"Bottles", ".local/share/bottles/bottles/Diablo-II", "C:\\D2",
       ".local/share/bottles/bottles/Diablo-II/drive_c/D2", 10, false},
      {"PlayOnLinux", ".PlayOnLinux/wineprefix/d2", "C:\\Program Files\\Diablo II",
       ".PlayOnLinux/wineprefix/d2/drive_c/Program Files/Diablo II", 13, false},
      {"Steam", ".steam/steam/steamapps/compatdata/4123456789/pfx", "C:\\Games\\LoD",
       ".steam/steam/steamapps/compatdata/4123456789/pfx/drive_c/Games/LoD", 11, true},
  };
  ASSERT_EQ(games.size(), std::size(expect));
  for (std::size_t i = 0; i < games.size(); ++i) {
    EXPECT_EQ(games[i].prefix.kind, expect[i].kind) << i;
    EXPECT_EQ(games[i].prefix.path, h.path(expect[i].prefix)) << i;
    EXPECT_EQ(games[i].gameDir, expect[i].gameDir) << i;
    EXPECT_EQ(games[i].hostDir, h.path(expect[i].hostDir)) << i;
    EXPECT_EQ(games[i].versionMajor, 1) << i;
    EXPECT_EQ(games[i].versionPatch, expect[i].patch) << i;
    EXPECT_EQ(games[i].expansion, expect[i].expansion) << i;
    EXPECT_FALSE(games[i].localizationInstalled) << i;
  }
}

// A game whose Game.exe is there but cannot be read is listed with that file and the reason,
// never as a game of version 0; the games of the other prefixes are listed as ever.
TEST(GamePrefixes, AGameFileThatCannotBeReadIsListedAsSuch) {
  PlayersHome h;
  const std::string unreadable = h.path(".local/share/bottles/bottles/Diablo-II/drive_c/D2/Game.exe");
  // Every open of that one file fails as a failing disk or a virus scanner's lock makes it.
  struct FailingOpen : platform::FileLayer {
    std::string path;
    explicit FailingOpen(std::string p) : path(std::move(p)) { platform::setFileLayer(this); }
    ~FailingOpen() override { platform::setFileLayer(nullptr); }
    std::FILE* open(const std::string& host, const char* mode) override {
      if (host.size() >= path.size() && host.compare(host.size() - path.size(), path.size(), path) == 0) {
        errno = EIO;
        return nullptr;
      }
      return std::fopen(host.c_str(), mode);
    }
    bool truncate(std::FILE*, std::uint64_t) override { return false; }
    bool allowRename() override { return true; }
  } failing("/D2/Game.exe");  // the Bottles game's, at C:\\D2
  auto games = state::findGames(platform::findWinePrefixes(platform::prefixSearchPlaces()));
  ASSERT_EQ(games.size(), 4u);
  for (const state::FoundGame& g : games) {
    SCOPED_TRACE(g.prefix.kind);
    if (g.prefix.kind == "Bottles") {
      ASSERT_TRUE(g.fault.has_value());
      EXPECT_TRUE(fs::equivalent(g.fault->file, unreadable)) << g.fault->file;
      EXPECT_EQ(g.fault->reason, std::strerror(EIO));
    } else {
      EXPECT_FALSE(g.fault.has_value());
      EXPECT_EQ(g.versionMajor, 1);
      EXPECT_GT(g.versionPatch, 0);
    }
  }
}

TEST(GamePrefixes, ChosenPrefixAndWineprefixStandAlone) {
  PlayersHome h;
  const std::string steam = h.path(".steam/steam/steamapps/compatdata/4123456789/pfx");
  const std::string bottle = h.path(".local/share/bottles/bottles/Diablo-II");
  struct Case {
    const char* what;
    std::string chosen, wineprefix;
    int status;
    std::string gameDir, prefix;
    int patch;
  } cases[] = {
      {"$WINEPREFIX still wins", "", steam, 0, "C:\\Games\\LoD", steam, 11},
      {"--prefix picks one", bottle, "", 0, "C:\\D2", bottle, 10},
      {"--prefix over $WINEPREFIX", bottle, steam, 0, "C:\\D2", bottle, 10},
      {"a prefix with half a game: -12", h.path(".wine"), "", -12, "C:\\Diablo II", h.path(".wine"), 0},
      {"a drive that leads nowhere: -11", h.path("Games/dangling"), "", -11, "C:\\Diablo II", "", 0},
      {"a broken registry: the relative folder, -11", h.path("Games/broken"), "", -11, ".\\Diablo II", "", 0},
  };
  for (const auto& c : cases) {
    EnvVar env("WINEPREFIX", c.wineprefix.empty() ? std::nullopt : std::optional<std::string>(c.wineprefix));
    platform::chooseWinePrefix(c.chosen);
    SETUP s(detectOnly());
    platform::chooseWinePrefix({});
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.gameDir, c.gameDir) << c.what;
    EXPECT_EQ(s.winePrefix, c.prefix) << c.what;
    EXPECT_EQ(s.gameVersionPatch, c.patch) << c.what;
  }
}

TEST(GamePrefixes, NoPrefixAnywhere) {
  MadeUpHome h;
  EXPECT_TRUE(state::findGames(platform::findWinePrefixes(platform::prefixSearchPlaces())).empty());
  SETUP s(detectOnly());
  EXPECT_EQ(s.status, -11);
  EXPECT_EQ(s.gameDir, ".\\Diablo II");
  EXPECT_TRUE(s.winePrefix.empty());
}
