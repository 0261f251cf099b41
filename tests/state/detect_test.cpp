/*
 * Checks how SETUP, started with detectionOnly, finds the game folder, judges the files in it and
 * reads the game version. Each detection test first builds a Wine prefix on disk: registry text
 * from regFile and regString, placeholder files, and a generated Game.exe carrying a version
 * string. All of this must exist before SETUP is constructed, because the tests read the results
 * from its fields straight afterwards. WINEPREFIX is shared by the whole process, so Prefix swaps
 * it in and puts it back. The last two tests compare fixed texts and feed parseFileVersion
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "state/setup.h"
#include "support/temp_dir.h"

using state::SETUP;
using testsupport::TempDir;

namespace {

// The layout only holds the address of `v`, so `v` has to stay alive until buildImage has returned
// the bytes.
std::vector<std::uint8_t> gameExe(const std::string& fileVersion) {
  pe::VersionFields v;
  v.strings = {{"FileVersion", fileVersion}};
  pe::ImageLayout image;
  image.version = &v;
  return pe::buildImage(image);
}

// Doubles the backslashes in key names but inserts the value lines as they come, so callers must
// pass them already escaped, as regString does. The key Software\Microsoft becomes the line
// [Software\\Microsoft] 1700000000. A key with no values still gets its section, and an empty list
// leaves just the header.
std::string regFile(const std::vector<std::pair<std::string, std::vector<std::string>>>& keys) {
  std::string s = "WINE REGISTRY Version 2\n\n#arch=win32\n\n";
  for (const auto& [key, values] : keys) {
    std::string escaped;
    for (char c : key) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    s += "[" + escaped + "] 1700000000\n";
    for (const auto& v : values) s += v + "\n";
    s += "\n";
  }
  return s;
}

// Only backslashes in the value are escaped, so neither argument may hold a double quote.
// InstallPath with C:\D2 gives "InstallPath"="C:\\D2".
std::string regString(const std::string& name, const std::string& value) {
  std::string escaped;
  for (char c : value) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "\"" + name + "\"=\"" + escaped + "\"";
}

const char* kGameKey = "Software\\Blizzard Entertainment\\Diablo II";

// A Wine prefix in a temporary folder, made current for the test's lifetime.
class Prefix {
 public:
  Prefix() {
    std::filesystem::create_directories(dir.path() / "prefix/drive_c");
    std::filesystem::create_directories(dir.path() / "prefix/dosdevices");
    // The link target is relative to dosdevices, so it leads to prefix/drive_c wherever the
    // temporary folder lies.
    std::filesystem::create_directory_symlink("../drive_c", dir.path() / "prefix/dosdevices/c:");
    const char* old = std::getenv("WINEPREFIX");
    // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps an
    // unset variable apart from one set to an empty string, so the destructor can restore either.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("WINEPREFIX", (dir / "prefix").c_str(), 1);
  }
  // The body runs before the members are destroyed, so the environment stops naming this prefix
  // while `dir` still exists.
  ~Prefix() {
    if (saved_)
      ::setenv("WINEPREFIX", saved_->c_str(), 1);
    else
      ::unsetenv("WINEPREFIX");
  }
  // A game folder on drive C:, holding the named files.
  void game(const std::string& windowsDir, const std::vector<std::string>& files,
            const std::string& version = "1, 0, 11, 1") {
    // Drops the three characters of the drive, so the path must start with them: C:\Games\Diablo
    // II becomes Games/Diablo II below drive_c.
    std::string rel = windowsDir.substr(3);
    for (char& c : rel)
      if (c == '\\') c = '/';
    for (const auto& f : files) {
      // Only these two spellings get an image with a version string. Any other name is a one-byte
      // placeholder, whose presence is all that the cases need.
      if (f == "Game.exe" || f == "GAME.EXE")
        dir.write("prefix/drive_c/" + rel + "/" + f, gameExe(version));
      else
        dir.write("prefix/drive_c/" + rel + "/" + f, std::string("x"));
    }
  }
  // Replaces both files whole, so a test passes everything it wants in one call.
  void registry(const std::string& user, const std::string& system) {
    dir.write("prefix/user.reg", user);
    dir.write("prefix/system.reg", system);
  }
  TempDir dir;

 private:
  std::optional<std::string> saved_;
};

state::StartOptions detectOnly() {
  state::StartOptions o;
  o.detectionOnly = true;
  return o;
}

// Enough for status 0 with all four flags set. Cases leave names out to switch single results off.
const std::vector<std::string> kFullGame = {"D2data.mpq",   "D2exp.mpq", "D2char.mpq",   "D2xmusic.mpq",
                                            "Patch_D2.mpq", "Game.exe",  "Diablo II.exe"};

}  // namespace

// The order under test is the current user's InstallPath, then the local machine's, then
// ProgramFilesDir with \Diablo II added. An InstallPath that is empty or not a string counts as
// absent, so the search moves on to the next source.
TEST(DetectGame, FindsTheGameFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> user;
    std::vector<std::string> machine;
    std::vector<std::string> windows;
    std::string expectDir;
  } cases[] = {
      {"current user wins",
       {regString("InstallPath", "C:\\User\\Diablo II")},
       {regString("InstallPath", "C:\\Machine\\Diablo II")},
       {},
       "C:\\User\\Diablo II"},
      {"local machine second", {}, {regString("InstallPath", "C:\\Machine\\Diablo II")}, {}, "C:\\Machine\\Diablo II"},
      {"program files folder",
       {},
       {},
       {regString("ProgramFilesDir", "C:\\Program Files")},
       "C:\\Program Files\\Diablo II"},
      {"empty install path falls through",
       {regString("InstallPath", "")},
       {regString("InstallPath", "C:\\Machine\\Diablo II")},
       {},
       "C:\\Machine\\Diablo II"},
      {"a dword install path reads as empty",
       {"\"InstallPath\"=dword:00000001"},
       {regString("InstallPath", "C:\\Machine\\Diablo II")},
       {},
       "C:\\Machine\\Diablo II"},
  };
  for (const auto& c : cases) {
    Prefix p;
    // The game key is written even when a case has no values for it, so those cases test a missing
    // value and not a missing key.
    p.registry(regFile({{kGameKey, c.user}}),
               regFile({{kGameKey, c.machine}, {"Software\\Microsoft\\Windows\\CurrentVersion", c.windows}}));
    // All three folders hold a full game, so a wrong choice would still end in status 0 and only
    // gameDir gives it away.
    for (const char* d : {"C:\\User\\Diablo II", "C:\\Machine\\Diablo II", "C:\\Program Files\\Diablo II"})
      p.game(d, kFullGame);
    SETUP s(detectOnly());
    EXPECT_EQ(s.gameDir, c.expectDir) << c.what;
    EXPECT_EQ(s.status, 0) << c.what;
  }
}

TEST(DetectGame, FallsBackToTheRelativeFolder) {
  Prefix p;
  p.registry(regFile({}), regFile({}));
  auto cwd = std::filesystem::current_path();
  // The fallback .\Diablo II is relative, so the test moves into its own folder, where no such
  // game exists yet; hence -11 first and 0 once the files are written.
  std::filesystem::current_path(p.dir.path());
  {
    SETUP s(detectOnly());
    EXPECT_EQ(s.gameDir, ".\\Diablo II");
    EXPECT_EQ(s.status, -11);
  }
  // Lower-case names here, mixed case in kFullGame: the lookup must accept both.
  p.dir.write("Diablo II/d2data.mpq", std::string("x"));
  p.dir.write("Diablo II/game.exe", gameExe("1, 0, 9, 22"));
  p.dir.write("Diablo II/Diablo II.exe", std::string("x"));
  {
    SETUP s(detectOnly());
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.gameVersionPatch, 9);
  }
  // Restored before `p` goes out of scope, so later tests do not start inside this test's folder.
  std::filesystem::current_path(cwd);
}

// Status -11 means no D2data.mpq and -12 no Game.exe; both leave the flags false and the version
// 0. A missing launcher gives -10 and an unreadable version -2, with the flags still filled, and
// -10 wins when both apply. A Program value replaces the default launcher, so a missing target
// gives -10 even beside Diablo II.exe. D2xmusic.mpq counts as music only together with D2exp.mpq,
// while D2music.mpq counts without it.
TEST(DetectGame, FilesFlagsAndCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string version;
    std::vector<std::string> program;  // the "Program" registry value, if any
    int status;
    bool charArchive, expansion, music, patch;
    int major, patchLevel;
  } cases[] = {
      {"full game", kFullGame, "1, 0, 11, 1", {}, 0, true, true, true, true, 1, 11},
      {"upper-case names",
       {"D2DATA.MPQ", "GAME.EXE", "DIABLO II.EXE", "D2EXP.MPQ"},
       "1.0.9.22",
       {},
       0,
       false,
       true,
       false,
       false,
       1,
       9},
      {"no D2data", {"Game.exe", "Diablo II.exe"}, "1, 0, 11, 1", {}, -11, false, false, false, false, 0, 0},
      {"no Game.exe", {"D2data.mpq", "Diablo II.exe"}, "1, 0, 11, 1", {}, -12, false, false, false, false, 0, 0},
      {"no launcher: -10 with every flag filled",
       {"D2data.mpq", "D2exp.mpq", "D2char.mpq", "D2xmusic.mpq", "Patch_D2.mpq", "Game.exe"},
       "1, 0, 11, 1",
       {},
       -10,
       true,
       true,
       true,
       true,
       1,
       11},
      {"launcher from the registry",
       {"D2data.mpq", "Game.exe", "Other.exe"},
       "1, 0, 10, 0",
       {regString("Program", "C:\\Games\\Diablo II\\Other.exe")},
       0,
       false,
       false,
       false,
       false,
       1,
       10},
      {"registry launcher missing",
       kFullGame,
       "1, 0, 10, 0",
       {regString("Program", "C:\\Games\\Diablo II\\Gone.exe")},
       -10,
       true,
       true,
       true,
       true,
       1,
       10},
      {"xmusic without the expansion",
       {"D2data.mpq", "D2xmusic.mpq", "Game.exe", "Diablo II.exe"},
       "1, 0, 11, 1",
       {},
       0,
       false,
       false,
       false,
       false,
       1,
       11},
      {"music without the expansion",
       {"D2data.mpq", "D2music.mpq", "Game.exe", "Diablo II.exe"},
       "1, 0, 11, 1",
       {},
       0,
       false,
       false,
       true,
       false,
       1,
       11},
      {"three numbers", kFullGame, "1, 0, 11", {}, -2, true, true, true, true, 0, 0},
      {"separator run of eight", kFullGame, "1,,,,,,,,0, 11, 1", {}, -2, true, true, true, true, 0, 0},
      {"separator run of seven", kFullGame, "1,,,,,,,0, 11, 1", {}, 0, true, true, true, true, 1, 11},
      {"no version and no launcher: -10 wins",
       {"D2data.mpq", "Game.exe"},
       "",
       {},
       -10,
       false,
       false,
       false,
       false,
       0,
       0},
  };
  for (const auto& c : cases) {
    Prefix p;
    std::vector<std::string> user = {regString("InstallPath", "C:\\Games\\Diablo II")};
    // Program joins InstallPath under the same key of the current user.
    user.insert(user.end(), c.program.begin(), c.program.end());
    p.registry(regFile({{kGameKey, user}}), regFile({}));
    p.game("C:\\Games\\Diablo II", c.files, c.version);
    SETUP s(detectOnly());
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.hasCharArchive, c.charArchive) << c.what;
    EXPECT_EQ(s.hasExpansion, c.expansion) << c.what;
    EXPECT_EQ(s.musicOnDisk, c.music) << c.what;
    EXPECT_EQ(s.hasPatchArchive, c.patch) << c.what;
    EXPECT_EQ(s.gameVersionMajor, c.major) << c.what;
    EXPECT_EQ(s.gameVersionPatch, c.patchLevel) << c.what;
  }
}

TEST(DetectGame, GameFolderFromTheCommandLineSkipsTheRegistry) {
  Prefix p;
  // The registry names a folder that is never created, so falling back to it would change both the
  // folder and the status.
  p.registry(regFile({{kGameKey, {regString("InstallPath", "C:\\Elsewhere")}}}), regFile({}));
  p.game("C:\\Games\\Diablo II", kFullGame);
  state::StartOptions o = detectOnly();
  // The trailing backslash is expected to be gone from gameDir.
  o.gameDir = "C:\\Games\\Diablo II\\";
  SETUP s(o);
  EXPECT_EQ(s.gameDir, "C:\\Games\\Diablo II");
  EXPECT_EQ(s.status, 0);
}

TEST(ConfiguredNames, WidthsHoldTheirTexts) {
  Prefix p;
  p.registry(regFile({}), regFile({}));
  SETUP s(detectOnly());
  EXPECT_EQ(s.textUnauthorized.size(), 21u);
  // No executable path was given here, and the installer version then reads the same as
  // textUnauthorized.
  EXPECT_EQ(s.installerVersionText.view(), s.textUnauthorized.view());
  EXPECT_EQ(s.textCredit.size(), 18u);
  EXPECT_EQ(s.pathExpScreen.view(), "data\\global\\ui\\FrontEnd\\gameselectscreenEXP.dc6");
  EXPECT_EQ(s.nameExpansionStringTbl.view(), "expansionstring.tbl");
  EXPECT_EQ(s.regWindowsKey.view(), "Software\\Microsoft\\Windows\\CurrentVersion");
  EXPECT_EQ(s.languageNames[12].view(), "EngKorChat");
  EXPECT_EQ(s.movieNames[5].view(), "d2x_intro_640x292");
  // The \xE8 escape ends at the i, which is no hex digit, so this literal needs no split.
  EXPECT_EQ(s.btnExit.label.view(), "Ukon\xE8it");
  EXPECT_EQ(s.regRootUser, 0x80000001u);
  EXPECT_EQ(s.palettes[5].version, 0x300);
  EXPECT_EQ(s.palettes[5].entryCount, 256);
}

// Four numbers are required, parted by runs of commas and dots, with blanks allowed after a
// separator. In "1,.,0.,.13...60" the runs are ",.,", ".,." and "...", leaving 1, 0, 13 and 60. A
// semicolon is no separator, and a number outside the int range fails the whole text.
TEST(ParseFileVersion, ScanfRules) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t n[4];
  } cases[] = {
      {"1, 0, 11, 1", true, {1, 0, 11, 1}},
      {"1.0.9.22", true, {1, 0, 9, 22}},
      {"  1 , 0 , 13 , 60", false, {}},  // a blank before a separator stops the run
      {"1,.,0.,.13...60", true, {1, 0, 13, 60}},
      {"1, 0, 11", false, {}},
      {"1; 0; 11; 1", false, {}},
      {"", false, {}},
      {"1, 0, 2147483647, 1", true, {1, 0, 2147483647, 1}},
      {"1, 0, -2147483648, 1", true, {1, 0, -2147483648, 1}},
      {"1, 0, 2147483648, 1", false, {}},  // past an int
      {"1, 0, 123456789012345678901234567890, 1", false, {}},
      {"123456789012345678901234567890", false, {}},
  };
  for (const auto& c : cases) {
    // Filled with -1, which no case expects, so an element the parser left untouched cannot pass
    // for a parsed 0.
    std::int32_t n[4] = {-1, -1, -1, -1};
    EXPECT_EQ(state::parseFileVersion(c.text, n), c.ok) << c.text;
    // After a failure the array's contents are left open, so nothing may rely on them.
    if (!c.ok) continue;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(n[i], c.n[i]) << c.text;
  }
}
