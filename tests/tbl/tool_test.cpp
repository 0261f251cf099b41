// brevanta-tbl from the outside: the command line, its files and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install/tbl.h"
#include "tbl/tbl_text.h"

namespace {

// Runs the table tool as a separate process through the shell and judges it by its exit status,
// its two output streams and the files it leaves. A test writes its input with spit or the tbltext
// library, calls run, then reads the result back with slurp. Text goes to a binary table and back
// in both directions, by dump and build and by topo and frompo, and the bytes must match at the
// end. The commands of a test share files through tmp, so each step needs the one before it to
// have succeeded.
struct ToolRun {
  int exitCode;
  std::string out, err;
};

// Binary mode keeps CR and other bytes as they are. A file that can't be opened gives an empty
// string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream closes on return, so a tool started afterwards sees all
// the bytes.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// Files of the running test only: ctest runs the tests of this program side by side.
std::string tmp(const std::string& name) {
  // Works only while a test is running, since the name comes from the current test. The same name
  // gives the same path throughout that test, which is how one command's output becomes the next
  // one's input.
  return testing::TempDir() + "tbltool_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

// The shell splits args at spaces. Each call overwrites the captured output of the previous one in
// the same test, so the text is copied into the result. A tool that didn't exit normally gives -1,
// which no test expects.
ToolRun run(const std::string& args) {
  const std::string out = tmp("stdout"), err = tmp("stderr");
  const std::string cmd = std::string(BREVANTA_TBL_TOOL) + " " + args + " >" + out + " 2>" + err;
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

TEST(TblTool, DumpThenBuildReproducesTheTable) {
  tbltext::Table t;
  auto add = [](std::vector<tbltext::Entry>& part, std::optional<std::string> k, std::optional<std::string> v) {
    part.push_back({std::move(k), std::move(v)});
  };
  // The key "x" comes twice on purpose: both entries must survive, in order.
  add(t.indexed, "x", "Stay a while\nand listen");
  add(t.indexed, "x", "Tab\there, back\\slash, CR\r");
  // Windows-1250 bytes. The literal is split because a hex escape takes every hex digit after it:
  // unsplit, \xC8 would swallow the "e" and \xFF the "c1".
  add(t.indexed, "Kl\xED\xE8",
      "\xC8"
      "esk\xFD text \xFF"
      "c1");  // Klíč / Český text ˙c1
  add(t.indexed, "empty", "");
  // A missing value is not an empty one: the dump writes it as \N.
  add(t.indexed, "noValue", std::nullopt);
  add(t.others, std::nullopt, "keyless");
  add(t.others, "valueless", std::nullopt);
  auto table = tbltext::makeTable(t);
  std::vector<std::uint8_t> image;
  ASSERT_EQ(tbltext::writeImage(*table, image), 0);
  tbltext::writeFile(tmp("a.tbl"), image);

  ToolRun dumped = run("dump " + tmp("a.tbl"));
  ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
  // The doubled backslash stands for a backslash and an "n" in the dump, so a value with a line
  // break still takes one line.
  EXPECT_NE(dumped.out.find("x\tStay a while\\nand listen\n"), std::string::npos);
  EXPECT_NE(dumped.out.find("x\tTab\\there, back\\\\slash, CR\\r\n"), std::string::npos);
  EXPECT_NE(dumped.out.find("Klíč\tČeský text ˙c1\n"), std::string::npos);
  EXPECT_NE(dumped.out.find("\n---\n"), std::string::npos);
  EXPECT_NE(dumped.out.find("\\N\tkeyless\n"), std::string::npos);
  EXPECT_NE(dumped.out.find("valueless\t\\N\n"), std::string::npos);
  spit(tmp("a.txt"), dumped.out);

  ToolRun built = run("build " + tmp("a.txt") + " " + tmp("b.tbl"));
  ASSERT_EQ(built.exitCode, 0) << built.err;
  auto bytes = tbltext::readFile(tmp("b.tbl"));
  ASSERT_TRUE(bytes);
  install::TBL back(bytes->data(), bytes->size());
  ASSERT_EQ(back.status, 0);
  // Both counts must agree before the loop, which uses indices of the rebuilt table on the first
  // one's arrays.
  ASSERT_EQ(back.elementCount, table->elementCount);
  ASSERT_EQ(back.entryCount, table->entryCount);
  for (std::uint32_t i = 0; i < back.entryCount; ++i) {
    // Null is compared as "<null>", so a null that came back as an empty string fails.
    EXPECT_STREQ(back.keys[i] ? back.keys[i] : "<null>", table->keys[i] ? table->keys[i] : "<null>") << i;
    EXPECT_STREQ(back.values[i] ? back.values[i] : "<null>", table->values[i] ? table->values[i] : "<null>") << i;
  }
  // The file built from the dump is the file dumped.
  EXPECT_EQ(*bytes, image);
}

TEST(TblTool, BuildRefusesMalformedLinesNamingTheLine) {
  struct Case {
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"a\tA\nno tab here\n", 2},   {"a\tA\nb\tB\tC\n", 2},
      {"a\tbad \\q escape\n", 1},   {"a\tA\n---\nb\tB\n---\n", 4},
      {"a\tA\nb\tends in \\\n", 2}, {"a\tA\nb\tB\nc\tJapanese \xE6\x97\xA5\n", 3},  // U+65E5, not in Windows-1250
      {"a\tA\n\\Nx\tB\n", 2},       {"a\tA\n\n", 2},
      {"a\tbroken \xC3\n", 1},
  };
  for (const Case& c : cases) {
    spit(tmp("bad.txt"), c.text);
    ToolRun r = run("build " + tmp("bad.txt") + " " + tmp("bad.tbl"));
    EXPECT_EQ(r.exitCode, 1) << c.text;
    EXPECT_NE(r.err.find("line " + std::to_string(c.line) + ":"), std::string::npos) << c.text << " -> " << r.err;
  }
}

TEST(TblTool, FindListsEntriesWithTheKey) {
  // Numbering runs on across the separator: "Four", the first entry after it, is 3.
  spit(tmp("f.txt"), "x\tOne\nkey\tTwo\nx\tThree\n---\nx\tFour\n");
  ASSERT_EQ(run("build " + tmp("f.txt") + " " + tmp("f.tbl")).exitCode, 0);
  ToolRun r = run("find " + tmp("f.tbl") + " x");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0\tx\tOne\n2\tx\tThree\n3\t(not indexed)\tx\tFour\n");
  EXPECT_EQ(run("find " + tmp("f.tbl") + " nothing").out, "");
}

// Each error names the operation and status, then the file and the reason on a line of its own.
TEST(TblTool, ErrorsNameTheOperationTheFileAndTheReason) {
  spit(tmp("junk.tbl"), "not a table");
  spit(tmp("ok.txt"), "k\tv\n");
  std::filesystem::create_directories(tmp("folder"));
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"dump " + tmp("junk.tbl"), "error: load status -2\n" + tmp("junk.tbl") + ": not a string table"},
      {"dump " + tmp("does-not-exist.tbl"),
       "error: read status -1\n" + tmp("does-not-exist.tbl") + ": " + std::strerror(ENOENT) + "\n"},
      {"build " + tmp("ok.txt") + " " + tmp("folder"),
       "error: write status -1\n" + tmp("folder") + ": " + std::strerror(EISDIR) + "\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    // rfind from position 0 tests for a prefix; more text may follow.
    EXPECT_EQ(r.err.rfind(c.expected, 0), 0u) << c.args << " -> " << r.err;
  }
  // Status 2 is for a command line that can't be carried out, 1 for an operation that failed.
  EXPECT_EQ(run("frobnicate").exitCode, 2);
  EXPECT_EQ(run("dump").exitCode, 2);
}

}  // namespace

