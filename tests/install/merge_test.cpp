// Dictionaries, reverting entries, redirects, the merge, and moving tables between archives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "fixture.h"
#include "install/dictionary.h"
#include "install/filelist.h"
#include "install/merge.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"

namespace installtest {
namespace {

using install::TBL;

// ---- dictionary lines ----

class Recorder : public install::DictionaryHandler {
 public:
  // Both callbacks append to this one list, so a test checks the order in which ranges and
  // redirects arrive as well as their contents.
  std::vector<std::string> seen;
  void range(char pair, int first, int last) override {
    seen.push_back(std::string(1, pair) + " " + std::to_string(first) + " " + std::to_string(last));
  }
  // The '|' between the fields keeps stray blanks visible: "Patch_D2.MPQ : src : dst" must come
  // out as "src |dst", with the blank before the second colon kept and the one after it dropped.
  void redirect(const char* archive, const char* source, const char* target) override {
    seen.push_back(std::string("R ") + archive + "|" + source + "|" + target);
  }
};

struct LineCase {
  std::string text;
  // An empty list means that the text must cause no callback at all, so a rejected line is tested
  // just like an accepted one.
  std::vector<std::string> want;
};

class DictionaryLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DictionaryLines, ReadAsTheScanPatternsReadThem) {
  Recorder r;
  const std::string& t = GetParam().text;
  // The length goes along with the pointer, so a NUL inside the text reaches the parser instead of
  // ending it there.
  install::parseDictionary(reinterpret_cast<const std::uint8_t*>(t.data()), t.size(), r);
  EXPECT_EQ(r.seen, GetParam().want) << t;
}

// The cases fix how one line is cut up and also how a bad line affects the next: the overlong
// "SSS...1" line gives nothing, yet "S2" after it is still read. In the last case the explicit
// length 9 keeps the embedded NUL; the rest of that line ("S2") is dropped and reading goes on
// with "S3". Doubled separators count as one, as in " D2exp..mpq::a::b".
INSTANTIATE_TEST_SUITE_P(
    Cases, DictionaryLines,
    ::testing::Values(LineCase{"S12", {"S 12 12"}},  // a single entry needs no line break
                      LineCase{"S12\n", {"S 12 12"}}, LineCase{"S120-S135\n", {"S 120 135"}},
                      LineCase{"S120-S135", {}},              // a range on an unterminated last line: 5 fields
                      LineCase{"S120-S135 ", {"S 120 135"}},  // ... unless blanks close it
                      LineCase{"X 4 - X 9\n", {"X 4 9"}}, LineCase{"P7 P7\n", {"P 7 7"}},
                      LineCase{"S120-135\n", {}},             // 3 fields: the second letter is missing
                      LineCase{"S12345\n", {"S 1234 1234"}},  // at most four characters of a number
                      LineCase{"S9-S3\n", {}},                // backwards
                      LineCase{"S-5-S3\n", {"S -5 3"}}, LineCase{"SXP12\n", {"S 12 12"}},
                      LineCase{"S1\r\nS2\rS3\n\n\r\nS4", {"S 1 1", "S 2 2", "S 3 3", "S 4 4"}},
                      LineCase{"S\n12\n", {}},  // a number never comes from the next line
                      LineCase{"# S12\n", {}},
                      LineCase{"D2data.mpq:data\\a.dc6:data\\b.dc6\n", {"R D2data.mpq|data\\a.dc6|data\\b.dc6"}},
                      LineCase{"D2data.mpq:data\\a.dc6:data\\b.dc6", {"R D2data.mpq|data\\a.dc6|data\\b.dc6"}},
                      LineCase{"Patch_D2.MPQ : src : dst\n", {"R Patch_D2.MPQ|src |dst"}},
                      LineCase{" D2exp..mpq::a::b\n", {"R  D2exp.mpq|a|b"}},  // leading blanks stay in the name
                      LineCase{"d2.txt:a:b\n", {}}, LineCase{"D2data.mpqx:a:b\n", {}}, LineCase{"D2data.mpq:a\n", {}},
                      LineCase{"Setup.mpq:a:b\n", {"R Setup.mpq|a|b"}},  // 'S' then no number: a file line
                      LineCase{"S12abc.mpq:a:b\n", {"S 12 12"}},         // ... but with a number, an entry
                      LineCase{"D2data.mpq:" + std::string(127, 's') + ":t\n",
                               {"R D2data.mpq|" + std::string(127, 's') + "|t"}},
                      LineCase{"D2data.mpq:" + std::string(128, 's') + ":t\n", {}},  // a field over 127 characters
                      LineCase{"D2data.mpq:s:" + std::string(200, 't') + "\nS1\n", {"S 1 1"}},
                      LineCase{std::string(300, 'S') + "1\nS2\n", {"S 2 2"}},
                      LineCase{std::string("S1\0S2\nS3\n", 9), {"S 1 1", "S 3 3"}}));

TEST(Dictionary, NeverReadsPastItsBytes) {
  // The bytes end in the middle of what would be a longer number and a longer name.
  const std::string text = "S12-S3456\nD2data.mpq:a:bcdef";
  Recorder r;
  // The first 8 bytes are "S12-S345", a range on an unterminated line, which yields nothing. A
  // parser that ran on would find the 6 and the line break and report "S 12 3456".
  install::parseDictionary(reinterpret_cast<const std::uint8_t*>(text.data()), 8, r);
  EXPECT_TRUE(r.seen.empty());
  // Three bytes fewer leave "D2data.mpq:a:bc", so the target has to be "bc" although "def" follows
  // directly in memory.
  install::parseDictionary(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() - 3, r);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"S 12 3456", "R D2data.mpq|a|bc"}));
}

