// The installation with the real package (built by brevanta-pack from assets/package) on demo
// games: the merged tables hold the Czech text wherever the merge finds a partner and the game's
// English text elsewhere, the unchosen parts revert by the package's own dictionaries, and the
// file list arrives whole.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <filesystem>

#include "fixture.h"
#include "install/dictionary.h"
#include "install/filelist.h"
#include "install/procedure.h"
#include "mpq/tmpq.h"
#include "package.h"
#include "seal_mark.h"
#include "pe_writer.h"

namespace installtest {
namespace {

// Program bytes of a stand-in installer: a blank record for the package's digest among them.
inline std::vector<std::uint8_t> programCode() {
  // The filler is 4096 bytes long and the record starts at offset 64, so the copy stays inside the
  // vector only while the record is at most 4032 bytes.
  std::vector<std::uint8_t> code(4096, 0x90);
  const std::string record = mpqbuild::blankSealRecord();
  std::copy(record.begin(), record.end(), code.begin() + 64);
  return code;
}

namespace fs = std::filesystem;
using demogame::TableId;

// Builds the package and the installer carrying it once for the whole suite. Each test then starts
// its own game from that one executable, so a test must treat the files in dir as read-only.
class RealPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the first assertion: a failed ASSERT returns from this function at once, and
    // TearDownTestSuite still has the pointer to delete.
    dir = new testsupport::TempDir;
    pack::Fault fault;
    const std::string package = *dir / "package.mpq";
    ASSERT_TRUE(pack::buildPackage(std::string(PACK_ASSETS) + "/package", package, {}, fault)) << fault.message();
    pe::VersionFields version;
    version.strings = {{"FileVersion", "2, 1, 0, 5"}};
    // The layout is given the address of version, so version has to stay alive until buildImage
    // has run.
    pe::ImageLayout image{false, programCode(), &version};
    dir->write("program.exe", pe::buildImage(image));
    std::uint64_t offset = 0;
    ASSERT_TRUE(pack::appendPackage(*dir / "program.exe", package, *dir / "brevanta.exe", offset, fault))
        << fault.message();
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static testsupport::TempDir* dir;

