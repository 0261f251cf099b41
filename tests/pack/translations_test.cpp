// The translator's loop in the package builder: `check` measures a demo game with a package
// built from the sources, and --add-translations refuses a translated list that does not match
// its English list, leaving the sources as they were.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "demogame.h"
#include "package.h"
#include "support/failing_files.h"
#include "support/temp_dir.h"
#include "translations.h"
#include "translations_fit.h"
#include "translations_po.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  auto b = testsupport::readBytes(path);
  return std::string(b.begin(), b.end());
}

void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct ToolRun {
  int code = -1;
  std::string out, err;
};

ToolRun runTool(const std::string& args, const testsupport::TempDir& dir) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int rc = std::system((std::string(PACK_TOOL) + " " + args + " >" + out + " 2>" + err).c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

TEST(PackCheck, MeasuresADemoGameAndListsWhatStaysEnglish) {
  testsupport::TempDir dir;
  demogame::GameOptions options;
  options.version = "1.13";
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), options, error, notes)) << error;
  const std::string game = dir / "Diablo II";
  const std::string list = dir / "untranslated.txt";

  ToolRun r = runTool(
      "check " + std::string(PACK_ASSETS) + "/package --game-dir '" + game + "' --parts 2-9 --untranslated " + list,
      dir);
  ASSERT_EQ(r.code, 0) << r.err;
  // 1.13 against the package's 1.11: 11, 5 and 23 strings have no partner.
  EXPECT_NE(r.out.find("1 town dialogues (not chosen)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("left English 3.8 %"), std::string::npos) << r.out;
  const std::string text = slurp(list);
  EXPECT_EQ(text.rfind("# string.tbl\nMenuPlayers\tPlayers\n", 0), 0u) << text;
  EXPECT_NE(text.find("# expansionstring.tbl\nXPlaceNorthGate\tThe North Gate\n"), std::string::npos);
  EXPECT_NE(text.find("# patchstring.tbl\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 39 + 3);

  r = runTool("check " + std::string(PACK_ASSETS) + "/package --game-dir '" + (dir / "nowhere") + "'", dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("error: "), std::string::npos);
  r = runTool("check " + std::string(PACK_ASSETS) + "/package --game-dir '" + game + "' --parts 0-12", dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--parts"), std::string::npos);
  r = runTool("check " + std::string(PACK_ASSETS) + "/package", dir);
  EXPECT_EQ(r.code, 2);  // neither --game-dir nor --fit: wrong usage
}

struct Refusal {
  const char* name;
  const char* english;
  const char* czech;
  const char* fileAtFault;  // "en" or "cz"
  std::size_t line;
  const char* reason;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class AddTranslations : public ::testing::TestWithParam<Refusal> {};

// A text longer than a string table can hold (its length is a 16-bit field): refused at its line,
// not by the next build of the package.
const std::string kTooLongCzech = "# string.tbl\nA\t" + std::string(70000, 'a') + "\n";

TEST_P(AddTranslations, RefusesAMismatchAndWritesNothing) {
  const Refusal c = GetParam();
  testsupport::TempDir dir;
  const std::string sources = dir / "package";
  fs::copy(std::string(PACK_ASSETS) + "/package", sources, fs::copy_options::recursive);
  const std::string before = slurp(sources + "/strings/stren.txt") + slurp(sources + "/po/cs.po");
  spit(dir / "en.txt", c.english);
  spit(dir / "cz.txt", c.czech);
  pack::Fault fault;
  std::size_t added = 99;
  EXPECT_FALSE(pack::addTranslations(sources, dir / "en.txt", dir / "cz.txt", added, fault));
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(fault.file, dir / (std::string(c.fileAtFault) + ".txt"));
  EXPECT_EQ(fault.line, c.line);
  EXPECT_NE(fault.what.find(c.reason), std::string::npos) << fault.what;
  EXPECT_EQ(slurp(sources + "/strings/stren.txt") + slurp(sources + "/po/cs.po"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AddTranslations,
    ::testing::Values(
        Refusal{"other_key", "# string.tbl\nA\tOne\nB\tTwo\n", "# string.tbl\nA\tJedna\nC\tDva\n", "cz", 3,
                "key differs"},
        Refusal{"other_table", "# string.tbl\nA\tOne\n", "# patchstring.tbl\nA\tJedna\n", "cz", 2, "table or key"},
        Refusal{"conversions", "# patchstring.tbl\nx\t%d of %s\n", "# patchstring.tbl\nx\t%s z %d\n", "cz", 2,
                "printf conversions"},
        Refusal{"fewer_strings", "# string.tbl\nA\tOne\nB\tTwo\n", "# string.tbl\nA\tJedna\n", "cz", 0,
                "has 1 strings"},
        Refusal{"no_text", "# string.tbl\nA\tOne\n", "# string.tbl\nA\t\\N\n", "cz", 2, "a key and a text"},
        Refusal{"before_a_table", "A\tOne\n", "A\tJedna\n", "en", 1, "before the first table"},
        Refusal{"no_tab", "# string.tbl\nA One\n", "# string.tbl\nA\tJedna\n", "en", 2, "no tab"},
        Refusal{"too_long", "# string.tbl\nA\tOne\n", kTooLongCzech.c_str(), "cz", 2, "a string table holds at most"}),
    [](const auto& param) { return std::string(param.param.name); });

// The package's string sources, copied where a test may change them.
std::string copySources(const testsupport::TempDir& dir) {
  const std::string sources = dir / "package";
  fs::copy(std::string(PACK_ASSETS) + "/package", sources, fs::copy_options::recursive);
  return sources;
}

// Every file of the sources that holds strings.
std::string allStrings(const std::string& sources) {
  std::string all;
  for (const char* name :
       {"strings/stren.txt", "strings/expen.txt", "strings/patchen.txt", "po/cs.po", "po/brevanta.pot"})
    all += slurp(sources + "/" + name) + "\x01";
  return all;
}

// The message of `ctxt` and `id` in a PO text, from its first comment to its blank line.
std::string messageIn(const std::string& po, const std::string& ctxt, const std::string& id) {
  const std::size_t at = po.find("msgctxt \"" + ctxt + "\"\nmsgid \"" + id + "\"\n");
  if (at == std::string::npos) return {};
  const std::size_t begin = po.rfind("\n\n", at);
  const std::size_t end = po.find("\n\n", at);
  return po.substr(begin + 2, end == std::string::npos ? std::string::npos : end - begin - 2);
}

TEST(PackPo, ExportThenImportGivesTheSourcesByteForByte) {
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  const std::string before = allStrings(sources);
  pack::Fault fault;
  ASSERT_TRUE(pack::exportPo(sources, dir / "cz.po", {}, fault)) << fault.message();
  EXPECT_EQ(slurp(dir / "cz.po"), slurp(sources + "/po/cs.po"));  // the translation is kept in the tools' form
  std::size_t changed = 99;
  ASSERT_TRUE(pack::importPo(sources, dir / "cz.po", changed, fault)) << fault.message();
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(allStrings(sources), before);

  // One translation changed in the file changes that one message of po/cs.po.
  std::string po = slurp(dir / "cz.po");
  const std::string from = "msgstr \"Buď zdráv, poutníku. Jsem Ilsabet.\"";
  ASSERT_NE(po.find(from), std::string::npos);
  po.replace(po.find(from), from.size(), "msgstr \"Vítej, \\\"poutníku\\\".\\tJsem Ilsabet.\"");
  spit(dir / "cz.po", po);
  ASSERT_TRUE(pack::importPo(sources, dir / "cz.po", changed, fault)) << fault.message();
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(slurp(sources + "/po/cs.po"), po);
  pack::TreeStrings tree;
  ASSERT_TRUE(pack::loadTreeStrings(sources, tree, fault)) << fault.message();
  EXPECT_EQ(*tree.cz[0].indexed[0].value, "V\xEDtej, \"poutn\xEDku\".\tJsem Ilsabet.");
}

// A reviewer's note and a "needs review" mark made in an editor come back in the next export;
// the fuzzy translation stays out of the table, and one that matches no string is refused.
TEST(PackPo, TranslatorCommentsAndFuzzyFlagsSurvive) {
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  pack::Fault fault;
  ASSERT_TRUE(pack::exportPo(sources, dir / "cz.po", {}, fault)) << fault.message();
  std::string po = slurp(dir / "cz.po");
  const std::string message = messageIn(po, "IlsabetGreeting", "Well met, traveller. I am Ilsabet.");
  ASSERT_FALSE(message.empty());
  std::string edited = "# Reviewer: \"poutníku\" or \"cestovateli\"?\n#\n" + message;
  edited.replace(edited.find("#: string.tbl:0\n"), 16, "#: string.tbl:0\n#, fuzzy\n");
  po.replace(po.find(message), message.size(), edited);
  spit(dir / "cz.po", po);
  std::size_t changed = 0;
  ASSERT_TRUE(pack::importPo(sources, dir / "cz.po", changed, fault)) << fault.message();
  EXPECT_EQ(changed, 1u);  // the fuzzy translation leaves the table
  pack::TreeStrings tree;
  ASSERT_TRUE(pack::loadTreeStrings(sources, tree, fault)) << fault.message();
  EXPECT_EQ(*tree.cz[0].indexed[0].value, "Well met, traveller. I am Ilsabet.");
  ASSERT_TRUE(pack::exportPo(sources, dir / "again.po", {}, fault)) << fault.message();
  EXPECT_EQ(messageIn(slurp(dir / "again.po"), "IlsabetGreeting", "Well met, traveller. I am Ilsabet."), edited);
}

TEST(PackPo, ImportIdentifiesMessagesByKeyAndTextWithoutReferences) {
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  const std::string header = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  // A key and text that stand in two tables: both strings take the one translation.
  pack::TreeStrings tree;
  pack::Fault fault;
  ASSERT_TRUE(pack::loadTreeStrings(sources, tree, fault)) << fault.message();
  spit(dir / "two.po", header + "msgctxt \"strUnknown\"\nmsgid \"Unknown\"\nmsgstr \"Neznámý\"\n");
  std::size_t changed = 0;
  std::size_t holding = 0;
  for (const auto& table : tree.en)
    for (const auto& e : table.indexed) holding += e.key == "strUnknown" && e.value == "Unknown";
  ASSERT_EQ(holding, 3u);  // two in string.tbl, one in expansionstring.tbl
  ASSERT_TRUE(pack::importPo(sources, dir / "two.po", changed, fault)) << fault.message();
  EXPECT_EQ(changed, holding);
  EXPECT_NE(slurp(sources + "/po/cs.po").find("msgctxt \"strUnknown\"\nmsgid \"Unknown\"\nmsgstr \"Neznámý\"\n"),
            std::string::npos);

  const std::string before = allStrings(sources);
  spit(dir / "none.po", header + "\nmsgctxt \"x\"\nmsgid \"No such text\"\nmsgstr \"Nic\"\n");
  EXPECT_FALSE(pack::importPo(sources, dir / "none.po", changed, fault));
  EXPECT_EQ(fault.line, 5u);
  EXPECT_NE(fault.what.find("no string of the tables has this msgctxt"), std::string::npos) << fault.what;
  EXPECT_EQ(allStrings(sources), before);
}

// An export of an unchanged tree is the same file twice: the date is the one po/cs.po keeps,
// and without one SOURCE_DATE_EPOCH's.
TEST(PackPo, ExportIsStable) {
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  std::string po = slurp(sources + "/po/cs.po");
  const std::size_t date = po.find("\"PO-Revision-Date: ");
  ASSERT_NE(date, std::string::npos);
  po.erase(date, po.find('\n', date) + 1 - date);
  spit(sources + "/po/cs.po", po);
  ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  pack::Fault fault;
  const bool first = pack::exportPo(sources, dir / "a.po", {}, fault);
  const bool second = first && pack::exportPo(sources, dir / "b.po", {}, fault);
  const bool pot = second && pack::exportPot(sources, dir / "a.pot", fault);
  ::unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_TRUE(pot) << fault.message();
  EXPECT_EQ(slurp(dir / "a.po"), slurp(dir / "b.po"));
  EXPECT_NE(slurp(dir / "a.po").find("\"PO-Revision-Date: 2023-11-14 22:13+0000\\n\""), std::string::npos);
  EXPECT_EQ(slurp(dir / "a.pot"), slurp(sources + "/po/brevanta.pot"));
}

TEST(PackPo, UntranslatedStringsComeBackThroughAPoFile) {
  testsupport::TempDir dir;
  demogame::GameOptions options;
  options.version = "1.13";
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), options, error, notes)) << error;
  const std::string game = dir / "Diablo II";
  const std::string sources = copySources(dir);
  ToolRun r = runTool("check " + sources + " --game-dir '" + game + "' --untranslated " + (dir / "left.po"), dir);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string po = slurp(dir / "left.po");
  EXPECT_NE(po.find("\"Language: cs\\n\""), std::string::npos);
  const std::size_t players = po.find("msgctxt \"MenuPlayers\"\nmsgid \"Players\"\nmsgstr \"\"\n");
  ASSERT_NE(players, std::string::npos) << po;
  EXPECT_EQ(po.rfind("#: string.tbl:", players), po.rfind("#:", players));
  const std::size_t gate = po.find("msgctxt \"XPlaceNorthGate\"\nmsgid \"The North Gate\"\nmsgstr \"\"\n");
  ASSERT_NE(gate, std::string::npos);
  EXPECT_EQ(po.rfind("#: expansionstring.tbl:", gate), po.rfind("#:", gate));

  // Two translated in a PO editor; the rest stays untranslated and is not added.
  po.replace(po.find("msgstr \"\"", players), 9, "msgstr \"Hráči\"");
  po.replace(po.find("msgstr \"\"", po.find("XPlaceNorthGate")), 9, "msgstr \"Severní brána\"");
  spit(dir / "left.po", po);
  r = runTool("--add-translations " + sources + " " + (dir / "left.po"), dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(": 2 strings added, 0 already in the package"), std::string::npos) << r.out;
  EXPECT_NE(slurp(sources + "/strings/stren.txt").find("MenuPlayers\tPlayers\n---\n"), std::string::npos);
  EXPECT_NE(slurp(sources + "/strings/expen.txt").find("XPlaceNorthGate\tThe North Gate\n---\n"), std::string::npos);
  const std::string cs = slurp(sources + "/po/cs.po");
  EXPECT_NE(messageIn(cs, "MenuPlayers", "Players").find("msgstr \"Hráči\""), std::string::npos) << cs;
  EXPECT_NE(messageIn(cs, "XPlaceNorthGate", "The North Gate").find("msgstr \"Severní brána\""), std::string::npos);
  // The template follows the English sources.
  EXPECT_NE(messageIn(slurp(sources + "/po/brevanta.pot"), "MenuPlayers", "Players"), "");

  r = runTool("check " + sources + " --game-dir '" + game + "' --untranslated " + (dir / "left2.po"), dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir / "left2.po").find("MenuPlayers"), std::string::npos);
}

// The package's own export fed back adds nothing (every string is held with that text); a held
// string given another Czech text is refused at its line.
TEST(AddTranslationsHeld, TheOwnExportAddsNothing) {
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  const std::string before = allStrings(sources);
  pack::Fault fault;
  ASSERT_TRUE(pack::exportPo(sources, dir / "cz.po", {}, fault)) << fault.message();
  std::size_t added = 99, held = 0;
  ASSERT_TRUE(pack::addTranslations(sources, dir / "cz.po", dir / "cz.po", added, fault, &held)) << fault.message();
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(held, 990u);  // one per reference: every numbered string of the three tables
  EXPECT_EQ(allStrings(sources), before);

  // The export with one translation changed is refused at that line: --import-po changes
  // translations, --add-translations adds strings.
  std::string po = slurp(dir / "cz.po");
  const std::string from = "msgstr \"Hořký kořen\"";
  ASSERT_NE(po.find(from), std::string::npos);
  po.replace(po.find(from), from.size(), "msgstr \"Kořen\"");
  spit(dir / "cz.po", po);
  EXPECT_FALSE(pack::addTranslations(sources, dir / "cz.po", dir / "cz.po", added, fault, &held));
  EXPECT_EQ(fault.line,
            static_cast<std::size_t>(std::count(po.begin(), po.begin() + po.find("msgstr \"Kořen\""), '\n') + 1));
  EXPECT_NE(fault.what.find("(string.tbl:84) with another Czech text"), std::string::npos) << fault.what;
  EXPECT_EQ(allStrings(sources), before);

  // A text list: strings of one key and English text take one translation, so one the package
  // holds with another Czech text is refused; with the package's text it is added (the game
  // may hold the string more often than the package).
  spit(dir / "en.txt", "# string.tbl\nQ2Name\tBitterroot\n");
  spit(dir / "other.txt", "# string.tbl\nQ2Name\tKořen\n");
  spit(dir / "same.txt", "# string.tbl\nQ2Name\tHořký kořen\n");
  EXPECT_FALSE(pack::addTranslations(sources, dir / "en.txt", dir / "other.txt", added, fault, &held));
  EXPECT_EQ(fault.file, dir / "other.txt");
  EXPECT_EQ(fault.line, 2u);
  EXPECT_NE(fault.what.find("with another Czech text, \"Hořký kořen\""), std::string::npos) << fault.what;
  EXPECT_EQ(allStrings(sources), before);
  ASSERT_TRUE(pack::addTranslations(sources, dir / "en.txt", dir / "same.txt", added, fault, &held)) << fault.message();
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(held, 0u);
}

// One failing file call at each point of --add-translations and --import-po: the run either
// writes everything or leaves every source as it was, and never reports a failure as success.
TEST(AddTranslationsHeld, WritesAllFilesOrNone) {
  testsupport::TempDir dir;
  const std::string pristine = copySources(dir);
  spit(dir / "en.txt", "# string.tbl\nMenuPlayers\tPlayers\n# patchstring.tbl\nPatchNew\tNew\n");
  spit(dir / "cz.txt", "# string.tbl\nMenuPlayers\tHráči\n# patchstring.tbl\nPatchNew\tNové\n");
  std::string done;  // the sources after a run without a fault
  {
    const std::string sources = dir / "clean";
    fs::copy(pristine, sources, fs::copy_options::recursive);
    std::size_t added = 0;
    pack::Fault fault;
    ASSERT_TRUE(pack::addTranslations(sources, dir / "en.txt", dir / "cz.txt", added, fault)) << fault.message();
    ASSERT_EQ(added, 2u);
    done = allStrings(sources);
  }
  const std::string before = allStrings(pristine);
  ASSERT_NE(done, before);
  bool sawFailure = false;
  for (long failAt = 1;; ++failAt) {
    const std::string sources = dir / ("run" + std::to_string(failAt));
    fs::copy(pristine, sources, fs::copy_options::recursive);
    std::size_t added = 0;
    pack::Fault fault;
    bool ok = false, failed = false;
    {
      testsupport::FailingFiles layer;
      layer.arm(failAt);
      ok = pack::addTranslations(sources, dir / "en.txt", dir / "cz.txt", added, fault);
      failed = layer.failed();
    }
    if (!failed) {
      EXPECT_TRUE(ok) << fault.message();
      EXPECT_EQ(allStrings(sources), done);
      break;  // past the last call
    }
    sawFailure = true;
    if (ok) {
      EXPECT_EQ(allStrings(sources), done) << "call " << failAt;
    } else {
      EXPECT_EQ(added, 0u) << "call " << failAt;
      EXPECT_EQ(allStrings(sources), before) << "call " << failAt << ": " << fault.message();
    }
    for (const auto& entry : fs::recursive_directory_iterator(sources))
      EXPECT_NE(entry.path().extension(), ".part") << "call " << failAt << " left " << entry.path();
    fs::remove_all(sources);
  }
  EXPECT_TRUE(sawFailure);
}

// The fit check on the package's own translation: each string drawn with the package's font16.
TEST(PackFit, FlagsCzechMuchWiderThanItsEnglish) {
  struct Case {
    std::uint64_t czech, english;
    bool tooWide;
  };
  for (const Case& c : {Case{133, 100, false}, Case{134, 100, true}, Case{20, 8, false}, Case{21, 8, true},
                        Case{100, 100, false}, Case{0, 0, false}})
    EXPECT_EQ(pack::tooWide(c.czech, c.english), c.tooWide) << c.czech << " against " << c.english;

  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  pack::TextMeter meter;
  pack::Fault fault;
  ASSERT_TRUE(meter.load(sources, pack::PackOptions{}.fontDir, fault)) << fault.message();
  // A wider letter draws wider; a second line and a colour code take no width of their own.
  EXPECT_GT(meter.widest("WWW"), meter.widest("iii"));
  EXPECT_EQ(meter.widest("WWW\niii"), meter.widest("WWW"));
  EXPECT_EQ(meter.widest("\xFF"
                         "c1WWW"),
            meter.widest("WWW"));
  EXPECT_EQ(meter.widest(""), 0u);

  // The demo translation made a good deal longer in one string: that string is listed with its widths.
  std::string po = slurp(sources + "/po/cs.po");
  const std::string from = "msgstr \"Hořký kořen\"";
  ASSERT_NE(po.find(from), std::string::npos);
  po.replace(po.find(from), from.size(), "msgstr \"Hořký kořen z dalekých Zatopených polí\"");
  spit(sources + "/po/cs.po", po);
  std::string report;
  ASSERT_TRUE(pack::fitReport(sources, report, fault)) << fault.message();
  const std::string english = std::to_string(meter.widest("Bitterroot"));
  EXPECT_NE(report.find("string.tbl:84 Q2Name: Czech "), std::string::npos) << report;
  EXPECT_NE(report.find(" px, English " + english + " px: Hořký kořen z dalekých"), std::string::npos) << report;

  // The export with --fit notes it in the message, beside the English width every message has.
  ASSERT_TRUE(pack::exportPo(sources, dir / "fit.po", {true}, fault)) << fault.message();
  const std::string message = messageIn(slurp(dir / "fit.po"), "Q2Name", "Bitterroot");
  EXPECT_NE(message.find("#. English width " + english + " px"), std::string::npos) << message;
  EXPECT_NE(message.find("#. too wide: the Czech takes "), std::string::npos) << message;
}

struct PoRefusal {
  const char* name;
  const char* body;
  std::size_t line;
  const char* reason;
};
void PrintTo(const PoRefusal& c, std::ostream* os) { *os << c.name; }

class AddTranslationsPo : public ::testing::TestWithParam<PoRefusal> {};

// The PO form gets the checks of the text form, and names the line of the PO file.
TEST_P(AddTranslationsPo, RefusesWithTheLineAndWritesNothing) {
  const PoRefusal c = GetParam();
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  const std::string before = allStrings(sources);
  spit(dir / "left.po", std::string("msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n") + c.body);
  pack::Fault fault;
  std::size_t added = 99;
  EXPECT_FALSE(pack::addTranslations(sources, dir / "left.po", dir / "left.po", added, fault));
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(fault.file, dir / "left.po");
  EXPECT_EQ(fault.line, c.line);
  EXPECT_NE(fault.what.find(c.reason), std::string::npos) << fault.what;
  EXPECT_EQ(allStrings(sources), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AddTranslationsPo,
    ::testing::Values(
        PoRefusal{"conversions",
                  "#: string.tbl:3\nmsgctxt \"A\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n\n"
                  "#: patchstring.tbl:7\n#, c-format\nmsgctxt \"x\"\nmsgid \"%d of %s\"\nmsgstr \"%s z %d\"\n",
                  13, "printf conversions"},
        PoRefusal{"character", "#: string.tbl:3\nmsgctxt \"A\"\nmsgid \"One\"\nmsgstr \"\"\n\"Jedna\\n\"\n\"→\"\n", 9,
                  "U+2192"},
        PoRefusal{"other_table", "#: d2.tbl:3\nmsgctxt \"A\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n", 4, "names d2.tbl"},
        PoRefusal{"no_reference", "msgctxt \"A\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n", 4, "no reference"},
        PoRefusal{"syntax", "#: string.tbl:3\nmsgctxt \"A\"\nmsgid \"One\nmsgstr \"Jedna\"\n", 6, "no closing quote"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
