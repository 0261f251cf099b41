// The choice state, the installed marker, the progress texts and the end of a run; the terminal
// front end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fixture.h"
#include "install/procedure.h"
#include "install/terminal.h"
#include "mpqbuild.h"
#include "platform/text.h"

using platform::operator""_cz;

namespace installtest {
namespace {

namespace fs = std::filesystem;

// Enough state for tests of the choices alone: by default the game folder is one that should not
// exist. InstallChoices is built on the returned object and sees later changes to it, so keep the
// pointer alive as long as the choices.
std::unique_ptr<state::SETUP> bareSetup(const std::string& gameDir = "/nonexistent-game") {
  state::StartOptions o;
  o.detectionOnly = true;
  o.gameDir = gameDir;
  return std::make_unique<state::SETUP>(o);
}

// Element k stands for part k, so flags({1, 2, 5}) sets elements 1, 2 and 5 and leaves element 0
// clear. The numbers aren't checked; they must lie in 0 to 16.
std::array<std::uint8_t, 17> flags(std::initializer_list<int> on) {
  std::array<std::uint8_t, 17> f{};
  for (int k : on) f[static_cast<std::size_t>(k)] = 1;
  return f;
}

// The parts of the localization that the flags choose, 1 to kChoiceCount.
std::vector<int> parts(const std::array<std::uint8_t, 17>& f) {
  std::vector<int> out;
  // Counts from 1 because element 0 stands for no part. The result is in ascending order whatever
  // order the flags were set in, so expected lists must be sorted too.
  for (int k = 1; k <= install::kChoiceCount; ++k)
    if (f[static_cast<std::size_t>(k)]) out.push_back(k);
  return out;
}

// The first number that names no part.
constexpr int kPastTheLastPart = install::kChoiceCount + 1;

// The dictionaries are numbered from 1 like the parts; the first and the ninth name are checked.
TEST(Choices, StartWithEverythingAndTheNineDictionaries) {
  auto s = bareSetup();
  install::InstallChoices c(*s);
  for (int k = 1; k <= install::kChoiceCount; ++k) EXPECT_TRUE(c.chosen(k)) << k;
  EXPECT_EQ(c.dictName[1].str(), "1citydialogs.dict");
  EXPECT_EQ(c.dictName[9].str(), "9skills.dict");
  EXPECT_EQ(c.installResult, 0);
}

TEST(Choices, TheLastChosenStays) {
  auto s = bareSetup();
  install::InstallChoices c(*s);
  // With only 4 on, switching it off is refused. Once 7 is on, 4 may go, which makes 7 the last
  // one and refuses it in turn.
  c.optionChosen = flags({4});
  EXPECT_FALSE(c.toggleChoice(4));
  EXPECT_TRUE(c.chosen(4));
  EXPECT_TRUE(c.toggleChoice(7));
  EXPECT_TRUE(c.toggleChoice(4));
  EXPECT_FALSE(c.chosen(4));
  EXPECT_FALSE(c.toggleChoice(7));
  // Numbers outside the parts are refused as well, and the list at the end shows that no refusal
  // changed a flag.
  EXPECT_FALSE(c.toggleChoice(0));
  EXPECT_FALSE(c.toggleChoice(kPastTheLastPart));
  EXPECT_EQ(parts(c.optionChosen), std::vector<int>{7});
}

// Part 10 is the subtitles. Whether it can be switched on depends on subtitleArchiveFound at the
// moment of the call, which is why the test changes that field between calls on the same object.
TEST(Choices, SubtitlesOnlyWithASubtitleArchive) {
  auto s = bareSetup();
  install::InstallChoices c(*s);
  c.optionChosen = flags({2});
  EXPECT_FALSE(c.toggleChoice(10));
  // chooseAll returns only the parts it has just switched on: 2 was on already and 10 is
  // unavailable, so both are absent. Once the archive is found, a second call returns 10 alone.
  EXPECT_EQ(c.chooseAll(), (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(c.chosen(10));
  s->subtitleArchiveFound = true;
  EXPECT_EQ(c.chooseAll(), (std::vector<int>{10}));
  EXPECT_TRUE(c.toggleChoice(10));
  s->subtitleArchiveFound = false;
  c.optionChosen = flags({10});
  // Unlike toggleChoice, this may take away the last chosen part and leave none.
  c.dropUnavailableChoices();
  EXPECT_EQ(parts(c.optionChosen), std::vector<int>{});
}

// The prefix needs both the archive and part 10. Phase 0 then gives the Czech word for the
// language, phase 1 the one for subtitles, and phase 7 none. The number fills three columns, so 5
// becomes "  5%" and 100 touches the prefix.
struct ProgressCase {
  bool archive;
  bool chosen10;
  std::int32_t percent, phase;
  std::string text;
};

class ProgressTexts : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTexts, PrefixOnlyWithSubtitlesChosen) {
  const auto& p = GetParam();
  auto s = bareSetup();
  s->subtitleArchiveFound = p.archive;
  RecordingView view;
  install::InstallChoices c(*s, &view);
  // Set directly, since toggleChoice would refuse part 10 in the case that has it chosen without
  // an archive.
  c.optionChosen[10] = p.chosen10;
  c.showProgress(p.percent, p.phase);
  ASSERT_EQ(view.texts.size(), 1u);
  EXPECT_EQ(view.texts[0], p.text);
  EXPECT_EQ(view.percents[0], p.percent);
  EXPECT_EQ(view.processed, 1);  // the window repaints
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressTexts,
                         ::testing::Values(ProgressCase{true, true, 37, 0, "čeština 37%"_cz.str()},
                                           ProgressCase{true, true, 5, 0, "čeština  5%"_cz.str()},
                                           ProgressCase{true, true, 100, 1, "titulky100%"},
                                           ProgressCase{true, true, 100, 7, "100%"},
                                           ProgressCase{true, false, 37, 0, " 37%"},
                                           ProgressCase{false, true, 37, 1, " 37%"}));

struct MarkerCase {
  std::string text;
  std::vector<int> want;
};

class Marker : public ::testing::TestWithParam<MarkerCase> {};

// The marker is read line by line, and a line that names no part is skipped without spoiling the
// others. In "# 4\n  3\n17\n0\nword\n" only the 3 counts: the rest are a # line, two numbers out
// of range and a word.
TEST_P(Marker, ReadsThePartsItLists) {
  std::array<std::uint8_t, 17> got{};
  const auto& t = GetParam().text;
  install::parseInstalledMarker(reinterpret_cast<const std::uint8_t*>(t.data()), t.size(), got);
  EXPECT_EQ(parts(got), GetParam().want) << t;
}

// Leading spaces and zeros are accepted, text after the number is ignored (" 7x" is 7), and the
// last line needs no line end.
INSTANTIATE_TEST_SUITE_P(Cases, Marker,
                         ::testing::Values(MarkerCase{"01\n02\n05\n", {1, 2, 5}},
                                           MarkerCase{"# 4\n  3\n17\n0\nword\n", {3}}, MarkerCase{"10\n", {10}},
                                           // A number past the last part chooses none.
                                           MarkerCase{std::to_string(kPastTheLastPart) + "\n", {}},
                                           MarkerCase{std::to_string(kPastTheLastPart) + "\n04", {4}},
                                           MarkerCase{"   #\n\n-2\n 7x\n", {7}}, MarkerCase{"", {}},
                                           MarkerCase{"1", {1}}));

// The choices of an installed localization and the end of a run, on a folder of its own.
class ChoicesOnDisk : public ::testing::Test {
 protected:
  // Must stay ahead of `game`, which is built from it; members are initialized in the order they
  // are declared.
  testsupport::TempDir dir;
  std::string game = dir / "Diablo II";
  void SetUp() override { fs::create_directories(game); }
  // Each call builds a new archive holding just the given files, so a marker from an earlier call
  // does not carry over. A failed ASSERT leaves only this helper, and the calling test runs on.
  void writeDelta(const std::vector<std::pair<std::string, std::string>>& files) {
    mpqbuild::ArchiveBuilder b;
    for (const auto& [n, t] : files) b.add(n, std::vector<std::uint8_t>(t.begin(), t.end()));
    ASSERT_TRUE(b.write(game + "/v2azadi.vur"));
  }
};

TEST_F(ChoicesOnDisk, LoadInstalledChoices) {
  auto s = bareSetup(game);
  install::InstallChoices c(*s);
  // A choice other than the default, so the check after the three failures (no file, not an
  // archive, no marker) proves that a failed load leaves the flags alone.
  c.optionChosen = flags({2, 3});
  EXPECT_FALSE(c.loadInstalledChoices());  // no archive
  dir.write("Diablo II/v2azadi.vur", std::string("no archive"));
  EXPECT_FALSE(c.loadInstalledChoices());
  writeDelta({{"data\\version", "1.11LoD FINAL"}});
  EXPECT_FALSE(c.loadInstalledChoices());  // no marker
  EXPECT_EQ(parts(c.optionChosen), (std::vector<int>{2, 3}));
  writeDelta({{"installed", "01\n02\n05\n"}});
  EXPECT_TRUE(c.loadInstalledChoices());
  // A successful load replaces the choice instead of adding to it: 3 was on before and is off now.
  EXPECT_EQ(parts(c.optionChosen), (std::vector<int>{1, 2, 5}));
  writeDelta({{"installed", "10\n"}});
  // Loading accepts part 10 even without a subtitle archive. Dropping what is unavailable is a
  // separate step that must come after the load.
  EXPECT_TRUE(c.loadInstalledChoices());
  c.dropUnavailableChoices();  // the dialog without a subtitle archive
  EXPECT_EQ(parts(c.optionChosen), std::vector<int>{});
}

TEST_F(ChoicesOnDisk, FinishInstallKeepsOrDeletesTheUnfinishedArchive) {
  auto s = bareSetup(game);
  RecordingView view;
  install::InstallChoices c(*s, &view);
  writeDelta({{"installed", "01\n"}});
  c.setBusy(true);
  // There is no archive and no tables to release here, and both may be null. The call still draws
  // 100 percent and ends the busy state that setBusy began.
  c.finishInstall(nullptr, nullptr, true);  // the cancel button
  EXPECT_TRUE(fs::exists(game + "/v2azadi.vur"));
  EXPECT_EQ(view.percents, std::vector<std::int32_t>{100});
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(view.busyChanges, (std::vector<bool>{true, false}));

  // The unfinished archive is the .tmp file beside the finished one; a failed run must remove the
  // first and keep the second.
  dir.write("Diablo II/v2azadi.vur.tmp", std::string("half"));
  auto archive = std::make_unique<mpq::TMPQ>((game + "/v2azadi.vur").c_str(), nullptr, 0);
  install::RunTables tables;
  tables.strCz = std::make_unique<install::TBL>();
  // The archive is handed over for good, while the tables stay with the caller and are only
  // emptied, as the check of strCz shows.
  c.finishInstall(std::move(archive), &tables, false);
  EXPECT_TRUE(fs::exists(game + "/v2azadi.vur"));  // a failed run keeps the earlier archive
  EXPECT_FALSE(fs::exists(game + "/v2azadi.vur.tmp"));
  EXPECT_FALSE(tables.strCz);
}

// ---- the terminal ----

struct PartsCase {
  // No value means the whole list is refused, so one bad item spoils the good ones, unlike the
  // marker, where a bad line is just skipped.
  std::string list;
  std::optional<std::array<std::uint8_t, 17>> want;
};

class PartsList : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PartsList, Parses) { EXPECT_EQ(install::parsePartsList(GetParam().list), GetParam().want) << GetParam().list; }

// Ranges include both ends and a repeated part is harmless: "1-3,7,7" gives 1, 2, 3 and 7. Spaces,
// empty items, open or backward ranges and "001" are refused. Part 10 parses whether or not there
// is a subtitle archive; that is checked later, by the installation.
INSTANTIATE_TEST_SUITE_P(Cases, PartsList,
                         ::testing::Values(PartsCase{"1-9", flags({1, 2, 3, 4, 5, 6, 7, 8, 9})},
                                           PartsCase{"1,2,5,10", flags({1, 2, 5, 10})}, PartsCase{"3", flags({3})},
                                           PartsCase{"1-3,7,7", flags({1, 2, 3, 7})}, PartsCase{"", std::nullopt},
                                           PartsCase{"0", std::nullopt},
                                           PartsCase{std::to_string(kPastTheLastPart), std::nullopt},
                                           PartsCase{"5-2", std::nullopt}, PartsCase{"1,,2", std::nullopt},
                                           PartsCase{"1-", std::nullopt}, PartsCase{"a", std::nullopt},
                                           PartsCase{"1 ,2", std::nullopt}, PartsCase{"001", std::nullopt}));

// Returns everything written since the file was made, not just what is new. Flushing first brings
// in output still in the buffer, and reading to the end leaves the position there, so later writes
// append and the file can be captured again.
std::string captured(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The same percentage drawn twice gives one line, so a log is not filled with repeats. Messages
// get a line of their own and are counted apart from progress.
TEST(TerminalView, OneLinePerPercentageWithoutATerminal) {
  std::FILE* f = std::tmpfile();
  {
    install::TerminalView v(f, false);
    v.drawProgress(" 5%", 5);
    v.drawProgress(" 5%", 5);
    v.drawProgress("čeština 37%"_cz.c_str(), 37);
    v.showMessage("Chyba v odinstalování"_cz.c_str());
    EXPECT_EQ(v.messagesShown(), 1);
  }
  EXPECT_EQ(captured(f), " 5%\nčeština 37%\nChyba v odinstalování\n");
  std::fclose(f);
}

// The bar is 10 cells wide, so 50 percent fills 5. Each drawing starts with a carriage return to
// overwrite the one before; a message first ends the bar's line, and the next bar starts below it.
TEST(TerminalView, ABarOnATerminal) {
  std::FILE* f = std::tmpfile();
  {
    install::TerminalView v(f, true, 10);
    v.drawProgress(" 50%", 50);
    v.showMessage("Chyba");
    v.drawProgress("100%", 100);
  }
  EXPECT_EQ(captured(f), "\r[#####.....]  50%   \nChyba\n\r[##########] 100%   \n");
  std::fclose(f);
}

TEST(Terminal, InstallsTheGivenPartsAndReportsErrors) {
  Fixture fx;
  fx.makeGame({});
  fx.makePackage();
  auto s = fx.start();
  std::FILE* f = std::tmpfile();
  install::TerminalInstallOptions o;
  o.out = f;
  const std::string bad = "1-" + std::to_string(kPastTheLastPart);
  // The options hold a pointer to the list, so each string has to outlive the call that uses it.
  o.parts = &bad;
  // The results tell the outcomes apart: 2 for a list that doesn't parse, 3 for subtitles without
  // their archive, 1 for a failed or refused installation and 0 for success.
  EXPECT_EQ(install::runTerminalInstallation(*s, o), 2);
  EXPECT_FALSE(fs::exists(fx.delta()));
  // The subtitles without a subtitle archive: refused, nothing done, alone or with others.
  ASSERT_FALSE(s->subtitleArchiveFound);
  // Taken before the refused runs, to show that they stop before the game's library is changed.
  const auto library = testsupport::readBytes(fx.game + "/d2lang.dll");
  for (const std::string subtitles : {"10", "1-10", "2,10"}) {
    o.parts = &subtitles;
    EXPECT_EQ(install::runTerminalInstallation(*s, o), 3) << subtitles;
    EXPECT_FALSE(fs::exists(fx.delta())) << subtitles;
    EXPECT_EQ(testsupport::readBytes(fx.game + "/d2lang.dll"), library) << subtitles;
  }

  const std::string parts = "1,2,5";
  o.parts = &parts;
  EXPECT_EQ(install::runTerminalInstallation(*s, o), 0);
  // The marker has one two-digit number per line. The next run, given no list, reads its parts
  // from here and must write the same marker again.
  EXPECT_EQ(textOf(readFromArchive(fx.delta(), "installed").value()), "01\n02\n05\n");
  // Without a list: the choices of the installed localization.
  o.parts = nullptr;
  EXPECT_EQ(install::runTerminalInstallation(*s, o), 0);
  EXPECT_EQ(textOf(readFromArchive(fx.delta(), "installed").value()), "01\n02\n05\n");

  const std::string progressBefore = captured(f);
  EXPECT_NE(progressBefore.find(" 5%\n"), std::string::npos);
  EXPECT_NE(progressBefore.find("100%\n"), std::string::npos);
  // A game without its language library: refused with its message, no run.
  fs::remove(fx.game + "/d2lang.dll");
  EXPECT_EQ(install::runTerminalInstallation(*s, o), 1);
  // The capture starts from the beginning of the file, so the part already seen is cut off. What
  // remains belongs to the refused run and must have no progress line in it.
  const std::string out = captured(f).substr(progressBefore.size());
  EXPECT_EQ(out.find("%\n"), std::string::npos);
  EXPECT_NE(out.find("Tato verze hry Diablo II není podporována!\n"), std::string::npos);
  std::fclose(f);
}

// An error message on the terminal is followed by the file that failed and the system's reason.
TEST(Terminal, AnErrorNamesTheFileAndTheReason) {
  Fixture fx;
  fx.makeGame({});
  fx.makePackage();
  auto s = fx.start();
  // A folder with something in it where the new archive is written: nothing can take its place.
  fs::create_directories(fx.deltaWork() + "/kept");
  std::FILE* f = std::tmpfile();
  install::TerminalInstallOptions o;
  o.out = f;
  const std::string parts = "1-9";
  o.parts = &parts;
  EXPECT_EQ(install::runTerminalInstallation(*s, o), 1);
  const std::string out = captured(f);
  // Only the tail of the message is matched, its exclamation mark and line end; then come the
  // path, a colon and the system's text for the error.
  const std::string expected = "!\n" + fx.deltaWork() + ": " + std::strerror(ENOTEMPTY) + "\n";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(fx.delta()));
  // The failed run must leave the obstacle with its contents and create no finished archive.
  EXPECT_TRUE(fs::exists(fx.deltaWork() + "/kept"));
  std::fclose(f);
}

}  // namespace
}  // namespace installtest