// ---- the file list ----

struct ListCase {
  std::string text;
  // The expected count, which in each case equals the number of names read. A run of CR and LF
  // counts as one break, so "a\r\n\r\nb\r" has 2 lines, while a break at the very start still
  // gives an empty first name.
  std::size_t lines;
  std::vector<std::string> names;
};

class FileList : public ::testing::TestWithParam<ListCase> {};

TEST_P(FileList, CountsLinesAndTakesNames) {
  const ListCase& c = GetParam();
  const auto* b = reinterpret_cast<const std::uint8_t*>(c.text.data());
  // Counting and reading are separate passes over the same bytes and must agree, or a caller that
  // relies on the count would go wrong.
  EXPECT_EQ(install::countFileListLines(b, c.text.size()), c.lines);
  install::FileListReader reader(b, c.text.size());
  std::vector<std::string> names;
  std::string name;
  // Set by the reader for a name of 256 characters or more. The loop then records "<long>" instead
  // of the text, and the "z" after it shows that an overlong name does not stop the reading.
  bool tooLong = false;
  while (reader.next(name, tooLong)) names.push_back(tooLong ? "<long>" : name);
  EXPECT_EQ(names, c.names);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileList,
                         ::testing::Values(ListCase{"", 0, {}}, ListCase{"\n\r\n", 1, {""}}, ListCase{"a", 1, {"a"}},
                                           ListCase{"a\nb\n", 2, {"a", "b"}}, ListCase{"\na", 2, {"", "a"}},
                                           ListCase{"a\r\n\r\nb\r", 2, {"a", "b"}},
                                           ListCase{"  \ta b c\n\t x\ty\n", 2, {"a", "x\ty"}},
                                           ListCase{std::string(255, 'n') + "\n" + std::string(256, 'm') + "\nz",
                                                    3,
                                                    {std::string(255, 'n'), "<long>", "z"}}));

// ---- tables against archives ----

class TablesAndArchives : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one game and one installer. The broken table
  // has to go in before writeInstaller, so that the installer written there carries it.
  static void SetUpTestSuite() {
    fixture = new Fixture;
    fixture->makeGame({});
    fixture->makePackage();
    fixture->package.put("installer\\files\\broken.tbl", std::string("not a table"));
    fixture->writeInstaller();
  }
  static void TearDownTestSuite() {
    delete fixture;
    fixture = nullptr;
  }
  // Each test gets a SETUP of its own, so a status, a redirect list or a moved-out package cannot
  // leak into the next test, although the files on disk are shared.
  void SetUp() override { setup = fixture->start(); }
  // Static because gtest builds a new TablesAndArchives object for each test, while the game and
  // installer must outlast them.
  static Fixture* fixture;
  std::unique_ptr<state::SETUP> setup;
};
Fixture* TablesAndArchives::fixture = nullptr;

