/*
 * Checks what constructing SETUP finds out about a game folder and an installer: status codes,
 * loaded resources, version text, patch archive and subtitle archive. World holds both in a
 * temporary folder; a test changes its package, writes the files and constructs SETUP from the
 * paths in options(). Package changes have to come before the installer is written, while files in
 * the folders can be changed until SETUP looks at them. Some tests go on to call SETUP's methods
 * again after changing the disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mpq/digest.h"
#include "mpqbuild.h"
#include "pe_writer.h"
#include "platform/files.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "state/report.h"
#include "state/setup.h"
#include "support/temp_dir.h"
#include "support/test_package.h"

using platform::operator""_cz;
using state::SETUP;
using testsupport::TempDir;
using testsupport::TestPackage;

namespace {

using testsupport::versionedExe;

// The language library: a "USA" word on its own, and "RUS", "POL", "CHI" in a row.
std::vector<std::uint8_t> languageLibrary() {
  std::vector<std::uint8_t> b(64, 0xCC);
  // Copies four bytes, the three letters and the closing zero, so words placed at 24, 28 and 32
  // touch without a filler byte between them.
  auto word = [&](std::size_t at, const char* w) { std::memcpy(&b[at], w, 4); };
  word(8, "USA");
  word(24, "RUS");
  word(28, "POL");
  word(32, "CHI");
  word(44, "ENG");
  return b;
}

std::vector<std::uint8_t> archiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
  mpqbuild::ArchiveBuilder b;
  // Copies by the string's length rather than up to a zero, so a text may hold any byte values.
  for (const auto& [name, text] : files) b.add(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::uint8_t> out;
  b.build(out);
  return out;
}

// The running number keeps the names distinct, so a count of 3 adds three separate entries to an
// archive.
std::vector<std::pair<std::string, std::string>> patchFiles(int count) {
  std::vector<std::pair<std::string, std::string>> f;
  for (int i = 0; i < count; ++i) f.push_back({"data\\global\\file" + std::to_string(i), "x"});
  return f;
}

// A game folder and an installer with its package appended, in one temporary folder.
struct World {
  // Declared before game and installer, whose initialisers use it; members are initialised in the
  // order they are declared.
  TempDir dir;
  std::string game = dir / "Diablo II";
  std::string installer = dir / "installer.exe";
  TestPackage package;
  bool expansion = true;
  std::string gameVersion = "1, 0, 11, 1";

  World() { std::filesystem::create_directories(game); }

  // Reads expansion and gameVersion at the moment of the call, so a test that changes them must do
  // so first.
  void writeGame(bool launcher = true) {
    dir.write("Diablo II/D2data.mpq", std::string("d"));
    dir.write("Diablo II/Game.exe", versionedExe(gameVersion.c_str()));
    if (launcher) dir.write("Diablo II/Diablo II.exe", std::string("l"));
    if (expansion) dir.write("Diablo II/D2exp.mpq", std::string("e"));
    dir.write("Diablo II/d2lang.dll", languageLibrary());
  }
  // Builds the package as it stands now; later changes to it don't reach installer.exe unless this
  // is called again.
  void writeInstaller() {
    auto exe = versionedExe("2, 1, 0, 5");
    auto pkg = package.build();
    exe.insert(exe.end(), pkg.begin(), pkg.end());
    dir.write("installer.exe", exe);
  }
  void writeAll() {
    writeGame();
    writeInstaller();
  }
  // Takes the paths at the time of the call, so a test can point installer at another file after
  // the folders are written.
  state::StartOptions options() const {
    state::StartOptions o;
    o.gameDir = game;
    o.executablePath = installer;
    return o;
  }
  std::vector<std::uint8_t> library() const { return testsupport::readBytes(game + "/d2lang.dll"); }
};

}  // namespace

TEST(Startup, ConstructionCodes) {
  struct Case {
    const char* what;
    std::function<void(World&)> spoil;
    // The package and font cases write the code as a small number plus a multiple of 16, as in -3
    // - 192 = -195. The second part tells the entries apart: each of the four missing font files
    // has its own, from 176 down to 128. The codes for game files, -10 to -12, stand alone.
    int status;
  } cases[] = {
      {"everything there", [](World&) {}, 0},
      {"installer path names nothing", [](World& w) { w.installer = w.dir / "nothing.exe"; }, -2 - 192},
      {"installer without a package", [](World& w) { w.dir.write("installer.exe", versionedExe("2, 1, 0, 5")); },
       -3 - 192},
      {"font16.dc6 missing", [](World& w) { w.package.remove("installer\\fonts\\font16.dc6"); }, -3 - 176},
      {"font16.tbl missing", [](World& w) { w.package.remove("installer\\fonts\\font16.tbl"); }, -3 - 160},
      {"font42.dc6 missing", [](World& w) { w.package.remove("installer\\fonts\\font42.dc6"); }, -3 - 144},
      {"font42.tbl missing", [](World& w) { w.package.remove("installer\\fonts\\font42.tbl"); }, -3 - 128},
      {"font42.tbl refused", [](World& w) { w.package.put("installer\\fonts\\font42.tbl", "Woo!\x02"); }, -6 - 64},
      {"clickbox.dc6 not a sprite",
       [](World& w) { w.package.put("installer\\images\\clickbox.dc6", std::string(40, '\x05')); }, -3 - 64},
      {"clickbox.dc6 missing", [](World& w) { w.package.remove("installer\\images\\clickbox.dc6"); }, -3 - 208},
      {"no launcher goes on to the end", [](World& w) { std::filesystem::remove(w.game + "/Diablo II.exe"); }, -10},
      {"no D2data", [](World& w) { std::filesystem::remove(w.game + "/D2data.mpq"); }, -11},
      {"no Game.exe", [](World& w) { std::filesystem::remove(w.game + "/Game.exe"); }, -12},
  };
  for (const auto& c : cases) {
    World w;
    w.writeGame();
    c.spoil(w);
    // A case may have written its own installer.exe, as the one without a package does, and that
    // must not be overwritten. In the other cases the file is still absent and is written here,
    // after the case has altered the package. The case whose path names nothing is left out by
    // name, because its path reads as empty too.
    if (!testsupport::readBytes(w.installer).size() && std::string(c.what) != "installer path names nothing")
      w.writeInstaller();
    SETUP s(w.options());
    EXPECT_EQ(s.status, c.status) << c.what;
    // A missing launcher gives -10 but doesn't cut the loading short, so the same resources must
    // be there as after a complete start.
    if (c.status == 0 || c.status == -10) {
      EXPECT_NE(s.package, nullptr) << c.what;
      EXPECT_NE(s.font16.get(), nullptr) << c.what;
      EXPECT_NE(s.font42.get(), nullptr) << c.what;
      EXPECT_NE(s.clickBox.get(), nullptr) << c.what;
      EXPECT_NE(s.clickSound.data, nullptr) << c.what;
      EXPECT_NE(s.hoverSound.data, nullptr) << c.what;
      // The built-in table has three bytes for each colour with blue first, so the blue of entry 1
      // is at 1 * 3 + 0 = 3.
      EXPECT_EQ(s.palettes[0].entries[1].blue, skin::kBuiltinPalette[3]) << c.what;
    }
  }
}

TEST(Startup, SoundsAreOptional) {
  World w;
  w.writeGame();
  w.package.remove("installer\\audio\\HoverItem.wav");
  w.package.remove("installer\\audio\\StartSetup.wav");
  w.writeInstaller();
  SETUP s(w.options());
  ASSERT_EQ(s.status, 0);
  EXPECT_EQ(s.hoverSound.data, nullptr);
  EXPECT_NE(s.clickSound.data, nullptr);
  // The log is shared by the whole process, so sounds noted earlier have to be cleared before
  // counting.
  platform::soundLog().clear();
  s.playStartSound();
  EXPECT_EQ(s.status, 0);
  // A missing start sound is passed over: nothing is played and the status stays 0.
  EXPECT_TRUE(platform::soundLog().empty());
}

TEST(Startup, StartSoundPlaysAsynchronously) {
  World w;
  w.writeAll();
  SETUP s(w.options());
  platform::soundLog().clear();
  s.playStartSound();
  ASSERT_EQ(platform::soundLog().size(), 1u);
  // Compares the whole flag word, so any further flag would fail the test too.
  EXPECT_EQ(platform::soundLog()[0].flags, unsigned{platform::kSoundAsync});
  EXPECT_EQ(platform::soundLog()[0].length, 844u);
}

TEST(Startup, SignatureDecidesTheVersionText) {
  struct Case {
    const char* signature;
    bool authorized;
    // The accepted text is the signature without its first word, put after "2.1.0". That prefix
    // isn't taken from the signature: it stays the same when the signature says 3.0.2.
    std::string text;
  } cases[] = {
      {"Brevanta 2.1.0.b5 FINAL 4711", true, "2.1.0 2.1.0.b5 FINAL 4711"},
      {"Zorvakin data 3.0.2.b11 BETA", true, "2.1.0 data 3.0.2.b11 BETA"},
      {"Brevanta 2.1.0.b0 FINAL 1", false, "NEAUTORIZOVANÁ VERZE!"},
      {"Brevanta 2.1.0 FINAL", false, "NEAUTORIZOVANÁ VERZE!"},
      {"2.1.0.b5 FINAL", false, "NEAUTORIZOVANÁ VERZE!"},
  };
  for (const auto& c : cases) {
    World w;
    w.package.put("installer\\signature", c.signature);
    w.writeAll();
    SETUP s(w.options());
    // A refused signature changes only the flag and the text; it is no start-up error.
    EXPECT_EQ(s.status, 0) << c.signature;
    EXPECT_EQ(s.authorized, c.authorized) << c.signature;
    EXPECT_EQ(platform::toUtf8(s.installerVersionText.view()), c.text) << c.signature;
  }
}

// A signature is read as a row of nine items: a first run, three numbers with separators between
// them, a separator ending in b, the build number and a trailing run. For "X 1.2.3.b4 FINAL 9"
// they are X, 1, dot, 2, dot, 3, ".b", 4 and the rest, which gives 4. The result is 0 when the row
// is incomplete or an item is refused.
TEST(Startup, SignatureNumberParse) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {
      {"Brevanta 2.1.0.b5 FINAL 4711", 5},
      {"X 1 . 2 . 3 b 44 release", 44},  // nine items are enough
      {"X 1.2.3.b4", 0},                 // eight
      {"\nX 1.2.3.b4 FINAL 9", 0},       // the first run may not be empty
      {"X\n1.2.3.b4 FINAL 9", 4},        // the number skips the line end before it
      {"X 1.2.3.b4 FINAL 9\0hidden", 4},
      {"X 1.2.3.b2147483647 FINAL 9", 2147483647},  // the largest build number an int holds
      {"X 1.2.3.b2147483648 FINAL 9", 0},           // one more is no check number
      {"X 1.2.3.b000000000000000007 FINAL 9", 7},   // leading zeros within 18 characters
      {"X 1.2.3.b123456789012345678901234567890 FINAL 9", 0},
      {"X 123456789012345678901234567890.2.3.b4 FINAL 9", 0},
  };
  for (const auto& c : cases) {
    auto len = static_cast<std::uint32_t>(std::strlen(c.text));
    EXPECT_EQ(SETUP::signatureNumber(reinterpret_cast<const std::uint8_t*>(c.text), len), c.number) << c.text;
  }
  // With a single dot after the 1 this text would give 4; the run of 40 dots is too long for a
  // separator, so the result is 0.
  std::string longRun = "X 1" + std::string(40, '.') + "2.3.b4 FINAL 9";
  EXPECT_EQ(SETUP::signatureNumber(reinterpret_cast<const std::uint8_t*>(longRun.data()),
                                   static_cast<std::uint32_t>(longRun.size())),
            0);
}

TEST(Startup, PatchArchiveProbe) {
  World w;
  auto files = patchFiles(3);
  // Four named entries join the three numbered ones, which makes the 7 expected below. The
  // expansion's string table is left out on purpose, so its flag must stay false while the other
  // two string tables are found.
  files.push_back({"data\\local\\lng\\eng\\string.tbl", "s"});
  files.push_back({"data\\local\\lng\\eng\\patchstring.tbl", "p"});
  files.push_back({"data\\global\\ui\\FrontEnd\\gameselectscreenEXP.dc6", "e"});
  // The entry is a single byte, the language number: 0x0a is 10, which must lead to Polish.
  files.push_back({"data\\local\\Use", std::string("\x0a", 1)});
  w.dir.write("Diablo II/Patch_D2.mpq", archiveOf(files));
  w.writeAll();
  SETUP s(w.options());
  ASSERT_EQ(s.status, 0);
  EXPECT_TRUE(s.hasPatchArchive);
  EXPECT_TRUE(s.patchHasStringTbl);
  EXPECT_FALSE(s.patchHasExpansionStringTbl);
  EXPECT_TRUE(s.patchHasPatchStringTbl);
  EXPECT_TRUE(s.patchHasExpScreen);
  EXPECT_EQ(s.patchFileCount, 7u);
  // Probing again must give the same count, not add to the first one.
  EXPECT_EQ(s.probePatchArchive(), 7u);
  auto forced = s.forcedLanguage();
  EXPECT_TRUE(forced.present);
  EXPECT_EQ(s.languageNames[forced.language].view(), "Polish");

  w.dir.write("Diablo II/Patch_D2.mpq", archiveOf({{"data\\local\\Use", std::string("\xC8", 1)}}));
  // The archive is read anew by this call: the same SETUP sees the file that was just replaced.
  forced = s.forcedLanguage();
  EXPECT_TRUE(forced.present);
  EXPECT_EQ(forced.language, 0);  // 200 names English

  std::filesystem::remove(w.game + "/Patch_D2.mpq");
  // Cleared so that the check below shows that the probe itself sets no code when the archive is
  // absent.
  s.status = 0;
  EXPECT_EQ(s.probePatchArchive(), 0u);
  EXPECT_FALSE(s.hasPatchArchive);
  EXPECT_EQ(s.status, 0);
  EXPECT_FALSE(s.forcedLanguage().present);

  w.dir.write("Diablo II/Patch_D2.mpq", std::string(100, 'x'));  // present but no archive
  // The flag tells only that the file is there. One that can't be opened as an archive counts 0
  // files, like an absent one, but sets the flag and the code -3 - 128 = -131.
  EXPECT_EQ(s.probePatchArchive(), 0u);
  EXPECT_TRUE(s.hasPatchArchive);
  EXPECT_EQ(s.status, -3 - 128);
}

// The subtitle archive is "tormelvix.mpq" beside the installer (found by the installer's own
// path, whatever the current folder) or in the game folder, and only with the release's videos:
// the package carries their digests. No other file of any folder is a candidate; an archive
// that lies where the installer looks but is refused says why.
TEST(Startup, SubtitleArchiveSearch) {
  // The order matters for the refusals: the first video that fails is the one named, so an archive
  // with only the first entry is refused for act02start640x292.bik.
  const char* movies[] = {"d2intro640x292",    "act02start640x292", "act03start640x292",
                          "act04start640x292", "act04end640x292",   "d2x_intro_640x292"};
  // An empty signature leaves the signature entry out altogether. The default video text matches
  // the digests below; any other text makes all the videos wrong.
  auto subtitles = [&](const std::string& signature, const std::string& video = "video") {
    std::vector<std::pair<std::string, std::string>> f;
    for (const char* m : movies) f.push_back({std::string("installer\\movies\\") + m + ".bik", video});
    if (!signature.empty()) f.push_back({"installer\\movies\\signature", signature});
    return archiveOf(f);
  };
  // Digests of the five bytes "video", the same text that subtitles() stores by default.
  std::vector<mpq::DigestEntry> release;
  for (const char* m : movies)
    release.push_back({std::string("installer\\movies\\") + m + ".bik",
                       mpq::sha256(reinterpret_cast<const std::uint8_t*>("video"), 5)});
  struct Case {
    const char* what;
    std::function<void(World&)> place;
    bool found;
    std::string path;  // BESIDE: the installer's folder, GAME: the game folder
    std::string text;
    std::string refusal;  // what the refusal says after the path; empty: none
    // Last and with a default, so only the case without digests has to name it.
    bool packageHasDigests = true;
  } cases[] = {
      {"none", [](World&) {}, false, "", "", ""},
      {"beside the installer, started from another folder",
       [&](World& w) { w.dir.write("tormelvix.mpq", subtitles("T")); }, true, "BESIDE/tormelvix.mpq", "T", ""},
      {"in the game folder without a signature",
       [&](World& w) { w.dir.write("Diablo II/tormelvix.mpq", subtitles("")); }, true, "GAME\\tormelvix.mpq",
       "nenalezena", ""},
      {"the current folder's archives are no candidates",
       [&](World& w) {
         w.dir.write("work/tormelvix.mpq", subtitles("A"));
         w.dir.write("work/whatever.mpq", subtitles("B"));
       },
       false, "", "", ""},
      {"another name in the game folder is no candidate",
       [&](World& w) { w.dir.write("Diablo II/movies.mpq", subtitles("M")); }, false, "", "", ""},
      {"videos that are not the release's", [&](World& w) { w.dir.write("tormelvix.mpq", subtitles("X", "other")); },
       false, "", "", ": d2intro640x292.bik není video tohoto vydání"},
      {"no archive at all", [&](World& w) { w.dir.write("Diablo II/tormelvix.mpq", std::string("not an archive")); },
       false, "", "", ": není to archiv titulků"},
      {"a video missing",
       [&](World& w) {
         w.dir.write("tormelvix.mpq", archiveOf({{"installer\\movies\\d2intro640x292.bik", "video"}}));
       },
       false, "", "", ": chybí v něm act02start640x292.bik"},
      {"an installer that carries no digests", [&](World& w) { w.dir.write("tormelvix.mpq", subtitles("T")); }, false,
       "", "", ": instalátor nenese otisky videí tohoto vydání", false},
  };
  // The current folder belongs to the whole process, so it is kept here and put back after each
  // construction.
  auto cwd = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    std::filesystem::create_directories(w.dir.path() / "work");
    // Has to come before writeAll, which builds the package into the installer.
    if (c.packageHasDigests) w.package.put(state::kSubtitleDigestsName, mpq::formatDigestList(release));
    w.writeAll();
    c.place(w);
    // SETUP is constructed from a folder that is neither the installer's nor the game's, so a
    // search that relied on the current folder would miss the right archive or pick up a decoy
    // from work.
    std::filesystem::current_path(w.dir.path() / "work");
    SETUP s(w.options());
    std::filesystem::current_path(cwd);
    // Neither a missing nor a refused subtitle archive counts as a start-up error; the refusal is
    // told only in its own text.
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.subtitleArchiveFound, c.found);
    // The folder differs on every run, so the table holds a marker that is replaced here. The
    // separator after it is kept: "GAME\tormelvix.mpq" becomes the game folder followed by a
    // backslash and the name.
    auto place = [&](std::string p) {
      if (p.rfind("GAME", 0) == 0) return w.game + p.substr(4);
      if (p.rfind("BESIDE", 0) == 0) return w.dir.str() + p.substr(6);
      return p;
    };
    EXPECT_EQ(s.subtitleArchivePath.str(), place(c.path));
    EXPECT_EQ(s.subtitleArchiveText.str(), c.text);
    if (c.refusal.empty()) {
      EXPECT_EQ(s.subtitleRefusal, "");
    } else {
      // Only the end of the message is compared, from the file name on, because the path before it
      // changes with the temporary folder. The expected Czech text is UTF-8 here and is first
      // converted to the program's own encoding.
      EXPECT_NE(s.subtitleRefusal.find("tormelvix.mpq" + platform::fromUtf8(c.refusal).value()), std::string::npos)
          << s.subtitleRefusal;
    }
  }
}