  // A game of its own, started with the real installer.
  struct Game {
    // Members are destroyed in reverse order, so setup goes before the folder that holds its game.
    // The folder must also come first because the initializer of game reads it.
    testsupport::TempDir folder;
    std::string game = folder / "Diablo II";
    std::unique_ptr<state::SETUP> setup;
  };
  // Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A failure
  // here therefore doesn't stop the test, and the caller checks the status again.
  std::unique_ptr<Game> start(const demogame::GameOptions& options) {
    auto g = std::make_unique<Game>();
    std::string error;
    std::vector<std::string> notes;
    EXPECT_TRUE(demogame::buildGame(g->folder.str(), options, error, notes)) << error;
    state::StartOptions o;
    o.gameDir = g->game;
    o.executablePath = *dir / "brevanta.exe";
    g->setup = std::make_unique<state::SETUP>(o);
    g->setup->releaseTag = "FINAL";
    EXPECT_EQ(g->setup->status, 0);
    return g;
  }
  static std::unique_ptr<install::TBL> packageTable(const char* name) {
    auto bytes = readFromArchive(*dir / "brevanta.exe", std::string("installer\\files\\") + name);
    EXPECT_TRUE(bytes) << name;
    return std::make_unique<install::TBL>(bytes->data(), bytes->size());
  }
};
testsupport::TempDir* RealPackage::dir = nullptr;

// What the package's dictionaries ask for, applied the plain way.
class Expectation : public install::DictionaryHandler {
 public:
  // Index 0 is the string table, 1 the expansion table and 2 the patch table. The test indexes
  // these arrays with the TableId value, so both orders must agree.
  std::unique_ptr<install::TBL> cz[3], en[3];
  std::vector<Redirect> redirects;
  bool expansion = true;
  // Both ends are inclusive. A negative start is clamped and indexes beyond either table are
  // skipped: a range from -3 to 2 touches entries 0, 1 and 2. The long long counter can step past
  // the largest int without overflowing.
  void range(char pair, int first, int last) override {
    const int i = pair == 'S' ? 0 : pair == 'X' ? 1 : 2;
    if (i == 1 && !expansion) return;
    for (long long k = std::max(first, 0); k <= last; ++k) {
      if (k >= static_cast<long long>(cz[i]->entryCount) || k >= static_cast<long long>(en[i]->entryCount)) continue;
      // The old Czech text is released before its slot is overwritten. A null English entry leaves
      // null in the slot.
      install::TBL::freeText(cz[i]->values[k]);
      cz[i]->values[k] = en[i]->values[k] ? install::TBL::copyText(en[i]->values[k]) : nullptr;
    }
  }
  void redirect(const char* archive, const char* source, const char* target) override {
    redirects.push_back({archive, source, target});
  }
};

const char* tblName(TableId id) {
  return id == TableId::string ? "string.tbl" : id == TableId::expansion ? "expansionstring.tbl" : "patchstring.tbl";
}

struct RealCase {
  const char* name;
  const char* version;
  bool expansion, patch;
  // Indexes into both optionChosen and dictName, so one number switches a part off and finds the
  // dictionary that reverts it.
  std::vector<int> unchosen;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class RealPackageInstall : public RealPackage, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealPackageInstall, MergesRevertsAndCopiesTheFileList) {
  const RealCase c = GetParam();
  demogame::GameOptions options;
  options.version = c.version;
  options.expansion = c.expansion;
  options.patch = c.patch;
  auto g = start(options);
  ASSERT_EQ(g->setup->status, 0);
  // The expectation follows what the setup detected in the game, not what the case asked for.
  const bool expansion = g->setup->hasExpansion;

  RecordingView view;
  install::InstallChoices choices(*g->setup, &view);
  for (int k : c.unchosen) choices.optionChosen[static_cast<std::size_t>(k)] = 0;
  install::ButtonClick(choices);
  ASSERT_TRUE(view.messages.empty()) << view.messages[0];
  const std::string delta = g->game + "/v2azadi.vur";

  // The expected tables: the package's pairs, reverted by the unchosen parts' dictionaries.
  Expectation e;
  // Has to be set before the dictionaries are parsed, because range() consults it to ignore the
  // 'X' ranges.
  e.expansion = expansion;
  const char* pairs[3][2] = {{"strcz.tbl", "stren.tbl"}, {"expcz.tbl", "expen.tbl"}, {"patchcz.tbl", "patchen.tbl"}};
  for (int i = 0; i < 3; ++i) {
    e.cz[i] = packageTable(pairs[i][0]);
    e.en[i] = packageTable(pairs[i][1]);
  }
  // The reverts change the Czech tables in place, so they must all be done before referenceMerge
  // reads those tables below.
  for (int k : c.unchosen) {
    auto text = readFromArchive(*dir / "brevanta.exe", "installer\\dict\\" + choices.dictName[k].str());
    ASSERT_TRUE(text);
    install::parseDictionary(text->data(), text->size(), e);
  }

  int czech = 0, english = 0;
  for (TableId id : {TableId::string, TableId::expansion, TableId::patch}) {
    const int i = static_cast<int>(id);
    const std::string inside = std::string("data\\local\\lng\\eng\\") + tblName(id);
    // The patch archive takes precedence; only when it lacks the table is the base archive read,
    // D2data.mpq for the string table and D2exp.mpq for the other two.
    auto source = readFromArchive(g->game + "/Patch_D2.mpq", inside);
    if (!source) source = readFromArchive(g->game + (id == TableId::string ? "/D2data.mpq" : "/D2exp.mpq"), inside);
    auto merged = readFromArchive(delta, std::string("data\\local\\lng\\usa\\") + tblName(id));
    // A merged table must exist exactly when the game has a source for it, except that the
    // expansion table must be absent without the expansion, even if a source was found.
    ASSERT_EQ(static_cast<bool>(merged), static_cast<bool>(source) && (id != TableId::expansion || expansion))
        << tblName(id);
    if (!merged) continue;
    install::TBL game(source->data(), source->size());
    // A second copy is needed because the merge changes game, while the counting below compares
    // against the untouched text.
    install::TBL original(source->data(), source->size());
    referenceMerge(*e.cz[i], *e.en[i], game);
    install::TBL actual(merged->data(), merged->size());
    ASSERT_EQ(actual.entryCount, game.entryCount);
    for (std::uint32_t k = 0; k < actual.entryCount; ++k) {
      // Null and empty entries compare as equal.
      const std::string want = game.values[k] ? game.values[k] : "";
      ASSERT_EQ(std::string(actual.values[k] ? actual.values[k] : ""), want) << tblName(id) << " " << k;
      // An entry counts as English when the merge left its text as it was, whichever way that came
      // about.
      if (original.values[k] && want == original.values[k])
        ++english;
      else
        ++czech;
    }
  }
  // Totals over all the tables. They keep the test from passing when no table was compared or when
  // the merge changed almost nothing.
  EXPECT_GT(czech, 100);
  EXPECT_GT(english, 0);

  // The file list: the package's files, or the game's where an unchosen part redirects them.
  auto list = readFromArchive(*dir / "brevanta.exe", "installer\\files\\dirlist");
  ASSERT_TRUE(list);
  install::FileListReader reader(list->data(), list->size());
  std::string name;
  bool tooLong = false;
  int files = 0;
  while (reader.next(name, tooLong)) {
    if (name.empty()) continue;
    auto want = readFromArchive(*dir / "brevanta.exe", "installer\\files\\" + name);
    for (const Redirect& r : e.redirects) {
      // The first redirect for a target decides. If the game has the file in neither archive, the
      // package's own file remains the expected one.
      if (r.target != name) continue;
      auto fromGame = readFromArchive(g->game + "/Patch_D2.mpq", r.source);
      if (!fromGame) fromGame = readFromArchive(g->game + "/" + r.archive, r.source);
      if (fromGame) want = fromGame;
      break;
    }
    EXPECT_EQ(readFromArchive(delta, name), want) << name;
    ++files;
  }
  EXPECT_GT(files, 3);
  // Both flags are checked only after this refresh, so they describe the state following the
  // installation.
  g->setup->refreshInstallState(nullptr);
  EXPECT_TRUE(g->setup->localizationInstalled);
  EXPECT_FALSE(g->setup->needsRepair);
}

// The case name becomes the test name suffix, so it must be unique and hold only letters, digits
// and underscores. The last case switches off every listed part except 0 and 6, which keep their
// defaults.
INSTANTIATE_TEST_SUITE_P(Games, RealPackageInstall,
                         ::testing::Values(RealCase{"v111_all", "1.11", true, true, {}},
                                           RealCase{"v113_all", "1.13", true, true, {}},
                                           RealCase{"v100_classic", "1.00", false, false, {}},
                                           RealCase{"v109_some", "1.09", true, false, {1, 3, 4, 9}},
                                           RealCase{"v110_only_menu", "1.10", true, true, {1, 2, 3, 4, 5, 7, 8, 9}}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace installtest