TEST_F(TablesAndArchives, ReadPackageTable) {
  auto t = install::readPackageTable(*setup, "installer\\files\\", "strcz.tbl");
  ASSERT_TRUE(t);
  EXPECT_EQ(setup->status, 0);
  EXPECT_GT(t->entryCount, 100u);
  // A failed read gives a null table and leaves the reason in the status. The codes tell the cases
  // apart: -131 for a name not in the package, -34 for a file that is no table, -3 for no package
  // at all.
  EXPECT_FALSE(install::readPackageTable(*setup, "installer\\files\\", "nothing.tbl"));
  EXPECT_EQ(setup->status, -131);
  EXPECT_FALSE(install::readPackageTable(*setup, "installer\\files\\", "broken.tbl"));
  EXPECT_EQ(setup->status, -34);
  // Moving the package out leaves setup->package null, which is the state the next read must
  // refuse. It is put back at the end of the test.
  std::unique_ptr<mpq::TMPQ> package = std::move(setup->package);
  EXPECT_FALSE(install::readPackageTable(*setup, "installer\\files\\", "strcz.tbl"));
  EXPECT_EQ(setup->status, -3);
  setup->package = std::move(package);
}

TEST_F(TablesAndArchives, ReadGameTable) {
  auto t = install::readGameTable(*setup, "data\\local\\lng\\eng\\", "string.tbl", "D2data.mpq");
  ASSERT_TRUE(t);
  EXPECT_EQ(setup->status, 0);
  // The archive is looked for before the name in it, so a missing archive and a missing file in an
  // existing archive give different codes.
  EXPECT_FALSE(install::readGameTable(*setup, "data\\local\\lng\\eng\\", "string.tbl", "D2nothing.mpq"));
  EXPECT_EQ(setup->status, mpq::kFileFailed - 128);
  EXPECT_FALSE(install::readGameTable(*setup, "data\\local\\lng\\eng\\", "none.tbl", "D2data.mpq"));
  EXPECT_EQ(setup->status, -131);
}

TEST_F(TablesAndArchives, WriteTable) {
  auto table = install::readGameTable(*setup, "data\\local\\lng\\eng\\", "string.tbl", "D2data.mpq");
  ASSERT_TRUE(table);
  // writeTable adds to an archive that is already open, so the test first builds a small valid one
  // with an unrelated file in it.
  mpqbuild::ArchiveBuilder b;
  b.add("keep", std::vector<std::uint8_t>{1, 2, 3});
  const std::string path = fixture->dir / "target.mpq";
  ASSERT_TRUE(b.write(path));
  mpq::TMPQ target(path.c_str(), nullptr, 1);
  ASSERT_EQ(target.status, 0);

  install::writeTable(*setup, nullptr, table.get(), "f\\", "t.tbl");
  EXPECT_EQ(setup->status, -3);
  install::writeTable(*setup, &target, nullptr, "f\\", "t.tbl");
  EXPECT_EQ(setup->status, -3);
  install::writeTable(*setup, &target, table.get(), "f\\", "t.tbl");
  // The status was -3 from the two refused calls, so this also shows that a successful write sets
  // it back to 0.
  EXPECT_EQ(setup->status, 0);
  install::writeTable(*setup, &target, table.get(), "f\\", "t.tbl");
  EXPECT_EQ(setup->status, -131);  // the name is present
  // The archive is closed first because the check below opens it again by its path and should see
  // what was really written.
  target.Close();

  auto bytes = readFromArchive(path, "f\\t.tbl");
  ASSERT_TRUE(bytes);
  TBL back(bytes->data(), bytes->size());
  ASSERT_EQ(back.status, 0);
  ASSERT_EQ(back.entryCount, table->entryCount);
  // A missing text and an empty one count as equal here; what has to survive the round trip is the
  // text at each position.
  for (std::uint32_t i = 0; i < back.entryCount; ++i)
    EXPECT_STREQ(back.values[i] ? back.values[i] : "", table->values[i] ? table->values[i] : "");
}

