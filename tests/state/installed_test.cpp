/*
 * Follows a localization from detection through repair, uninstall and the report. Installed builds
 * a game folder and an installer executable with a package appended, then starts SETUP on them;
 * the tests afterwards rewrite the archive v2azadi.vur and the library d2lang.dll. These two files
 * are the shared state: changed language words in the library, or the presence of the archive,
 * mark an installation, and a mismatch between them calls for repair. After changing files a test
 * calls refreshInstallState before it reads the flags, unless the function under test works from
 * the disk itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mpqbuild.h"
#include "pe_writer.h"
#include "platform/text.h"
#include "state/report.h"
#include "state/setup.h"
#include "support/temp_dir.h"
#include "support/test_package.h"

using platform::operator""_cz;
using state::SETUP;
using testsupport::TempDir;

namespace {

using testsupport::versionedExe;

using Words = std::vector<std::pair<std::size_t, const char*>>;

// Copies four bytes per word, the three letters and the closing NUL, so each word needs three
// letters and its position plus 4 must not pass `size`. With the default 64 bytes, a word at 56
// fills bytes 56 to 59. The 0xCC filler is no letter, so no language word arises by accident.
std::vector<std::uint8_t> libraryWith(const Words& words, std::size_t size = 64) {
  std::vector<std::uint8_t> b(size, 0xCC);
  for (const auto& [at, w] : words) std::memcpy(&b[at], w, 4);
  return b;
}

// A change turns USA into CZE and POL into USA and leaves RUS, CHI and ENG alone, which leads from
// this list to kChanged. Restoring leads back, byte for byte.
const Words kOriginal = {{8, "USA"}, {24, "RUS"}, {28, "POL"}, {32, "CHI"}, {44, "ENG"}};
const Words kChanged = {{8, "CZE"}, {24, "RUS"}, {28, "USA"}, {32, "CHI"}, {44, "ENG"}};

std::vector<std::uint8_t> archiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
  mpqbuild::ArchiveBuilder b;
  for (const auto& [name, text] : files) b.add(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::uint8_t> out;
  b.build(out);
  return out;
}

// A started installer on a game folder; the localization archive and the library are the
// test's to write.
struct Installed {
  // `game` is built from `dir`, so `dir` must be declared first. Members are destroyed in reverse
  // order, so `setup` goes while the folder is still there.
  TempDir dir;
  std::string game = dir / "Diablo II";
  std::unique_ptr<SETUP> setup;

  // The game files come before SETUP, which detects version and expansion as it is constructed. A
  // negative `patchFiles` means no Patch_D2.mpq at all; otherwise the archive gets that many
  // files.
  explicit Installed(bool expansion = true, const char* version = "1, 0, 11, 1", int patchFiles = -1) {
    dir.write("Diablo II/D2data.mpq", std::string("d"));
    dir.write("Diablo II/Game.exe", versionedExe(version));
    // Without a launcher the status would be -10 instead of the 0 the tests start from.
    dir.write("Diablo II/Diablo II.exe", std::string("l"));
    if (expansion) dir.write("Diablo II/D2exp.mpq", std::string("e"));
    if (patchFiles >= 0) {
      std::vector<std::pair<std::string, std::string>> f;
      for (int i = 0; i < patchFiles; ++i) f.push_back({"data\\file" + std::to_string(i), "x"});
      dir.write("Diablo II/Patch_D2.mpq", archiveOf(f));
    }
    dir.write("Diablo II/d2lang.dll", libraryWith(kOriginal));
    // This version returns in the report as "2.1.0 FINAL (build5)".
    auto exe = versionedExe("2, 1, 0, 5");
    auto pkg = testsupport::TestPackage().build();
    // The package is appended directly behind the executable's own bytes, so a single file serves
    // as both program and data.
    exe.insert(exe.end(), pkg.begin(), pkg.end());
    dir.write("installer.exe", exe);
    state::StartOptions o;
    o.gameDir = game;
    o.executablePath = dir / "installer.exe";
    setup = std::make_unique<SETUP>(o);
  }
  void library(const Words& words) { dir.write("Diablo II/d2lang.dll", libraryWith(words)); }
  // Each call replaces the whole archive, so a test changes one entry by editing its list and
  // writing it again.
  void localization(std::vector<std::pair<std::string, std::string>> files) {
    dir.write("Diablo II/v2azadi.vur", archiveOf(files));
  }
  std::vector<std::uint8_t> libraryBytes() const { return testsupport::readBytes(game + "/d2lang.dll"); }
};

// The version marker and the three string tables. Without patchstring.tbl the set is incomplete
// for an expansion game, yet a classic one still passes with string.tbl alone.
std::vector<std::pair<std::string, std::string>> completeInstallation(const std::string& version,
                                                                      bool patchstring = true) {
  std::vector<std::pair<std::string, std::string>> f = {{"data\\version", version},
                                                        {"data\\local\\lng\\usa\\string.tbl", "s"},
                                                        {"data\\local\\lng\\usa\\expansionstring.tbl", "e"}};
  if (patchstring) f.push_back({"data\\local\\lng\\usa\\patchstring.tbl", "p"});
  return f;
}

}  // namespace

// Either sign alone counts as installed but in need of repair. With both present, the version
// marker must also fit the game: "1.11LoD FINAL" does not match patch level 10 or a classic game,
// and "1.11 FINAL" does not match an expansion game. An empty marker matches nothing.
TEST(InstallState, DetectionCases) {
  struct Case {
    const char* what;
    bool expansion;
    const char* gameVersion;
    bool changedLibrary;
    bool archive;
    std::string versionFile;
    bool installed, repair;
  } cases[] = {
      {"neither", true, "1, 0, 11, 1", false, false, "", false, false},
      {"library changed, no archive", true, "1, 0, 11, 1", true, false, "", true, true},
      {"archive, library unchanged", true, "1, 0, 11, 1", false, true, "1.11LoD FINAL 2.1.0.b5", true, true},
      {"both, matching", true, "1, 0, 11, 1", true, true, "1.11LoD FINAL 2.1.0.b5", true, false},
      {"version file without LoD on an expansion game", true, "1, 0, 11, 1", true, true, "1.11 FINAL 2.1.0.b5", true,
       true},
      {"version file with LoD on a classic game", false, "1, 0, 11, 1", true, true, "1.11LoD FINAL 2.1.0.b5", true,
       true},
      {"classic 1.09, three items", false, "1, 0, 9, 22", true, true, "1.09 FINAL", true, false},
      {"other patch level", true, "1, 0, 10, 0", true, true, "1.11LoD FINAL", true, true},
      {"empty version file", true, "1, 0, 11, 1", true, true, "", true, true},
  };
  for (const auto& c : cases) {
    Installed t(c.expansion, c.gameVersion);
    ASSERT_EQ(t.setup->status, 0) << c.what;
    // Written after SETUP was constructed, so the result depends on refreshInstallState reading
    // the files afresh.
    if (c.changedLibrary) t.library(kChanged);
    if (c.archive) t.localization(completeInstallation(c.versionFile));
    t.setup->refreshInstallState(nullptr);
    EXPECT_EQ(t.setup->localizationInstalled, c.installed) << c.what;
    EXPECT_EQ(t.setup->needsRepair, c.repair) << c.what;
    // An installation that needs repair is a finding, not an error, so the status stays 0.
    EXPECT_EQ(t.setup->status, 0) << c.what;
    // The literal is split after \xF8 because the next letter, e, is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(t.setup->btnInstall.label.str(), c.installed ? "P\xF8"
                                                             "einstalovat"
                                                           : "Instalovat")
        << c.what;
    EXPECT_EQ(t.setup->btnUninstall.label.str(), c.installed ? "Odinstalovat" : "") << c.what;
    EXPECT_EQ(t.setup->btnRepair.label.str(), c.repair ? "Opravit instalaci" : "") << c.what;
  }
}

TEST(InstallState, MissingTablesAndPatchCount) {
  {
    // Patch_D2.mpq gets 13 files, data\file0 to data\file12. The entry data\patch records the
    // count at installation time, so a recorded 12 against 13 now means the game was patched
    // since.
    Installed t(true, "1, 0, 11, 1", 13);
    t.library(kChanged);
    auto files = completeInstallation("1.11LoD FINAL");
    files.push_back({"data\\patch", "12"});
    t.localization(files);
    t.setup->refreshInstallState(nullptr);
    EXPECT_TRUE(t.setup->needsRepair) << "12 recorded, 13 now";
    // `back()` is the data\patch entry because it was pushed last; the same holds for the pop_back
    // below.
    files.back().second = "13";
    t.localization(files);
    t.setup->refreshInstallState(nullptr);
    EXPECT_FALSE(t.setup->needsRepair) << "13 both";
    files.pop_back();
    t.localization(files);
    t.setup->refreshInstallState(nullptr);
    EXPECT_FALSE(t.setup->needsRepair) << "no data\\patch: no test";
  }
  {
    Installed t(true);
    t.library(kChanged);
    t.localization(completeInstallation("1.11LoD FINAL", false));
    t.setup->refreshInstallState(nullptr);
    EXPECT_TRUE(t.setup->needsRepair) << "expansion game without patchstring.tbl";
  }
  {
    Installed t(false, "1, 0, 9, 22");
    t.library(kChanged);
    t.localization({{"data\\version", "1.09 FINAL"}, {"data\\local\\lng\\usa\\string.tbl", "s"}});
    t.setup->refreshInstallState(nullptr);
    EXPECT_FALSE(t.setup->needsRepair) << "classic game needs string.tbl only";
  }
}

TEST(InstallState, SubtitlesAndAnUnopenableArchive) {
  Installed t;
  t.library(kChanged);
  // The six videos, and the marker that lists them.
  auto files = completeInstallation("1.11LoD FINAL");
  for (const char* movie : {"d2intro640x292", "act02start640x292", "act03start640x292", "act04start640x292",
                            "act04end640x292", "d2x_intro_640x292"})
    files.push_back({std::string("data\\local\\video\\USA\\") + movie + ".bik", "v"});
  // One part number per line, in the two-digit form that composeInstalledMarker writes.
  files.push_back({"installed", "01\n10\n"});
  t.localization(files);
  t.setup->refreshInstallState(nullptr);
  EXPECT_TRUE(t.setup->subtitlesInstalled);
  // Same file name, unreadable content: the subtitles can no longer be confirmed, while the
  // archive's presence and the changed library still count as an installation.
  t.dir.write("Diablo II/v2azadi.vur", std::string(64, 'z'));
  t.setup->refreshInstallState(nullptr);
  EXPECT_FALSE(t.setup->subtitlesInstalled);
  EXPECT_TRUE(t.setup->localizationInstalled);
  EXPECT_TRUE(t.setup->needsRepair) << "present but unopenable";
}

// A localization archive that does not open, with the library changed or not: an installation
// to repair, and the repair installs it again.
TEST(InstallState, AnUnreadableArchiveNeedsRepair) {
  // Takes the bytes of a real archive from a short-lived Installed, copied out before its folder
  // goes away.
  const std::string good = [] {
    Installed t;
    t.localization(completeInstallation("1.11LoD FINAL"));
    auto bytes = testsupport::readBytes(t.game + "/v2azadi.vur");
    return std::string(bytes.begin(), bytes.end());
  }();
  // The damaged header replaces exactly the first 32 bytes, 4 of signature and 28 of 0xFF, and
  // keeps the rest of the good archive, so the size stays right and only the header is wrong.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"garbage", std::string(5000, 'g')},
      {"damaged header", "MPQ\x1a" + std::string(28, '\xff') + good.substr(32)},
  };
  for (const Case& c : cases) {
    // With an unchanged library the mismatch alone would ask for repair. With a changed one, the
    // unreadable archive has to be the reason.
    for (bool changed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (changed ? ", library changed" : ", library as shipped"));
      Installed t;
      t.library(changed ? kChanged : kOriginal);
      t.dir.write("Diablo II/v2azadi.vur", c.bytes);
      t.setup->refreshInstallState(nullptr);
      EXPECT_TRUE(t.setup->needsRepair);
      // The result must be true: changing the library would not be enough, because the archive
      // itself has to be written again. The callback fails the test if it is called at all.
      EXPECT_TRUE(state::repairNeedsInstallation(*t.setup, [](const char*) { FAIL() << "no message"; }));
    }
  }
}

// A library counts as changed when a scanned word is CZE, or when USA stands between RUS and CHI.
// Changing such a library leaves it as it is. Restoring turns CZE into USA, but the word between
// RUS and CHI becomes POL, even if it was CZE. In the second case POL at 40 has no such
// neighbours, so it becomes USA and stays USA after restoring. In these 64-byte files position 3
// is not scanned and 55 is the last one that is.
TEST(LanguageLibrary, ChangeAndRestore) {
  struct Case {
    const char* what;
    Words before;
    bool changedBefore;
    Words afterChange;
    Words afterRestore;
    std::int32_t changeStatus = 0;  // -5: no word to change, nothing written
  } cases[] = {
      {"usual file", kOriginal, false, kChanged, kOriginal},
      {"two USA and one POL",
       {{8, "USA"}, {16, "USA"}, {40, "POL"}},
       false,
       {{8, "CZE"}, {16, "CZE"}, {40, "USA"}},
       {{8, "USA"}, {16, "USA"}, {40, "POL"}}},
      {"RUS USA CHI counts as changed",
       {{8, "USA"}, {24, "RUS"}, {28, "USA"}, {32, "CHI"}},
       true,
       {{8, "USA"}, {24, "RUS"}, {28, "USA"}, {32, "CHI"}},
       {{8, "USA"}, {24, "RUS"}, {28, "POL"}, {32, "CHI"}}},
      {"only the middle word changed to CZE",
       {{8, "USA"}, {24, "RUS"}, {28, "CZE"}, {32, "CHI"}},
       true,
       {{8, "USA"}, {24, "RUS"}, {28, "CZE"}, {32, "CHI"}},
       {{8, "USA"}, {24, "RUS"}, {28, "POL"}, {32, "CHI"}}},
      {"word at position 3 is outside the scan", {{3, "CZE"}}, false, {{3, "CZE"}}, {{3, "CZE"}}, -5},
      {"word at the last scanned position", {{55, "USA"}}, false, {{55, "CZE"}}, {{55, "USA"}}},
      {"word one past the last position", {{56, "USA"}}, false, {{56, "USA"}}, {{56, "USA"}}, -5},
  };
  for (const auto& c : cases) {
    Installed t;
    t.library(c.before);
    // With false the call only looks; with true it also changes the file. Both return whether the
    // library was changed before the call, so the two results must agree.
    EXPECT_EQ(t.setup->checkLanguageDll("d2lang.dll", false), c.changedBefore) << c.what;
    EXPECT_EQ(t.libraryBytes(), libraryWith(c.before)) << c.what << ": a test writes nothing";
    EXPECT_EQ(t.setup->checkLanguageDll("d2lang.dll", true), c.changedBefore) << c.what;
    EXPECT_EQ(t.setup->status, c.changeStatus) << c.what;
    EXPECT_EQ(t.libraryBytes(), libraryWith(c.afterChange)) << c.what;
    t.setup->restoreLanguageDll("d2lang.dll");
    // Restoring sets the status anew, so even the cases that ended in -5 finish with 0.
    EXPECT_EQ(t.setup->status, 0) << c.what;
    EXPECT_EQ(t.libraryBytes(), libraryWith(c.afterRestore)) << c.what;
    // The temporary copy must not outlast the write.
    EXPECT_FALSE(std::filesystem::exists(t.game + "/d2lang.dll.brevanta-new")) << c.what;
  }
}

TEST(LanguageLibrary, ShortOrMissingFiles) {
  Installed t;
  // A library without one language word cannot be changed: refused, nothing written.
  for (const std::string& bytes :
       {std::string(), std::string("CZE\0CZE\0CZ", 11), std::string(10, 'x'), std::string(4000, '\x5a')}) {
    // The 11-byte text holds NULs, hence its explicit length. It contains CZE, yet it neither
    // counts as changed nor offers a word to change.
    t.dir.write("Diablo II/d2lang.dll", bytes);
    EXPECT_FALSE(t.setup->checkLanguageDll("d2lang.dll", true));
    EXPECT_EQ(t.setup->status, -5) << bytes.size();
    EXPECT_EQ(testsupport::readBytes(t.game + "/d2lang.dll"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  // A missing file gives -4, apart from the -5 for a file without a usable word.
  std::filesystem::remove(t.game + "/d2lang.dll");
  EXPECT_FALSE(t.setup->checkLanguageDll("d2lang.dll", false));
  EXPECT_EQ(t.setup->status, -4);
  t.setup->restoreLanguageDll("d2lang.dll");
  EXPECT_EQ(t.setup->status, -4);
  // Refreshing clears that error: a missing library simply means that nothing is installed.
  t.setup->refreshInstallState(nullptr);
  EXPECT_EQ(t.setup->status, 0);
  EXPECT_FALSE(t.setup->localizationInstalled);
}

TEST(Uninstall, RestoresTheLibraryByteForByteAndDeletesTheArchive) {
  Installed t;
  // Taken before the change, so the later comparison covers the whole file and not just the
  // language words.
  auto original = t.libraryBytes();
  t.setup->checkLanguageDll("d2lang.dll", true);
  t.localization(completeInstallation("1.11LoD FINAL"));
  t.setup->refreshInstallState(nullptr);
  ASSERT_TRUE(t.setup->localizationInstalled);
  std::vector<std::string> shown;
  state::uninstallLocalization(*t.setup, [&](const char* m) { shown.push_back(m); });
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(t.libraryBytes(), original);
  EXPECT_FALSE(std::filesystem::exists(t.game + "/v2azadi.vur"));
  // Read without another refresh, so uninstallLocalization has to update the flags and the button
  // labels itself.
  EXPECT_FALSE(t.setup->localizationInstalled);
  EXPECT_EQ(t.setup->btnUninstall.label.str(), "");
}

TEST(Uninstall, DeletesWhatAnInterruptedRunLeftBehind) {
  Installed t;
  auto original = t.libraryBytes();
  t.setup->checkLanguageDll("d2lang.dll", true);
  t.localization(completeInstallation("1.11LoD FINAL"));
  // Half-written files under the temporary names of the archive and the library. Uninstalling must
  // remove them too, without a message, and must not take them for the real files.
  t.dir.write("Diablo II/v2azadi.vur.tmp", "half an archive");
  t.dir.write("Diablo II/d2lang.dll.brevanta-new", "half a library");
  std::vector<std::string> shown;
  state::uninstallLocalization(*t.setup, [&](const char* m) { shown.push_back(m); });
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(t.libraryBytes(), original);
  for (const char* name : {"/v2azadi.vur", "/v2azadi.vur.tmp", "/d2lang.dll.brevanta-new"})
    EXPECT_FALSE(std::filesystem::exists(t.game + name)) << name;
}

TEST(Uninstall, MissingLibraryStillDeletesTheArchive) {
  Installed t;
  t.localization(completeInstallation("1.11LoD FINAL"));
  // The library step fails first, but the error may not stop the archive from being deleted.
  std::filesystem::remove(t.game + "/d2lang.dll");
  std::vector<std::string> shown;
  state::uninstallLocalization(*t.setup, [&](const char* m) { shown.push_back(m); });
  ASSERT_EQ(shown.size(), 1u);
  // The text ends in a hyphen and the status -4 brings its own minus sign, hence two in a row.
  // Messages are not in UTF-8, so they are converted before comparing.
  EXPECT_EQ(platform::toUtf8(shown[0]), "Chyba v odinstalování dll--4!");
  EXPECT_FALSE(std::filesystem::exists(t.game + "/v2azadi.vur"));
}

TEST(Repair, LibraryOnlyOrInstallation) {
  Installed t;
  t.localization(completeInstallation("1.11LoD FINAL"));
  std::vector<std::string> shown;
  auto show = [&](const char* m) { shown.push_back(m); };
  // False means that the repair is already done: the archive is readable, so the call changed the
  // library itself, as the next check shows.
  EXPECT_FALSE(state::repairNeedsInstallation(*t.setup, show)) << "archive present, library unchanged";
  EXPECT_EQ(t.libraryBytes(), libraryWith(kChanged));
  t.setup->refreshInstallState(nullptr);
  EXPECT_FALSE(t.setup->needsRepair);
  // Now the archive is the missing half, and only a new installation can bring it back.
  std::filesystem::remove(t.game + "/v2azadi.vur");
  EXPECT_TRUE(state::repairNeedsInstallation(*t.setup, show)) << "library changed, archive missing";
  EXPECT_TRUE(shown.empty());
}

// Game version, archive state and file counts are taken from the disk, without a
// refreshInstallState call here. D2data.mpq and D2exp.mpq are one-byte placeholders, so the
// archive names in the table lines cannot come from looking inside them.
TEST(Report, Lines) {
  Installed t(true, "1, 0, 11, 1", 3);
  t.setup->checkLanguageDll("d2lang.dll", true);
  t.localization(completeInstallation("1.11LoD FINAL 2.1.0.b5"));
  state::ReportLines lines;
  state::composeReport(*t.setup, lines);
  std::vector<std::string> expected = {
      "Verze Instaleru: 2.1.0 FINAL (build5)",
      "Verze Dat: Brevanta 2.1.0.b5 FINAL 4711",
      "Verze Titulek: archiv titulek nenalezen",
      "Instalováno: Diablo II v1.11LoD",
      "Čeština: v1.11LoD FINAL 2.1.0.b5",
      "Chybná instalace: Ne",
      "Instdir:\"" + t.game + "\"",
      "Instalovány České titulky: Ne",
      "Multiplayer: Ne",
      "NoCD crack: Ne",
      "Patch_D2.mpq: Ano (3 souborů)",
      "string.tbl z D2data.mpq",
      "expansionstring.tbl z D2exp.mpq",
      "patchstring.tbl z D2exp.mpq",
      "Autoři: tým Brevanta 2026",
  };
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(platform::toUtf8(lines[i].view()), expected[static_cast<std::size_t>(i)]) << "line " << i + 1;
}

TEST(Report, ClassicGameWithoutAnything) {
  Installed t(false, "1, 0, 9, 22");
  std::filesystem::remove(t.game + "/d2lang.dll");
  t.dir.write("Diablo II/d2lang.dll", libraryWith(kOriginal));
  state::ReportLines lines;
  state::composeReport(*t.setup, lines);
  // Indexes start at 0, so lines[3] is the fourth line of the report, the one naming the installed
  // game.
  EXPECT_EQ(platform::toUtf8(lines[3].view()), "Instalováno: Diablo II v1.09");
  EXPECT_EQ(platform::toUtf8(lines[4].view()), "Čeština: není");
  EXPECT_EQ(platform::toUtf8(lines[5].view()), "Chybná instalace: Ne (dll checksum ok)");
  EXPECT_EQ(platform::toUtf8(lines[10].view()), "Patch_D2.mpq: Ne (0 souborů)");
  EXPECT_EQ(lines[11].str(), "string.tbl z D2data.mpq");
  EXPECT_EQ(lines[12].str(), "expansionstring.tbl: Ne");
  EXPECT_EQ(lines[13].str(), "patchstring.tbl: Ne");

  // The archive is present but has no data\version, so the line changes from plainly absent to
  // absent with error -3.
  t.localization({{"data\\local\\lng\\usa\\string.tbl", "s"}});
  state::composeReport(*t.setup, lines);
  EXPECT_EQ(platform::toUtf8(lines[4].view()), "Čeština: není - chyba -3");
}

// A game without the language library (1.14 and later): the report does not call it fine.
TEST(Report, ALanguageLibraryThatIsMissingIsNotCalledFine) {
  Installed t(false, "1, 0, 14, 3");
  // Detection had already finished when the library went, so composeReport has to notice this
  // itself and name the file instead of reporting a good checksum.
  std::filesystem::remove(t.game + "/d2lang.dll");
  state::ReportLines lines;
  state::composeReport(*t.setup, lines);
  EXPECT_EQ(platform::toUtf8(lines[5].view()), "Chybná instalace: Ne (d2lang.dll chybí)");
}
