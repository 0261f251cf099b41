// The installation end to end on demo game folders: every demo version, with and without the
// expansion and the patch archive, all or some parts, reinstall, repair, uninstall, subtitles,
// free space, and a failure at every step.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <functional>
#include <map>

#include "fixture.h"
#include "install/merge.h"
#include "install/procedure.h"
#include "mpqbuild.h"
#include "mpq/tmpq.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/report.h"

using platform::operator""_cz;

namespace installtest {
namespace {

namespace fs = std::filesystem;
using demogame::TableId;

struct Chosen {
  std::array<std::uint8_t, 17> flags{};
  static Chosen all() {
    Chosen c;
    for (int k = 1; k <= 10; ++k) c.flags[static_cast<std::size_t>(k)] = 1;
    return c;
  }
  static Chosen only(std::initializer_list<int> parts) {
    Chosen c;
    for (int k : parts) c.flags[static_cast<std::size_t>(k)] = 1;
    return c;
  }
  Chosen without(std::initializer_list<int> parts) const {
    Chosen c = *this;
    for (int k : parts) c.flags[static_cast<std::size_t>(k)] = 0;
    return c;
  }
  bool has(int k) const { return flags[static_cast<std::size_t>(k)] != 0; }
};

const char* tblName(TableId id) {
  return id == TableId::string ? "string.tbl" : id == TableId::expansion ? "expansionstring.tbl" : "patchstring.tbl";
}
char pairLetter(TableId id) { return id == TableId::string ? 'S' : id == TableId::expansion ? 'X' : 'P'; }

std::string text(const char* s) { return s ? s : ""; }

// A started installer on a demo game with the test package.
struct Session {
  Fixture f;
  std::unique_ptr<state::SETUP> setup;
  RecordingView view;
  std::unique_ptr<install::InstallChoices> choices;

