// The coverage report on demo games with the test package (translated against version 1.11:
// every Czech text is "[cz]" and the English reference text): figures known from the deltas of
// each version, the reverted parts, and agreement with what an installation writes on every
// demo game.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

#include "fixture.h"
#include "install/coverage.h"
#include "install/procedure.h"
#include "platform/text.h"

namespace installtest {
namespace {

using demogame::TableId;
using install::CoverageCounts;

// Every file below `dir` with its bytes.
std::map<std::string, std::vector<std::uint8_t>> filesBelow(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = testsupport::readBytes(e.path().string());
  return out;
}

struct Started {
  Fixture f;
  std::unique_ptr<state::SETUP> setup;
  explicit Started(const demogame::GameOptions& game) {
    f.makeGame(game);
    f.makePackage();
    setup = f.start();
  }
};

std::array<std::uint8_t, 17> chosenWithout(const std::vector<int>& unchosen) {
  std::array<std::uint8_t, 17> c{};
  for (int k = 1; k <= 10; ++k) c[static_cast<std::size_t>(k)] = 1;
  for (int k : unchosen) c[static_cast<std::size_t>(k)] = 0;
  return c;
}

install::CoverageReport measure(state::SETUP& setup, const std::array<std::uint8_t, 17>& chosen) {
  install::InstallChoices choices(setup);
  choices.optionChosen = chosen;
  install::CoverageReport report;
  EXPECT_EQ(install::measureCoverage(choices, report), 0) << setup.message.c_str();
  return report;
}

// strings, exact, by key, "x", English, reverted
struct Row {
  std::uint32_t strings, exact, keyFallback, x, english, reverted;
};
Row rowOf(const CoverageCounts& c) { return {c.strings, c.exact, c.keyFallback, c.x, c.english, c.reverted}; }
bool operator==(const Row& a, const Row& b) {
  return a.strings == b.strings && a.exact == b.exact && a.keyFallback == b.keyFallback && a.x == b.x &&
         a.english == b.english && a.reverted == b.reverted;
}
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.strings << ", " << r.exact << ", " << r.keyFallback << ", " << r.x << ", " << r.english << ", "
            << r.reverted << "}";
}

struct FigureCase {
  const char* name;
  const char* version;
  std::vector<int> unchosen;
  Row string, expansion, patch;
};
void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }

class KnownFigures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(KnownFigures, CountWhatTheDeltasChanged) {
  const FigureCase c = GetParam();
  demogame::GameOptions g;
  g.version = c.version;
  Started s(g);
  const auto report = measure(*s.setup, chosenWithout(c.unchosen));
  const Row want[3] = {c.string, c.expansion, c.patch};
  CoverageCounts sum;
  for (int t = 0; t < 3; ++t) {
    ASSERT_TRUE(report.tables[static_cast<std::size_t>(t)].present);
    EXPECT_EQ(rowOf(report.tables[static_cast<std::size_t>(t)].counts), want[t]) << install::coverageTableName(t);
    EXPECT_EQ(report.tables[static_cast<std::size_t>(t)].untranslated.size(), want[t].english);
    sum.add(report.tables[static_cast<std::size_t>(t)].counts);
  }
  CoverageCounts byPart;
  for (const CoverageCounts& p : report.parts) byPart.add(p);
  EXPECT_EQ(rowOf(report.total), rowOf(sum));
  EXPECT_EQ(rowOf(byPart), rowOf(sum));
}

