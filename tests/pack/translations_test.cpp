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
#include "support/temp_dir.h"
#include "translations.h"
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

  ToolRun r = runTool("check " + std::string(PACK_ASSETS) + "/package --game-dir '" + game + "' --parts 2-9 --untranslated " +
                      list,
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
  EXPECT_EQ(r.code, 1);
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
  const std::string before = slurp(sources + "/strings/stren.txt") + slurp(sources + "/strings/patchcz.txt");
  spit(dir / "en.txt", c.english);
  spit(dir / "cz.txt", c.czech);
  pack::Fault fault;
  std::size_t added = 99;
  EXPECT_FALSE(pack::addTranslations(sources, dir / "en.txt", dir / "cz.txt", added, fault));
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(fault.file, dir / (std::string(c.fileAtFault) + ".txt"));
  EXPECT_EQ(fault.line, c.line);
  EXPECT_NE(fault.what.find(c.reason), std::string::npos) << fault.what;
  EXPECT_EQ(slurp(sources + "/strings/stren.txt") + slurp(sources + "/strings/patchcz.txt"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AddTranslations,
    ::testing::Values(
        Refusal{"other_key", "# string.tbl\nA\tOne\nB\tTwo\n", "# string.tbl\nA\tJedna\nC\tDva\n", "cz", 3, "key differs"},
        Refusal{"other_table", "# string.tbl\nA\tOne\n", "# patchstring.tbl\nA\tJedna\n", "cz", 2, "table or key"},
        Refusal{"conversions", "# patchstring.tbl\nx\t%d of %s\n", "# patchstring.tbl\nx\t%s z %d\n", "cz", 2,
                "printf conversions"},
        Refusal{"fewer_strings", "# string.tbl\nA\tOne\nB\tTwo\n", "# string.tbl\nA\tJedna\n", "cz", 0, "has 1 strings"},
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

std::string allStrings(const std::string& sources) {
  std::string all;
  for (const char* name : {"stren", "strcz", "expen", "expcz", "patchen", "patchcz"})
    all += slurp(sources + "/strings/" + name + ".txt") + "\x01";
  return all;
}

TEST(PackPo, ExportThenImportGivesTheSourcesByteForByte) {
  testsupport::TempDir dir;
  const std::string sources = copySources(dir);
  const std::string before = allStrings(sources);
  pack::Fault fault;
  ASSERT_TRUE(pack::exportPo(sources, dir / "cz.po", fault)) << fault.message();
  std::size_t changed = 99;
  ASSERT_TRUE(pack::importPo(sources, dir / "cz.po", changed, fault)) << fault.message();
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(allStrings(sources), before);

  // One translation changed in the file changes that one line of the Czech source.
  std::string po = slurp(dir / "cz.po");
  const std::string from = "msgstr \"Buď zdráv, poutníku. Jsem Ilsabet.\"";
  ASSERT_NE(po.find(from), std::string::npos);
  po.replace(po.find(from), from.size(), "msgstr \"Vítej, \\\"poutníku\\\".\\tJsem Ilsabet.\"");
  spit(dir / "cz.po", po);
  ASSERT_TRUE(pack::importPo(sources, dir / "cz.po", changed, fault)) << fault.message();
  EXPECT_EQ(changed, 1u);
  std::string expected = slurp(std::string(PACK_ASSETS) + "/package/strings/strcz.txt");
  const std::string line = "IlsabetGreeting\tBuď zdráv, poutníku. Jsem Ilsabet.\n";
  expected.replace(expected.find(line), line.size(), "IlsabetGreeting\tVítej, \"poutníku\".\\tJsem Ilsabet.\n");
  EXPECT_EQ(slurp(sources + "/strings/strcz.txt"), expected);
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
  EXPECT_NE(r.out.find(": 2 strings added"), std::string::npos) << r.out;
  EXPECT_NE(slurp(sources + "/strings/stren.txt").find("MenuPlayers\tPlayers\n---\n"), std::string::npos);
  EXPECT_NE(slurp(sources + "/strings/strcz.txt").find("MenuPlayers\tHráči\n---\n"), std::string::npos);
  EXPECT_NE(slurp(sources + "/strings/expcz.txt").find("XPlaceNorthGate\tSeverní brána\n---\n"), std::string::npos);

  r = runTool("check " + sources + " --game-dir '" + game + "' --untranslated " + (dir / "left2.po"), dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir / "left2.po").find("MenuPlayers"), std::string::npos);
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