TEST_F(TablesAndArchives, DictionaryStageProgressAndRedirects) {
  RecordingView view;
  install::InstallChoices choices(*setup, &view);
  auto cz = install::readPackageTable(*setup, "installer\\files\\", "strcz.tbl");
  auto en = install::readPackageTable(*setup, "installer\\files\\", "stren.tbl");
  auto pcz = install::readPackageTable(*setup, "installer\\files\\", "patchcz.tbl");
  auto pen = install::readPackageTable(*setup, "installer\\files\\", "patchen.tbl");
  // A copy of the text, not a pointer into the table, since the stage may replace the table's
  // values.
  const std::string before = cz->values[5];

  // Everything chosen: no dictionary is read, nothing changes.
  install::applyDictionaries(choices, cz.get(), en.get(), nullptr, nullptr, pcz.get(), pen.get(), 36, 50);
  EXPECT_EQ(choices.installResult, 0);
  // Nine parts give nine steps from the from-percent, 36 to 44, and the to-percent 50 closes the
  // stage. The steps show even though no dictionary is read.
  EXPECT_EQ(view.percents, (std::vector<std::int32_t>{36, 37, 38, 39, 40, 41, 42, 43, 44, 50}));
  EXPECT_EQ(setup->fileList, nullptr);
  EXPECT_EQ(std::string(cz->values[5]), before);

  // Parts 1 and 3 not chosen: their ranges revert, part 3's file line becomes a redirect.
  choices.optionChosen[1] = choices.optionChosen[3] = 0;
  install::applyDictionaries(choices, cz.get(), en.get(), nullptr, nullptr, pcz.get(), pen.get(), 36, 50);
  EXPECT_EQ(choices.installResult, 0);
  for (int i = 0; i <= 9; ++i) EXPECT_STREQ(cz->values[i], en->values[i]) << i;
  EXPECT_STREQ(pcz->values[2], pen->values[2]);
  // Entry 10 lies just past the reverted ranges. Without this check, a stage that reverted the
  // whole table would pass too.
  EXPECT_STRNE(cz->values[10], en->values[10]);
  ASSERT_NE(setup->fileList, nullptr);
  EXPECT_EQ(setup->fileList->archive.str(), "D2data.mpq");
  EXPECT_EQ(setup->fileList->target.str(), "data\\local\\ui\\pal.dat");
  // Exactly one redirect: the other dictionary lines read in this run must not add any.
  EXPECT_EQ(setup->fileList->next, nullptr);

  // A dictionary the package lacks ends the stage with the read's status; the to-percent still shows.
  view.percents.clear();
  // Parts 1 and 3 are still not chosen, so part 1's dictionary is read first, part 2's read fails,
  // and part 3 is never reached.
  choices.dictName[2] = "missing.dict";
  choices.optionChosen[2] = 0;
  install::applyDictionaries(choices, cz.get(), en.get(), nullptr, nullptr, pcz.get(), pen.get(), 36, 50);
  EXPECT_EQ(choices.installResult, -3);
  // 36 belongs to part 1 and 37 to part 2, whose read fails; 38 to 44 are left out and 50 follows
  // at once.
  EXPECT_EQ(view.percents, (std::vector<std::int32_t>{36, 37, 50}));
}

// ---- reverting and redirects ----

// A SETUP that only went through game detection (it finds no game): enough for the operations
// that report through its status.
std::unique_ptr<state::SETUP> bareSetup() {
  state::StartOptions o;
  o.detectionOnly = true;
  // A folder that does not exist keeps the result independent of any game installed on the machine
  // running the tests.
  o.gameDir = "/nonexistent-game";
  return std::make_unique<state::SETUP>(o);
}

// Builds a table from key and text pairs, where a null stays a missing key or text. A negative
// `indexed` marks all entries as indexed; a smaller count leaves the last ones outside the index,
// which the merge must then not touch.
std::unique_ptr<TBL> table(const std::vector<std::pair<const char*, const char*>>& entries, std::int32_t indexed = -1) {
  auto t = std::make_unique<TBL>();
  t->create(static_cast<std::uint32_t>(entries.size()),
            indexed < 0 ? static_cast<std::int32_t>(entries.size()) : indexed);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    t->keys[i] = TBL::copyText(entries[i].first);
    t->values[i] = TBL::copyText(entries[i].second);
  }
  return t;
}