namespace {

// The package's own table pair: the English built by `brevanta-tbl build`, the Czech by
// `frompo` from the package's translation (which holds the other two tables too).
void buildPair(const std::string& en, const std::string& cz) {
  // BREVANTA_SOURCE_DIR must be set, as its value goes straight into a string. A failed ASSERT
  // here leaves only this helper, not the test that called it.
  const std::string package = std::string(std::getenv("BREVANTA_SOURCE_DIR")) + "/assets/package/";
  ASSERT_EQ(run("build " + package + "strings/stren.txt " + en).exitCode, 0);
  const ToolRun r = run("frompo " + package + "po/cs.po " + en + " " + cz);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(TblTool, PoFileRoundTripGivesTheCzechTableByteForByte) {
  const std::string en = tmp("en.tbl"), cz = tmp("cz.tbl"), po = tmp("cz.po"), back = tmp("back.tbl");
  buildPair(en, cz);
  ToolRun r = run("topo " + en + " " + cz + " " + po);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = slurp(po);
  EXPECT_NE(text.find("\"Language: cs\\n\""), std::string::npos);
  // The reference in the PO file holds the table's bare file name, without its folder.
  const std::string name = std::filesystem::path(en).filename().string();
  EXPECT_NE(text.find("#: " + name + ":0\nmsgctxt \"IlsabetGreeting\"\nmsgid "), std::string::npos)
      << text.substr(0, 900);
  r = run("frompo " + po + " " + en + " " + back);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(back), slurp(cz));

  // A template (no Czech table) leaves every msgstr empty: the table it gives back is English.
  r = run("topo " + en + " " + po);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(po).find("msgstr \"Buď"), std::string::npos);
  r = run("frompo " + po + " " + en + " " + back);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(back), slurp(en));
}

TEST(TblTool, FromPoRefusesACharacterTheTableCannotHoldAndWritesNothing) {
  const std::string en = tmp("en.tbl"), cz = tmp("cz.tbl"), po = tmp("cz.po"), back = tmp("back.tbl");
  buildPair(en, cz);
  ASSERT_EQ(run("topo " + en + " " + cz + " " + po).exitCode, 0);
  std::string text = slurp(po);
  const std::string greeting = "msgstr \"Buď zdráv, poutníku. Jsem Ilsabet.\"";
  const std::size_t at = text.find(greeting);
  ASSERT_NE(at, std::string::npos);
  // The arrow has no place in Windows-1250. The new text has no line break, so later lines keep
  // their numbers.
  text.replace(at, greeting.size(), "msgstr \"Buď zdráv → poutníku\"");
  spit(po, text);
  const auto line =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
  // A file left by an earlier run would make the last check fail.
  std::remove(back.c_str());
  const ToolRun r = run("frompo " + po + " " + en + " " + back);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("line " + std::to_string(line) + ": the character U+2192"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(back));
}

}  // namespace
