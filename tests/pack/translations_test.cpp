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

}  // namespace