// Building a std::string from a null pointer is undefined, and the marker also keeps a missing
// text apart from an empty one.
std::string at(const TBL& t, std::size_t i) { return t.values[i] ? t.values[i] : "<null>"; }

TEST(Revert, CopiesTheEnglishTextOrClearsTheCzechOne) {
  auto s = bareSetup();
  install::InstallChoices choices(*s);
  auto cz = table({{"a", "cz a"}, {"b", "cz b"}, {"c", "cz c"}});
  // One entry shorter than the Czech table, and its second text is missing: position 1 must
  // therefore be cleared, while position 2 has no English entry to copy.
  auto en = table({{"a", "en a"}, {"b", nullptr}});
  install::revertEntry(choices, cz.get(), en.get(), 0);
  install::revertEntry(choices, cz.get(), en.get(), 1);
  install::revertEntry(choices, cz.get(), en.get(), 2);  // not in the English table
  install::revertEntry(choices, cz.get(), en.get(), -1);
  EXPECT_EQ(at(*cz, 0), "en a");
  EXPECT_EQ(at(*cz, 1), "<null>");
  EXPECT_EQ(at(*cz, 2), "cz c");
  // Positions outside the English table, here 2 and -1, are ignored without being reported as
  // errors.
  EXPECT_EQ(choices.installResult, 0);

  // The archive name is cut to 63 characters and the source to 191; overlong fields are shortened,
  // not refused. Redirects are kept in the order added, t1 before t2.
  install::addRedirect(*s, std::string(100, 'a').c_str(), std::string(300, 's').c_str(), "t1");
  install::addRedirect(*s, "b.mpq", "s", "t2");
  // A null field sets the status to -3 and adds nothing, so the list still ends after t2.
  install::addRedirect(*s, nullptr, "s", "t3");
  EXPECT_EQ(s->status, -3);
  ASSERT_NE(s->fileList, nullptr);
  EXPECT_EQ(s->fileList->archive.size(), 63u);
  EXPECT_EQ(s->fileList->source.size(), 191u);
  EXPECT_EQ(s->fileList->target.str(), "t1");
  ASSERT_NE(s->fileList->next, nullptr);
  EXPECT_EQ(s->fileList->next->target.str(), "t2");
  EXPECT_EQ(s->fileList->next->next, nullptr);
}

// ---- the merge ----

struct MergeRun {
  // The tables are handed back along with the result because the merge changes two of them: the
  // game gets Czech texts, and the Czech table gets the game's former ones.
  std::unique_ptr<TBL> cz, en, game;
  std::int32_t status = 0;
};

MergeRun merge(const std::vector<std::pair<const char*, const char*>>& english,
               const std::vector<std::pair<const char*, const char*>>& gameEntries,
               install::MergeObserver* observer = nullptr, std::int32_t gameIndexed = -1) {
  MergeRun r;
  r.en = table(english);
  // The Czech texts are the English ones with "[cz]" in front, so a merged text shows which
  // position it was taken from.
  r.cz = czechOf(*r.en);
  r.game = table(gameEntries, gameIndexed);
  auto s = bareSetup();
  install::mergeByReference(*s, r.cz.get(), r.en.get(), r.game.get(), observer);
  // Copied out because the SETUP ends with this function.
  r.status = s->status;
  return r;
}

TEST(Merge, ExactMatchKeyFallbackAndCase) {
  auto r = merge({{"k0", "zero"}, {"k1", "one"}, {"k2", "two"}, {"k3", "three"}},
                 {{"k1", "one"}, {"K2", "changed"}, {"k9", "nine"}, {"k3", "three again"}, {nullptr, "no key"}});
  EXPECT_EQ(r.status, 0);
  // Entry 0 scans from position 0, passes "k0" and matches key and text at position 1. The texts
  // change places, which is why position 1 of the Czech table holds "one" afterwards.
  EXPECT_EQ(at(*r.game, 0), "[cz]one");
  EXPECT_EQ(at(*r.game, 1), "[cz]two");    // key ignoring case, other text
  EXPECT_EQ(at(*r.game, 2), "nine");       // no partner: English
  EXPECT_EQ(at(*r.game, 3), "[cz]three");  // key fallback
  EXPECT_EQ(at(*r.game, 4), "no key");
  EXPECT_EQ(at(*r.cz, 1), "one");  // the Czech table holds the game's former texts
}