  Session(const demogame::GameOptions& game, const PackageOptions& package = {}) {
    f.makeGame(game);
    f.makePackage(package);
  }
  void start() {
    setup = f.start();
    ASSERT_EQ(setup->status, 0);
    choices = std::make_unique<install::InstallChoices>(*setup, &view);
  }
  void choose(const Chosen& c) { choices->optionChosen = c.flags; }
  void install(const Chosen& c) {
    choose(c);
    install::ButtonClick(*choices);
  }
};

// The game table the installer merges into, read the way a test can: the patch archive when it
// holds the table, else the base archive.
std::unique_ptr<install::TBL> gameTable(const Fixture& f, TableId id) {
  const std::string inside = std::string("data\\local\\lng\\eng\\") + tblName(id);
  auto bytes = readFromArchive(f.game + "/Patch_D2.mpq", inside);
  if (!bytes) bytes = readFromArchive(f.game + (id == TableId::string ? "/D2data.mpq" : "/D2exp.mpq"), inside);
  if (!bytes) return nullptr;
  return std::make_unique<install::TBL>(bytes->data(), bytes->size());
}

// What the merged table must be: the reference pair with the unchosen parts reverted, merged
// into the game's table by the reference merge.
std::unique_ptr<install::TBL> expectedTable(const Fixture& f, TableId id, const Chosen& chosen, bool expansion) {
  auto en = demoTbl(id, "1.11");
  auto cz = czechOf(*en);
  for (int k = 1; k <= 9; ++k) {
    if (chosen.has(k)) continue;
    for (const Revert& r : dictionaries()[static_cast<std::size_t>(k)].reverts) {
      if (r.pair != pairLetter(id) || (r.pair == 'X' && !expansion)) continue;
      for (int i = std::max(r.first, 0); i <= r.last; ++i) {
        if (static_cast<std::uint32_t>(i) >= cz->entryCount || static_cast<std::uint32_t>(i) >= en->entryCount)
          continue;
        install::TBL::freeText(cz->values[i]);
        cz->values[i] = en->values[i] ? install::TBL::copyText(en->values[i]) : nullptr;
      }
    }
  }
  auto game = gameTable(f, id);
  if (!game) return nullptr;
  referenceMerge(*cz, *en, *game);
  return game;
}

std::string versionText(const std::string& version, bool expansion) {
  return version.substr(0, 1) + "." + version.substr(2) + (expansion ? "LoD" : "") + " FINAL 2.1.0.b5";
}

// Everything a finished installation holds.
void verifyInstallation(Session& s, const Chosen& chosenIn, int videos) {
  const Fixture& f = s.f;
  const bool patch = f.gameOptions.patch;
  const bool expansion = f.gameOptions.expansion && f.gameOptions.version != "1.00";
  Chosen chosen = chosenIn;
  if (!s.setup->subtitleArchiveFound) chosen.flags[10] = 0;

  mpq::TMPQ archive(f.delta().c_str(), nullptr, 0);
  ASSERT_EQ(archive.status, 0);
  EXPECT_FALSE(fs::exists(f.deltaWork()));

  EXPECT_EQ(textOf(readFromArchive(f.delta(), "data\\version").value_or(std::vector<std::uint8_t>{})),
            versionText(f.gameOptions.version, expansion));
  std::string installed;
  for (int k = 1; k <= 10; ++k)
    if (chosen.has(k)) installed += (k < 10 ? "0" : "") + std::to_string(k) + "\n";
  EXPECT_EQ(textOf(readFromArchive(f.delta(), "installed").value_or(std::vector<std::uint8_t>{})), installed);

  std::uint32_t patchFiles = 0;
  if (patch) {
    mpq::TMPQ p((f.game + "/Patch_D2.mpq").c_str(), nullptr, 0);
    patchFiles = p.CountFiles();
  }
  EXPECT_EQ(textOf(readFromArchive(f.delta(), "data\\patch").value_or(std::vector<std::uint8_t>{})),
            std::to_string(patchFiles));

  auto loading = readFromArchive(f.delta(), "data\\local\\ui\\loadingscreen.dc6");
  if (patch)
    EXPECT_EQ(loading, readFromArchive(f.game + "/Patch_D2.mpq", demogame::kLoadingScreen));
  else
    EXPECT_FALSE(loading);

  const bool patchTable = expansion || static_cast<bool>(readFromArchive(f.game + "/Patch_D2.mpq",
                                                                         "data\\local\\lng\\eng\\patchstring.tbl"));
  for (TableId id : {TableId::string, TableId::expansion, TableId::patch}) {
    const bool wanted =
        id == TableId::string || (id == TableId::expansion && expansion) || (id == TableId::patch && patchTable);
    auto bytes = readFromArchive(f.delta(), std::string("data\\local\\lng\\usa\\") + tblName(id));
    ASSERT_EQ(static_cast<bool>(bytes), wanted) << tblName(id);
    if (!wanted) continue;
    install::TBL actual(bytes->data(), bytes->size());
    ASSERT_EQ(actual.status, 0);
    auto expected = expectedTable(f, id, chosen, expansion);
    ASSERT_TRUE(expected);
    ASSERT_EQ(actual.entryCount, expected->entryCount);
    ASSERT_EQ(actual.elementCount, expected->elementCount);
    int czech = 0;
    for (std::uint32_t i = 0; i < actual.entryCount; ++i) {
      ASSERT_EQ(text(actual.keys[i]), text(expected->keys[i])) << tblName(id) << " " << i;
      ASSERT_EQ(text(actual.values[i]), text(expected->values[i])) << tblName(id) << " " << i;
      if (std::strncmp(text(actual.values[i]).c_str(), kCzechMark, 4) == 0) ++czech;
    }
    EXPECT_GT(czech, 0) << tblName(id);
  }

  // The file list, with the redirects of the unchosen parts.
  for (const auto& [name, bytes] : listedFiles()) {
    std::optional<std::vector<std::uint8_t>> want = bytes;
    if (name == "data\\local\\ui\\pal.dat" && !chosen.has(3))
      want = readFromArchive(f.game + "/D2data.mpq", "data\\global\\palette\\act1\\pal.dat");
    if (name == "data\\local\\ui\\loading.dc6" && !chosen.has(7))
      want = readFromArchive(f.game + (patch ? "/Patch_D2.mpq" : "/D2data.mpq"), demogame::kLoadingScreen);
    EXPECT_EQ(readFromArchive(f.delta(), name), want) << name;
  }

  int found = 0;
  for (const auto& movie : s.setup->movieNames) {
    auto v = readFromArchive(f.delta(), "data\\local\\video\\USA\\" + movie.str() + ".bik");
    if (v) ++found;
  }
  EXPECT_EQ(found, videos);

  // Subtitles count only when all six are in; some of them are an incomplete set to repair.
  s.setup->refreshInstallState(nullptr);
  EXPECT_TRUE(s.setup->localizationInstalled);
  EXPECT_EQ(s.setup->needsRepair, videos != 0 && videos != 6);
  EXPECT_EQ(s.setup->subtitlesInstalled, videos == 6);
  EXPECT_EQ(s.setup->subtitlesIncomplete, videos != 0 && videos != 6);
}

struct GameCase {
  const char* version;
  bool expansion;
  bool patch;
};

void PrintTo(const GameCase& c, std::ostream* os) {
  *os << c.version << (c.expansion ? " LoD" : " classic") << (c.patch ? " patch" : "");
}

class EveryGame : public ::testing::TestWithParam<GameCase> {};

TEST_P(EveryGame, InstallsEveryPart) {
  const GameCase c = GetParam();
  demogame::GameOptions g;
  g.version = c.version;
  g.expansion = c.expansion;
  g.patch = c.patch;
  Session s(g);
  s.start();
  const auto before = testsupport::readBytes(s.f.game + "/d2lang.dll");
  s.install(Chosen::all());
  EXPECT_TRUE(s.view.messages.empty()) << (s.view.messages.empty() ? "" : s.view.messages[0]);
  EXPECT_EQ(s.choices->installResult, 0);
  EXPECT_EQ(s.view.closed, 1);
  EXPECT_EQ(s.view.clicks, 1);
  EXPECT_NE(testsupport::readBytes(s.f.game + "/d2lang.dll"), before);
  verifyInstallation(s, Chosen::all(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, EveryGame,
    ::testing::Values(GameCase{"1.00", false, true}, GameCase{"1.00", false, false}, GameCase{"1.09", true, true},
                      GameCase{"1.09", true, false}, GameCase{"1.09", false, true}, GameCase{"1.09", false, false},
                      GameCase{"1.10", true, true}, GameCase{"1.10", false, false}, GameCase{"1.11", true, true},
                      GameCase{"1.11", true, false}, GameCase{"1.11", false, true}, GameCase{"1.11", false, false},
                      GameCase{"1.13", true, true}, GameCase{"1.13", true, false}, GameCase{"1.13", false, true},
                      GameCase{"1.13", false, false}),
    [](const auto& param) {
      std::string n = param.param.version;
      n.erase(n.find('.'), 1);
      return "v" + n + (param.param.expansion ? "_lod" : "_classic") + (param.param.patch ? "_patch" : "_nopatch");
    });

struct PartsCase {
  const char* name;
  const char* version;
  bool patch;
  Chosen chosen;
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

class SomeParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(SomeParts, RevertsAndRedirectsTheOthers) {
  const PartsCase c = GetParam();
  demogame::GameOptions g;
  g.version = c.version;
  g.patch = c.patch;
  Session s(g);
  s.start();
  s.install(c.chosen);
  EXPECT_TRUE(s.view.messages.empty());
  verifyInstallation(s, c.chosen, 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, SomeParts,
                         ::testing::Values(PartsCase{"redirects_patch", "1.11", true, Chosen::all().without({3, 7})},
                                           PartsCase{"redirects_nopatch", "1.09", false, Chosen::all().without({3, 7})},
                                           PartsCase{"only_two", "1.11", true, Chosen::only({2})},
                                           PartsCase{"all_but_one", "1.13", true, Chosen::all().without({1})},
                                           PartsCase{"odd_parts", "1.10", false, Chosen::only({1, 3, 5, 7, 9})}),
                         [](const auto& param) { return std::string(param.param.name); });

// The progress a run shows, step by step, for a game with everything.
// The bar of a run: it never moves back, the steps that take a range of their own (one
// dictionary, one line of the file list at a time) walk it from the range's start through to
// its end, and the run ends at 100 %. Each percentage is shown with its own text.
TEST(Installation, ProgressRisesThroughEveryStepToAHundred) {
  struct Range {
    const char* step;
    std::int32_t from, to;
  } ranges[] = {{"the dictionaries", 36, 50}, {"the file list", 80, 99}};
  demogame::GameOptions classic;
  classic.version = "1.09";
  classic.expansion = false;
  classic.patch = false;
  struct Case {
    const char* what;
    demogame::GameOptions game;
    Chosen chosen;
  } cases[] = {{"1.11 with the expansion, every part", {}, Chosen::all()},
               {"1.09 alone, some parts", classic, Chosen::only({2, 7})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.game);
    s.start();
    s.install(c.chosen);
    ASSERT_TRUE(s.view.messages.empty());
    const std::vector<std::int32_t>& shown = s.view.percents;
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown.back(), 100);
    for (const Range& r : ranges) {
      SCOPED_TRACE(r.step);
      std::vector<std::int32_t> within;
      for (std::int32_t p : shown)
        if (p >= r.from && p <= r.to) within.push_back(p);
      ASSERT_FALSE(within.empty());
      EXPECT_EQ(within.front(), r.from);
      EXPECT_EQ(within.back(), r.to);
      EXPECT_TRUE(std::any_of(within.begin(), within.end(), [&](std::int32_t p) { return p > r.from && p < r.to; }))
          << "the step shows only its ends";
    }
    ASSERT_EQ(s.view.texts.size(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(shown[i]));
      EXPECT_EQ(s.view.texts[i], text) << i;
    }
    EXPECT_EQ(s.view.busyChanges, (std::vector<bool>{true, false}));
  }
}

TEST(Installation, ReinstallReplacesAnEarlierInstallation) {
  Session s({});
  s.start();
  s.install(Chosen::all());
  s.install(Chosen::only({4, 5}));
  EXPECT_TRUE(s.view.messages.empty());
  verifyInstallation(s, Chosen::only({4, 5}), 0);
  // The dialog opens with what is installed.
  install::InstallChoices fresh(*s.setup);
  EXPECT_TRUE(fresh.loadInstalledChoices());
  EXPECT_EQ(fresh.optionChosen, Chosen::only({4, 5}).flags);
}

TEST(Installation, RepairAfterTheArchiveWentMissingAndUninstallAfterwards) {
  Session s({});
  const auto original = testsupport::readBytes(s.f.game + "/d2lang.dll");
  s.start();
  s.install(Chosen::all().without({6}));
  ASSERT_TRUE(fs::remove(s.f.delta()));
  s.setup->refreshInstallState(nullptr);
  EXPECT_TRUE(s.setup->needsRepair);

  // Repair: the library is already changed, so the installation runs again, with the choices the
  // dialog opens with (everything, since no marker is left to read).
  std::vector<std::string> shown;
  ASSERT_TRUE(state::repairNeedsInstallation(*s.setup, [&](const char* t) { shown.emplace_back(t); }));
  install::InstallChoices repair(*s.setup, &s.view);
  EXPECT_FALSE(repair.loadInstalledChoices());
  install::ButtonClick(repair);
  EXPECT_TRUE(s.view.messages.empty());
  verifyInstallation(s, Chosen::all(), 0);

  state::uninstallLocalization(*s.setup, [&](const char* t) { shown.emplace_back(t); });
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(fs::exists(s.f.delta()));
  EXPECT_EQ(testsupport::readBytes(s.f.game + "/d2lang.dll"), original);
  EXPECT_FALSE(s.setup->localizationInstalled);
}

TEST(Installation, WithoutASubtitleArchiveThereIsNoSubtitleChoice) {
  Session s({});
  s.start();
  ASSERT_FALSE(s.setup->subtitleArchiveFound);
  s.install(Chosen::all());
  for (const std::string& t : s.view.texts) EXPECT_EQ(t.find("titulky"), std::string::npos);
  verifyInstallation(s, Chosen::all().without({10}), 0);
}

TEST(Installation, SubtitlesFromTheGameFolder) {
  Session s({});
  s.f.writeSubtitles(s.f.game + "/tormelvix.mpq", 70000);
  s.start();
  ASSERT_TRUE(s.setup->subtitleArchiveFound);
  s.install(Chosen::all());
  EXPECT_TRUE(s.view.messages.empty());
  verifyInstallation(s, Chosen::all(), 6);
  for (int i = 0; i < 6; ++i) {
    auto v = readFromArchive(s.f.delta(), "data\\local\\video\\USA\\" + s.setup->movieNames[i].str() + ".bik");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, videoBytes(i, 70000)) << i;
  }
  // Progress: the localization with its prefix, then the subtitles from 0 to 100 in whole steps.
  EXPECT_EQ(s.view.texts.front(), "čeština  5%"_cz.str());
  auto first = std::find(s.view.texts.begin(), s.view.texts.end(), "titulky  0%");
  ASSERT_NE(first, s.view.texts.end());
  std::vector<std::int32_t> subtitle(s.view.percents.begin() + (first - s.view.texts.begin()), s.view.percents.end());
  EXPECT_EQ(subtitle.front(), 0);
  EXPECT_EQ(subtitle[1], 1);
  EXPECT_EQ(subtitle.back(), 100);
  EXPECT_TRUE(std::is_sorted(subtitle.begin(), subtitle.end()));
  EXPECT_EQ(s.view.texts.back(), "titulky100%");
}

// Beside the installer, found by the installer's own path from any current folder; the
// current folder's archives are no candidates, whatever they hold.
TEST(Installation, SubtitlesBesideTheInstallerAndOnlyWhenChosen) {
  Session s({});
  const fs::path here = fs::current_path();
  fs::create_directories(s.f.dir / "work");
  fs::current_path(s.f.dir / "work");
  s.f.writeSubtitles(s.f.dir / "work/titulky.mpq", 5000);
  s.f.writeSubtitles(s.f.dir / "work/tormelvix.mpq", 5000);
  s.start();
  EXPECT_FALSE(s.setup->subtitleArchiveFound);
  s.f.writeSubtitles(s.f.dir / "tormelvix.mpq", 5000);
  s.start();
  EXPECT_TRUE(s.setup->subtitleArchiveFound);
  EXPECT_EQ(s.setup->subtitleArchivePath.str(), s.f.dir / "tormelvix.mpq");
  s.install(Chosen::all().without({10}));
  verifyInstallation(s, Chosen::all().without({10}), 0);
  s.install(Chosen::all());
  verifyInstallation(s, Chosen::all(), 6);
  fs::current_path(here);
}

TEST(Installation, ASubtitleArchiveThatNoLongerOpensShowsItsMessage) {
  Session s({});
  s.f.writeSubtitles(s.f.game + "/tormelvix.mpq", 70000);
  s.start();
  ASSERT_TRUE(s.setup->subtitleArchiveFound);
  s.f.dir.write("Diablo II/tormelvix.mpq", std::string(4096, 'j'));
  s.install(Chosen::all());
  ASSERT_EQ(s.view.messages.size(), 1u);
  EXPECT_EQ(s.view.messages[0], "Chyba v instalaci mpqopen -3");
  verifyInstallation(s, Chosen::all().without({10}), 0);  // the marker does not claim the subtitles
  EXPECT_FALSE(s.choices->busy());
}

// A video whose block announces more bytes than it holds: its stream ends short. That video
// is taken out again and the five good ones are kept; the marker does not list the subtitles,
// and the run ends with its message (a failed result) instead of 100 %.
TEST(Installation, AVideoThatFailsIsLeftOutAndTheOthersAreKept) {
  Session s({});
  s.f.writeSubtitles(s.f.game + "/tormelvix.mpq", 70000);
  s.start();
  ASSERT_TRUE(s.setup->subtitleArchiveFound);
  // Replaced after the start-up took it.
  s.f.writeSubtitles(s.f.game + "/tormelvix.mpq", 70000, {}, 3);
  s.install(Chosen::all());
  ASSERT_EQ(s.view.messages.size(), 1u);
  EXPECT_EQ(s.view.messages[0], "Chyba v instalaci mpq-w-bik-13!");
  EXPECT_NE(s.choices->installResult, 0);
  verifyInstallation(s, Chosen::all().without({10}), 5);
  EXPECT_FALSE(readFromArchive(s.f.delta(), "data\\local\\video\\USA\\act04start640x292.bik"));
  EXPECT_EQ(readFromArchive(s.f.delta(), "data\\local\\video\\USA\\d2intro640x292.bik"), videoBytes(0, 70000));
  EXPECT_FALSE(fs::exists(s.f.deltaWork()));
  EXPECT_NE(s.view.texts.back(), "titulky100%");
}

// Free space: 2800 kB plus the videos, against the free space plus the archive being replaced.
TEST(Installation, FreeSpaceEqualToTheRequirementPassesOneKilobyteLessRefuses) {
  Session s({});
  s.f.writeSubtitles(s.f.game + "/tormelvix.mpq", 70000);
  s.start();
  s.install(Chosen::all().without({10}));
  // The earlier archive stays until the new one replaces it: it is not counted as free.
  const std::uint64_t required = 2800 + 6 * 70000 / 1024;

  s.choices->freeSpace = [&](const std::string&) { return std::optional<std::uint64_t>((required - 1) * 1024 + 1023); };
  s.view.messages.clear();
  s.view.percents.clear();
  s.install(Chosen::all());
  ASSERT_EQ(s.view.messages.size(), 1u);
  platform::FixedText<1024> want;
  want.format(
      "V adresáři hry není dostatek volného místa pro instalaci češtiny.\n\nAdresář: %s\nPožadováno: %llukB\nVolného: %llukB"_cz
          .c_str(),
      s.f.game.c_str(), static_cast<unsigned long long>(required), static_cast<unsigned long long>(required - 1));
  EXPECT_EQ(s.view.messages[0], want.str());
  EXPECT_TRUE(s.view.percents.empty());
  verifyInstallation(s, Chosen::all().without({10}), 0);  // untouched

  s.choices->freeSpace = [&](const std::string&) { return std::optional<std::uint64_t>(required * 1024); };
  s.view.messages.clear();
  s.install(Chosen::all());
  EXPECT_TRUE(s.view.messages.empty());
  verifyInstallation(s, Chosen::all(), 6);
}

// Every file of the game folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folderContents(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = testsupport::readBytes(e.path().string());
  return files;
}

// The game's versions from 1.14 on have no language library: the installation says so, before
// it changes anything, and leaves an earlier localization archive where it was.
TEST(Installation, AGameWithoutTheLanguageLibraryIsRefusedBeforeAnythingChanges) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier installation" : "fresh game");
    Session s({});
    s.start();
    if (earlier) s.install(Chosen::all());
    fs::remove(s.f.game + "/d2lang.dll");
    const auto before = folderContents(s.f.game);
    s.view.messages.clear();
    s.view.percents.clear();
    s.install(Chosen::all());
    ASSERT_EQ(s.view.messages.size(), 1u);
    EXPECT_EQ(
        platform::toUtf8(s.view.messages[0]),
        "Tato verze hry Diablo II není podporována!\n          Soubor d2lang.dll nenalezen!\nInstalace nic nezměnila.");
    EXPECT_NE(s.choices->installResult, 0);
    EXPECT_TRUE(s.view.percents.empty()) << "the run did not start";
    EXPECT_EQ(folderContents(s.f.game), before);
  }
}

// A game folder the installer cannot write into: one clear message, nothing changed.
TEST(Installation, AFolderThatTakesNoNewFilesIsRefusedBeforeAnythingChanges) {
  Session s({});
  s.start();
  s.install(Chosen::all());
  // The folder refuses the installer's first new file, its write probe: a folder with a file in
  // it stands under the probe's name (this process's).
  fs::create_directories(s.f.game + "/brevanta-write-test-" + std::to_string(::getpid()) + ".tmp/in-the-way");
  const auto before = folderContents(s.f.game);
  s.view.messages.clear();
  s.view.percents.clear();
  s.install(Chosen::all());
  ASSERT_EQ(s.view.messages.size(), 1u);
  EXPECT_EQ(platform::toUtf8(s.view.messages[0]),
            "Do adresáře hry nelze zapisovat.\n\nAdresář: " + platform::toUtf8(s.f.game) +
                "\nSpusť instalaci jako správce (administrátor).\nInstalace nic nezměnila.");
  EXPECT_NE(s.choices->installResult, 0);
  EXPECT_TRUE(s.view.percents.empty());
  EXPECT_EQ(folderContents(s.f.game), before);
}

// A game folder on a volume mounted read-only: no rights would help, and the message says what
// happened instead of sending the player for an administrator. (Needs a mount namespace of its
// own; left out where that is not allowed.)
TEST(Installation, AReadOnlyMountIsNamedAsSuch) {
  Session s({});
  const std::string shown = s.f.dir / "shown.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(s.f.game.c_str(), s.f.game.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, s.f.game.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      std::_Exit(77);
    auto setup = s.f.start();
    install::InstallChoices c(*setup, &s.view);
    c.optionChosen = Chosen::all().flags;
    install::ButtonClick(c);
    std::FILE* out = std::fopen(shown.c_str(), "wb");
    for (const std::string& m : s.view.messages) std::fprintf(out, "%s\n", platform::toUtf8(m).c_str());
    std::fclose(out);
    std::_Exit(c.installResult != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no read-only mount here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run failed";
  std::FILE* in = std::fopen(shown.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  EXPECT_EQ(std::string(text, n),
            "Do adresáře hry nelze zapisovat.\n\nAdresář: " + platform::toUtf8(s.f.game) +
                "\nDisk s hrou je připojen jen pro čtení: zápis nepovolí ani správce.\nInstalace nic "
                "nezměnila.\n");
}

TEST(Installation, ARelativeGameFolderIsNotMeasured) {
  Session s({});
  s.start();
  const fs::path here = fs::current_path();
  fs::current_path(s.f.dir.path());
  s.setup->gameDir = ".\\Diablo II";
  s.choices->freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(0); };
  s.install(Chosen::all());
  fs::current_path(here);
  s.setup->gameDir = s.f.game;
  EXPECT_TRUE(s.view.messages.empty());
  verifyInstallation(s, Chosen::all(), 0);
}

// A failure at each step: its message with its number, no archive (an earlier one included), no
// working copy, the result kept; the library stays changed.
struct FailureCase {
  const char* name;
  const char* message;
  std::function<void(PackageOptions&)> options;  // how the package is made
  const char* leftOut;                           // a package file left out
  std::function<void(Fixture&)> afterStart;      // what changes once the installer runs
  int failingMerge = 0;                          // the merge that runs out of memory (1..3)
};

// Rewrites a game archive without one file.
void dropFromGameArchive(Fixture& f, const std::string& archive, const std::string& name) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> keep;
  for (const char* n : {"data\\local\\lng\\eng\\string.tbl", "data\\local\\lng\\eng\\expansionstring.tbl",
                        "data\\local\\lng\\eng\\patchstring.tbl", demogame::kLoadingScreen})
    if (name != n) {
      if (auto bytes = readFromArchive(f.game + "/" + archive, n)) keep.push_back({n, *bytes});
    }
  mpqbuild::ArchiveBuilder b;
  for (auto& [n, bytes] : keep) b.add(n, bytes);
  ASSERT_TRUE(b.write(f.game + "/" + archive));
}

// Rewrites a game archive with one file's second sector of a kind no reader unpacks.
void damageInGameArchive(Fixture& f, const std::string& archive, const std::string& name) {
  mpqbuild::ArchiveBuilder b;
  for (const char* n : {"data\\local\\lng\\eng\\string.tbl", "data\\local\\lng\\eng\\expansionstring.tbl",
                        "data\\local\\lng\\eng\\patchstring.tbl", demogame::kLoadingScreen}) {
    auto bytes = readFromArchive(f.game + "/" + archive, n);
    if (!bytes) continue;
    if (name != n) {
      b.add(n, *bytes);
      continue;
    }
    ASSERT_GT(bytes->size(), 4096u);
    std::vector<std::uint8_t> first(bytes->begin(), bytes->begin() + 4096);
    b.addSectors(n, static_cast<std::uint32_t>(bytes->size()), {first, {0x02, 0x78, 0x9C, 0x03, 0x00}},
                 mpqbuild::kFlagFile | mpqbuild::kFlagCompressed);
  }
  ASSERT_TRUE(b.write(f.game + "/" + archive));
}

std::int32_t numberAtEnd(const std::string& m) {
  std::size_t end = m.size() - (m.back() == '!' ? 1 : 0);
  std::size_t begin = end;
  while (begin > 0 && m[begin - 1] >= '0' && m[begin - 1] <= '9') --begin;
  if (begin > 0 && m[begin - 1] == '-') --begin;
  return std::stoi(m.substr(begin, end - begin));
}

std::vector<FailureCase> failureCases() {
  auto noGameTable = [](const char* name) {
    return
        [name](Fixture& f) { dropFromGameArchive(f, "Patch_D2.mpq", std::string("data\\local\\lng\\eng\\") + name); };
  };
  // A template whose eight hash entries fill up at a chosen step (markers, loading screen,
  // tables and file list are added in that order).
  auto full = [](int templateFiles) {
    return [templateFiles](PackageOptions& o) {
      o.templateHashSize = 8;
      o.templateFiles = templateFiles;
    };
  };
  return {
      // The changed library cannot be written beside the old one (a folder stands in the way).
      {"library", "Chyba v instalaci dll--4!", nullptr, nullptr,
       [](Fixture& f) { fs::create_directories(f.game + "/d2lang.dll.brevanta-new/in-the-way"); }},
      {"library_without_language_words", "Chyba v instalaci dll--5!", nullptr, nullptr,
       [](Fixture& f) { f.dir.write("Diablo II/d2lang.dll", std::string(10, 'x')); }},
      {"template_missing", "Chyba v instalaci mpq-c-3!", nullptr, "installer\\files\\v2azadi.vur", nullptr},
      {"template_no_archive", "Chyba v instalaci mpq-o-3!", [](PackageOptions& o) { o.templateIsArchive = false; },
       nullptr, nullptr},
      {"loading_screen", "Chyba v instalaci mpq-w-load-7!", full(5), nullptr, nullptr},
      {"loading_screen_damaged", "Chyba v instalaci mpq-w-load-141!", nullptr, nullptr,
       [](Fixture& f) { damageInGameArchive(f, "Patch_D2.mpq", demogame::kLoadingScreen); }},
      {"strcz", "Chyba v instalaci mpq-r-tbls1-131!", nullptr, "installer\\files\\strcz.tbl", nullptr},
      {"stren", "Chyba v instalaci mpq-r-tbls2-131!", nullptr, "installer\\files\\stren.tbl", nullptr},
      {"expcz", "Chyba v instalaci mpq-r-tble1-131!", nullptr, "installer\\files\\expcz.tbl", nullptr},
      {"expen", "Chyba v instalaci mpq-r-tble2-131!", nullptr, "installer\\files\\expen.tbl", nullptr},
      {"patchcz", "Chyba v instalaci mpq-r-tblp1-131!", nullptr, "installer\\files\\patchcz.tbl", nullptr},
      {"patchen", "Chyba v instalaci mpq-r-tblp2-131!", nullptr, "installer\\files\\patchen.tbl", nullptr},
      {"dictionary", "Chyba v instalaci dict-m-tbl-3!", nullptr, "installer\\dict\\4itemnames.dict", nullptr},
      {"game_string", "Chyba v instalaci mpq-r-tbls3-131!", nullptr, nullptr, noGameTable("string.tbl")},
      {"merge_string", "Chyba v instalaci coll-m-tbls-1!", nullptr, nullptr, nullptr, 1},
      {"game_expansion", "Chyba v instalaci mpq-r-tble3-131!", nullptr, nullptr, noGameTable("expansionstring.tbl")},
      {"merge_expansion", "Chyba v instalaci coll-m-tble-1!", nullptr, nullptr, nullptr, 2},
      {"game_patch", "Chyba v instalaci mpq-r-tblp3-131!", nullptr, nullptr, noGameTable("patchstring.tbl")},
      {"merge_patch", "Chyba v instalaci coll-m-tblp-1!", nullptr, nullptr, nullptr, 3},
      {"write_string", "Chyba v instalaci mpq-w-tbls1-135!", full(4), nullptr, nullptr},
      {"write_expansion", "Chyba v instalaci mpq-w-tble1-135!", full(3), nullptr, nullptr},
      {"write_patch", "Chyba v instalaci mpq-w-tblp3-135!", full(2), nullptr, nullptr},
      {"file_list", "Chyba v instalaci fc-w-tabs-135!", full(1), nullptr, nullptr},
      {"move_into_place", "Chyba v instalaci mpq-w-vur-2!", nullptr, nullptr,
       [](Fixture& f) {
         fs::remove(f.delta());
         fs::create_directories(f.delta() + "/in-the-way");
       }},
  };
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedStep : public ::testing::TestWithParam<FailureCase> {};

// A failure at each step: its message with its number, the earlier archive as it was, no
// working copy, 100 % and the normal cursor; the library gets its earlier bytes back.
TEST_P(FailedStep, ShowsItsMessageAndKeepsWhatWasThere) {
  const FailureCase& c = GetParam();
  Fixture f;
  f.makeGame({});
  PackageOptions o;
  if (c.options) c.options(o);
  f.makePackage(o);
  if (c.leftOut) {
    f.package.remove(c.leftOut);
    f.writeInstaller();
  }
  // An earlier installation's archive.
  const std::vector<std::uint8_t> earlier(3000, 'v');
  f.dir.write("Diablo II/v2azadi.vur", earlier);
  auto setup = f.start();
  ASSERT_EQ(setup->status, 0);
  if (c.afterStart) c.afterStart(f);
  const auto before = testsupport::readBytes(f.game + "/d2lang.dll");
  RecordingView view;
  install::InstallChoices choices(*setup, &view);
  choices.optionChosen = Chosen::all().without({4}).flags;
  FailingMerge failingMerge(c.failingMerge);
  choices.mergeObserver = &failingMerge;
  install::ButtonClick(choices);

  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0], c.message);
  EXPECT_EQ(choices.installResult, numberAtEnd(view.messages[0]));
  if (fs::is_directory(f.delta())) {
    EXPECT_TRUE(fs::exists(f.delta() + "/in-the-way"));  // what stood in the way stays
  } else {
    EXPECT_EQ(testsupport::readBytes(f.delta()), earlier);
  }
  EXPECT_FALSE(fs::exists(f.deltaWork()));
  EXPECT_EQ(view.percents.back(), 100);
  EXPECT_EQ(view.closed, 1);
  EXPECT_FALSE(choices.busy());
  if (fs::exists(f.game + "/d2lang.dll")) {
    EXPECT_EQ(testsupport::readBytes(f.game + "/d2lang.dll"), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedStep, ::testing::ValuesIn(failureCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Bad input in the package and the game's archives: messages, no crash, and the game's own
// archives are never written.
TEST(Installation, NeverWritesTheGamesArchives) {
  Session s({});
  s.start();
  std::map<std::string, std::vector<std::uint8_t>> before;
  for (const char* a : {"D2data.mpq", "D2exp.mpq", "Patch_D2.mpq", "D2char.mpq", "D2xmusic.mpq"})
    before[a] = testsupport::readBytes(s.f.game + "/" + a);
  s.install(Chosen::only({1}));
  s.install(Chosen::all());
  for (const auto& [a, bytes] : before) EXPECT_EQ(testsupport::readBytes(s.f.game + "/" + a), bytes) << a;
}

TEST(Installation, CorruptGameTableAndMalformedInputs) {
  Session s({});
  s.start();
  // A string table of the patch archive that is no table.
  {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    mpqbuild::ArchiveBuilder b;
    b.add("data\\local\\lng\\eng\\string.tbl", std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    for (const char* n : {"data\\local\\lng\\eng\\expansionstring.tbl", "data\\local\\lng\\eng\\patchstring.tbl"})
      b.add(n, readFromArchive(s.f.game + "/Patch_D2.mpq", n).value());
    ASSERT_TRUE(b.write(s.f.game + "/Patch_D2.mpq"));
  }
  s.install(Chosen::all());
  ASSERT_EQ(s.view.messages.size(), 1u);
  EXPECT_EQ(s.view.messages[0], "Chyba v instalaci mpq-r-tbls3-34!");
  EXPECT_FALSE(fs::exists(s.f.delta()));
}

TEST(Installation, MalformedDictionariesAndFileListAreHarmless) {
  Session s({});
  s.f.package.put("installer\\dict\\1citydialogs.dict",
                  std::string("S\nSSSS\n-\n:::\nX99999999999-\nP-5-P3\n") + std::string(5000, 'S') + "1\n" +
                      std::string(300, 'a') + ".mpq:" + std::string(300, 'b') + ":c\n" + std::string("\0\0S3\n", 5));
  s.f.package.put("installer\\files\\dirlist",
                  std::string("\r\r\n") + std::string(400, 'n') + "\n \t \n" + "data\\local\\ui\\czmenu.dc6");
  s.f.writeInstaller();
  s.start();
  s.install(Chosen::all().without({1}));
  EXPECT_TRUE(s.view.messages.empty());
  EXPECT_EQ(readFromArchive(s.f.delta(), "data\\local\\ui\\czmenu.dc6"),
            listedFiles().at("data\\local\\ui\\czmenu.dc6"));
  EXPECT_FALSE(readFromArchive(s.f.delta(), "data\\local\\ui\\pal.dat"));
}

TEST(Installation, AnEmptyFileListCopiesNothing) {
  Session s({});
  s.f.package.put("installer\\files\\dirlist", std::string());
  s.f.writeInstaller();
  s.start();
  s.install(Chosen::all());
  EXPECT_TRUE(s.view.messages.empty());
  auto it = std::find(s.view.percents.begin(), s.view.percents.end(), 80);
  ASSERT_NE(it, s.view.percents.end());
  EXPECT_EQ(*(it + 1), 99);
  EXPECT_FALSE(readFromArchive(s.f.delta(), "data\\local\\ui\\czmenu.dc6"));
}

TEST(Installation, WithoutItsOwnVersionTheVersionTextEndsInABlankAndThereIsNoPatchCount) {
  Session s({});
  s.start();
  s.setup->executablePath = s.f.dir / "nothing-there.exe";
  s.install(Chosen::all());
  EXPECT_TRUE(s.view.messages.empty());
  EXPECT_EQ(textOf(readFromArchive(s.f.delta(), "data\\version").value()), "1.11LoD FINAL ");
  EXPECT_FALSE(readFromArchive(s.f.delta(), "data\\patch"));
}

TEST(Installation, ClickWhileBusyDoesNothing) {
  Session s({});
  s.start();
  s.choices->setBusy(true);
  s.install(Chosen::all());
  EXPECT_EQ(s.view.clicks, 0);
  EXPECT_EQ(s.view.closed, 0);
  EXPECT_FALSE(fs::exists(s.f.delta()));
}

}  // namespace
}  // namespace installtest