// The test package is the 1.11 tables. Every string of 1.11 finds its own position.
// 1.13 (string-1.13.delta and its kin, against 1.11), string.tbl: 10 added, 1 removed: 490;
// HaskGossip1 and ErrVersion reworded under their keys (by key); "Quest log updated." only
// changed case (an "x" placed ignoring case); the reworded "Your hero's level ..." and the 10
// added strings have no partner (11 English). expansionstring.tbl: 5 added, 1 removed: 312;
// YngaGossip1, XMerc1 by key; "Waypoint" changed case; 5 added English. patchstring.tbl: 21
// added, 1 removed: 221; PatchNewRealm by key; two reworded "x" and 21 added English.
// 1.10 lacks what 1.11 added and holds what it removed: string.tbl 481 - 6 + 2 = 477, PropMF and
// OnlineWelcome by key, "The game is full.", "Searching for games..." and Dash English;
// expansionstring.tbl 305: XQ5Done by key, "Nothing happens." and "Item rerolled" English;
// patchstring.tbl 187: PatchFix01 by key, "Update complete." and PatchFix05 English.
// Parts 1 and 2 unchosen revert S0-S9, S20 and X0-X4 of the test package's dictionaries, all
// of them keyed strings of 1.11.
INSTANTIATE_TEST_SUITE_P(
    Versions, KnownFigures,
    ::testing::Values(
        FigureCase{"v111", "1.11", {}, {481, 297, 0, 184, 0, 0}, {308, 183, 0, 125, 0, 0}, {201, 42, 0, 159, 0, 0}},
        FigureCase{"v113", "1.13", {}, {490, 295, 2, 182, 11, 0}, {312, 181, 2, 124, 5, 0}, {221, 41, 1, 156, 23, 0}},
        FigureCase{"v110", "1.10", {}, {477, 294, 2, 178, 3, 0}, {305, 181, 1, 121, 2, 0}, {187, 39, 1, 145, 2, 0}},
        FigureCase{"v111_parts_1_2_unchosen",
                   "1.11",
                   {1, 2},
                   {481, 286, 0, 184, 0, 11},
                   {308, 178, 0, 125, 0, 5},
                   {201, 42, 0, 159, 0, 0}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Coverage, PartsCountTheStringsTheirDictionariesName) {
  demogame::GameOptions g;
  Started s(g);
  const auto report = measure(*s.setup, chosenWithout({1, 2}));
  // Part 1: S0-S9; part 2: S20 and X0-X4; part 4 (chosen): S30-S34.
  EXPECT_EQ(rowOf(report.parts[1]), (Row{10, 0, 0, 0, 0, 10}));
  EXPECT_EQ(rowOf(report.parts[2]), (Row{6, 0, 0, 0, 0, 6}));
  EXPECT_EQ(report.parts[4].strings, 5u);
  EXPECT_EQ(report.parts[4].reverted, 0u);
  EXPECT_EQ(report.parts[4].translated(), 5u);
}

TEST(Coverage, LeavesNoTraceInTheGameFolderOrTheState) {
  demogame::GameOptions g;
  Started s(g);
  const auto before = filesBelow(s.f.game);
  s.setup->status = -10;  // a start-up with a wrong launcher path goes on with this status
  const auto report = measure(*s.setup, chosenWithout({3, 7}));  // both add file redirects
  EXPECT_GT(report.total.reverted, 0u);
  EXPECT_EQ(s.setup->fileList, nullptr);
  EXPECT_EQ(s.setup->status, -10);
  EXPECT_EQ(filesBelow(s.f.game), before);
}

TEST(Coverage, AMissingGameTableFailsWithTheInstallationsMessage) {
  demogame::GameOptions g;
  g.patch = false;
  Started s(g);
  std::remove((s.f.game + "/D2exp.mpq").c_str());
  s.setup->hasExpansion = true;  // detected before the archive went missing
  install::InstallChoices choices(*s.setup);
  install::CoverageReport report;
  EXPECT_NE(install::measureCoverage(choices, report), 0);
  EXPECT_EQ(std::string(s.setup->message.c_str()).rfind("Chyba v instalaci mpq-r-tble3", 0), 0u)
      << s.setup->message.c_str();
}

// Coverage and installation agree on every demo game: each string counted translated holds its
// Czech text after installing, and the strings listed as left English are exactly those that
// kept the game's English text without being reverted.
struct GameCase {
  const char* version;
  bool expansion, patch;
};
void PrintTo(const GameCase& c, std::ostream* os) {
  *os << c.version << (c.expansion ? " LoD" : " classic") << (c.patch ? " patch" : "");
}
class AgreesWithInstallation : public ::testing::TestWithParam<GameCase> {};

TEST_P(AgreesWithInstallation, OnEveryDemoGame) {
  const GameCase c = GetParam();
  demogame::GameOptions g;
  g.version = c.version;
  g.expansion = c.expansion;
  g.patch = c.patch;
  Started s(g);
  const auto chosen = chosenWithout({5});
  const auto report = measure(*s.setup, chosen);

  RecordingView view;
  install::InstallChoices choices(*s.setup, &view);
  choices.optionChosen = chosen;
  install::ButtonClick(choices);
  ASSERT_TRUE(view.messages.empty()) << view.messages[0];

  const char* names[3] = {"string.tbl", "expansionstring.tbl", "patchstring.tbl"};
  for (int t = 0; t < 3; ++t) {
    const auto& cover = report.tables[static_cast<std::size_t>(t)];
    auto merged = readFromArchive(s.f.delta(), std::string("data\\local\\lng\\usa\\") + names[t]);
    ASSERT_EQ(cover.present, static_cast<bool>(merged)) << names[t];
    if (!merged) continue;
    const std::string inside = std::string("data\\local\\lng\\eng\\") + names[t];
    auto source = readFromArchive(s.f.game + "/Patch_D2.mpq", inside);
    if (!source) source = readFromArchive(s.f.game + (t == 0 ? "/D2data.mpq" : "/D2exp.mpq"), inside);
    ASSERT_TRUE(source);
    install::TBL game(source->data(), source->size());
    install::TBL installed(merged->data(), merged->size());
    std::uint32_t czech = 0, unchanged = 0;
    std::vector<std::pair<std::string, std::string>> english;
    for (std::int32_t k = 0; k < game.elementCount; ++k) {
      const std::string now = installed.values[k] ? installed.values[k] : "";
      if (now.rfind(kCzechMark, 0) == 0)
        ++czech;
      else if (game.values[k] && now == game.values[k])
        ++unchanged;
      if (game.keys[k] && game.values[k] && now == game.values[k]) english.emplace_back(game.keys[k], game.values[k]);
    }
    EXPECT_EQ(czech, cover.counts.translated()) << names[t];
    EXPECT_EQ(cover.counts.strings, static_cast<std::uint32_t>(game.elementCount)) << names[t];
    // A reverted string shows the reference's English, which is the game's own for an exact match.
    EXPECT_LE(cover.counts.english, unchanged) << names[t];
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& u : cover.untranslated) listed.emplace_back(u.key, u.text);
    for (const auto& entry : listed)
      EXPECT_NE(std::find(english.begin(), english.end(), entry), english.end()) << names[t] << " " << entry.second;
    EXPECT_EQ(listed.size(), cover.counts.english) << names[t];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Games, AgreesWithInstallation,
    ::testing::Values(GameCase{"1.00", false, true}, GameCase{"1.00", false, false}, GameCase{"1.09", true, true},
                      GameCase{"1.09", false, false}, GameCase{"1.10", true, false}, GameCase{"1.10", false, true},
                      GameCase{"1.11", true, true}, GameCase{"1.11", false, false}, GameCase{"1.13", true, true},
                      GameCase{"1.13", true, false}, GameCase{"1.13", false, true}),
    [](const auto& param) {
      std::string n = param.param.version;
      n.erase(n.find('.'), 1);
      return "v" + n + (param.param.expansion ? "_lod" : "_classic") + (param.param.patch ? "_patch" : "_nopatch");
    });

TEST(Coverage, UntranslatedListIsTheTableToolsTextGroupedByTable) {
  install::CoverageReport r;
  r.tables[0].untranslated = {{"x", "Back\\slash\tand tab"},
                              {"Key",
                               "\xC8"
                               "e\x9Atina?"}};
  r.tables[2].untranslated = {{"P1", "one\nline"}};
  EXPECT_EQ(install::formatUntranslated(r),
            "# string.tbl\nx\tBack\\\\slash\\tand tab\nKey\t\xC4\x8C"
            "e\xC5\xA1tina?\n# patchstring.tbl\nP1\tone\\nline\n");
}

TEST(Coverage, PercentagesAreCutNotRounded) {
  struct Case {
    std::uint32_t part, whole;
    char point;
    const char* want;
  } cases[] = {
      {8996, 10000, '.', "89.9"}, {9, 10, ',', "90,0"}, {0, 7, '.', "0.0"}, {7, 7, '.', "100.0"}, {1, 0, '.', "-"}};
  for (const Case& c : cases)
    EXPECT_EQ(install::percentText(c.part, c.whole, c.point), c.want) << c.part << "/" << c.whole;
}

TEST(Coverage, TheReportLineAppearsOnlyForAPoorFit) {
  {
    demogame::GameOptions g;  // 1.11, the package's own version
    Started s(g);
    EXPECT_FALSE(install::poorFitLine(*s.setup));
  }
  demogame::GameOptions g;
  g.fullSize = true;  // 12,000 strings, of which the package knows 990
  Started s(g);
  const auto line = install::poorFitLine(*s.setup);
  ASSERT_TRUE(line);
  EXPECT_EQ(platform::toUtf8(*line), "Shoda s verzí hry: přeloženo jen 8,2 % textů, zbytek zůstane anglicky");
  EXPECT_LE(line->size(), 127u);
}

}  // namespace
}  // namespace installtest