TEST(Merge, ExactMatchWinsOverAnEarlierFallback) {
  // Game entry 0 scans from 0: position 0 has its key with another text, position 2 the exact one.
  auto r = merge({{"k", "old"}, {"z", "z"}, {"k", "new"}}, {{"k", "new"}, {"k", "something"}});
  EXPECT_EQ(at(*r.game, 0), "[cz]new");
  // Entry 1 starts at position 1, where the key is "z"; position 2 is already taken by entry 0, so
  // the scan wraps round to position 0 and takes it by key alone.
  EXPECT_EQ(at(*r.game, 1), "[cz]old");  // the remaining position with that key
}

TEST(Merge, TheSpecExampleOfTakenXPositions) {
  // Filler under a key the game table does not use, so that positions 40 and 41 are the only
  // possible partners.
  std::vector<std::pair<const char*, const char*>> english(45, {"y", "filler"});
  english[40] = {"x", "T"};
  english[41] = {"x", "T"};
  std::vector<std::pair<const char*, const char*>> game(8, {"q", "nothing"});
  game[3] = {"x", "T"};  // scans from 3 and takes 40
  game[7] = {"x", "T"};  // 40 is taken: 41
  auto r = merge(english, game);
  EXPECT_EQ(at(*r.game, 3), "[cz]T");
  EXPECT_EQ(at(*r.cz, 40), "T");
  // Both positions must have given up their "[cz]T" for the game's "T". Had entry 7 taken nothing,
  // position 41 would still read "[cz]T".
  EXPECT_EQ(at(*r.cz, 41), "T");
}

TEST(Merge, XStringsAreToldApartByTheirTexts) {
  auto r = merge({{"x", "Sword"}, {"X", "shield"}, {"x", nullptr}, {"key", "Helm"}},
                 {{"x", "Helm"}, {"x", "SHIELD"}, {"x", nullptr}, {"x", "Sword"}, {"x", "Sword"}});
  // Under an ordinary key this entry would fall back to a position with the same key. For "x" the
  // key says nothing about the text, so there is no such fallback, and the "Helm" under "key" does
  // not count.
  EXPECT_EQ(at(*r.game, 0), "Helm");        // only "x" positions take part
  EXPECT_EQ(at(*r.game, 1), "[cz]shield");  // text ignoring case
  EXPECT_EQ(at(*r.game, 2), "<null>");      // no text: no match
  EXPECT_EQ(at(*r.game, 3), "[cz]Sword");
  EXPECT_EQ(at(*r.game, 4), "Sword");  // the one partner is taken
}

TEST(Merge, OnlyIndexedEntriesAndScansFromZeroPastTheTable) {
  auto r = merge({{"a", "A"}, {"b", "B"}}, {{"q", "Q"}, {"r", "R"}, {"s", "S"}, {"b", "B"}, {"a", "A"}}, nullptr, 4);
  EXPECT_EQ(at(*r.game, 3), "[cz]B");  // entry 3 >= n: the scan starts at 0
  // Position 0 would match this entry exactly and is still free, so only the index limit of 4
  // keeps it English.
  EXPECT_EQ(at(*r.game, 4), "A");      // not indexed: untouched
}

TEST(Merge, NullTables) {
  auto s = bareSetup();
  install::mergeByReference(*s, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->status, -3);
}

// The indexed merge against the position-by-position reference on random tables full of shared
// keys, "x" strings, case twins and missing texts.
TEST(Merge, AgreesWithThePositionByPositionScan) {
  // A fixed seed makes the tables the same in each run, so a failure can be repeated from the
  // round and entry it prints.
  std::mt19937 rng(7);
  // Few keys and texts against up to 200 entries or more force many duplicates, which is where
  // taken positions and the scan order matter.
  const char* keys[] = {"x", "X", "a", "A", "b", "c", "d", nullptr};
  const char* texts[] = {"t1", "T1", "t2", "t3", "t4", "t5", nullptr};
  auto setup = bareSetup();
  state::SETUP& s = *setup;
  for (int round = 0; round < 500; ++round) {
    auto randomTable = [&](std::size_t n, std::int32_t indexed) {
      std::vector<std::pair<const char*, const char*>> e;
      // The braces fix the order of the draws, key before text. The 8 and 7 are the lengths of the
      // two arrays and must change with them.
      for (std::size_t i = 0; i < n; ++i) e.push_back({keys[rng() % 8], texts[rng() % 7]});
      return table(e, indexed);
    };
    // Each tenth round may reach 200 entries, the others 40, which covers large tables without
    // slowing all 500 rounds.
    const std::size_t n = 1 + rng() % (round % 10 == 0 ? 200 : 40);
    auto en = randomTable(n + rng() % 3, -1);
    auto czA = czechOf(*en);
    // A Czech table shorter than the English one now and then.
    if (rng() % 4 == 0) {
      auto shorter = table({});
      // Between 1 and n, and the English table has at least n entries, so the shorter table is a
      // leading part of it and its positions still correspond.
      std::uint32_t m = static_cast<std::uint32_t>(1 + rng() % n);
      shorter->create(m, static_cast<std::int32_t>(m));
      for (std::uint32_t i = 0; i < m; ++i) {
        if (czA->keys[i]) shorter->keys[i] = TBL::copyText(czA->keys[i]);
        if (czA->values[i]) shorter->values[i] = TBL::copyText(czA->values[i]);
      }
      czA = std::move(shorter);
    }
    // Each merge changes its Czech table, so the reference needs an equal copy made beforehand. If
    // czA was shortened, the full table no longer matches and is rebuilt from czA below.
    auto czB = czechOf(*en);
    if (czA->entryCount != czB->entryCount) {
      czB = table({});
      czB->create(czA->entryCount, static_cast<std::int32_t>(czA->entryCount));
      for (std::uint32_t i = 0; i < czA->entryCount; ++i) {
        if (czA->keys[i]) czB->keys[i] = TBL::copyText(czA->keys[i]);
        if (czA->values[i]) czB->values[i] = TBL::copyText(czA->values[i]);
      }
    }
    const std::size_t g = 1 + rng() % (round % 10 == 0 ? 300 : 60);
    // The indexed count runs from 0 to g, so tables with nothing indexed and with all entries
    // indexed both occur.
    auto gameA = randomTable(g, static_cast<std::int32_t>(rng() % (g + 1)));
    auto gameB = table({});
    // The copy takes over the indexed count as well; otherwise the two merges would stop at
    // different entries.
    gameB->create(gameA->entryCount, gameA->elementCount);
    for (std::uint32_t i = 0; i < gameA->entryCount; ++i) {
      if (gameA->keys[i]) gameB->keys[i] = TBL::copyText(gameA->keys[i]);
      if (gameA->values[i]) gameB->values[i] = TBL::copyText(gameA->values[i]);
    }
    install::mergeByReference(s, czA.get(), en.get(), gameA.get());
    ASSERT_EQ(s.status, 0);
    referenceMerge(*czB, *en, *gameB);
    for (std::uint32_t i = 0; i < gameA->entryCount; ++i) ASSERT_EQ(at(*gameA, i), at(*gameB, i)) << round << " " << i;
    // Comparing the Czech tables too shows that both merges took the same positions, even where
    // equal texts would hide a difference in the game table.
    for (std::uint32_t i = 0; i < czA->entryCount; ++i) ASSERT_EQ(at(*czA, i), at(*czB, i)) << round << " " << i;
  }
}

TEST(Merge, AFailedAllocationReportsMinusOne) {
  // The entry and its partner match exactly, so without the failure the text would become "[cz]A".
  // The unchanged "A" shows that a failed merge leaves the game's text alone.
  FailingMerge failing(1);
  auto r = merge({{"a", "A"}}, {{"a", "A"}}, &failing);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(at(*r.game, 0), "A");
}

}  // namespace
}  // namespace installtest
