// Every program of the installer and the toolkit that reads its command line with the shared
// reader, held to the same conventions: --help on standard output with 0, --version with 0,
// --opt=value, -- before an argument that begins with a dash, - as standard input or output,
// and a wrong command line told in one line and one line of usage with 2.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "png_io.h"
#include "skin/dc6.h"
#include "skin/palette.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs `line` in `dir` with the shell (programs and files quoted by the caller).
Outcome run(const testsupport::TempDir& dir, const std::string& line) {
  const std::string command = "cd '" + dir.str() + "' && (" + line + ") >out.txt 2>err.txt </dev/null";
  const int rc = std::system(command.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir.path() / "out.txt"), slurp(dir.path() / "err.txt")};
}

std::string q(const std::string& s) { return "'" + s + "'"; }

int lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// One program: its name, how to start it, and the same-meaning command lines each convention
// is checked with (empty: the program has no such thing).
struct Program {
  const char* name;
  std::string path;
  std::string missingValue;    // an option given without its value
  std::string spaced, joined;  // one request, "--opt value" and "--opt=value": same result
  std::string afterDashes;     // a plain argument that begins with a dash, after --
  std::string throughStdio;    // a file read from standard input or written to standard output
};

class Conventions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    // A demo game, a sprite and a palette file to work on.
    ASSERT_EQ(std::system((q(DEMOGAME) + " " + q(dir_->str()) + " >/dev/null 2>&1").c_str()), 0);
    dir_->write("p.dat", std::string(768, '\x10'));
    // A picture in the built-in palette's colours (index 0 transparent), which goes to a sprite
    // and back unchanged.
    skin::LogPalette builtin;
    skin::DC6 holder(nullptr, 0);
    holder.loadPalette(builtin, skin::kBuiltinPalette.data(), skin::kPaletteFileBytes, skin::kOrderBgr);
    dc6write::Picture picture{5, 3, {0, 12, 31, 32, 255, 1, 12, 0, 40, 80, 120, 160, 200, 240, 0}};
    std::string error;
    ASSERT_TRUE(dc6write::writePng(dir_->path() / "s.png", dc6write::toRgba(picture, builtin), error)) << error;
    ASSERT_EQ(
        std::system(("cd " + q(dir_->str()) + " && " + q(DC6_TOOL) + " frompng --builtin -- s.png -weird.dc6").c_str()),
        0);
    // Two string tables, the English and the Czech, from their text form.
    dir_->write("en.txt", "a\tA\nb\tB\n---\n");  // as dump writes it
    dir_->write("cz.txt", "a\t\xC3\x81\nb\tB\xC3\xA9\n");
    ASSERT_EQ(std::system(("cd " + q(dir_->str()) + " && " + q(TBL_TOOL) + " build en.txt en.tbl && " + q(TBL_TOOL) +
                           " build cz.txt cz.tbl && cp en.tbl ./-odd.tbl")
                              .c_str()),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testsupport::TempDir* dir_;

  std::vector<Program> programs() const {
    const std::string game = (dir_->path() / "Diablo II").string();
    const std::string b = q(INSTALLER), d = q(DC6_TOOL), g = q(DEMOGAME), t = q(TBL_TOOL), k = q(PACK_TOOL),
                      m = q(MPQ_TOOL);
    const std::string assets = q(std::string(SOURCE_DIR) + "/assets");
    // A PO file written now carries the minute it was written: left out where two are compared.
    const std::string undated = " | grep -v '^\"PO-Revision-Date'";
    return {
        {"brevanta", INSTALLER, b + " info --game-dir", b + " --game-dir " + q(game) + " info",
         b + " --game-dir=" + q(game) + " info", b + " --game-dir " + q(game) + " -- info",
         // the list on standard output (none of it left English here), no file named "-"
         b + " --game-dir " + q(game) +
             " coverage --untranslated - 2>&1 | grep -q '^-: 0 strings left English' && test ! -e -"},
        {"brevanta-dc6", DC6_TOOL, d + " topng s.dc6 o.png --palette",
         d + " topng --palette p.dat -- -weird.dc6 spaced.png",
         d + " topng --palette=p.dat -- -weird.dc6 joined.png && cmp joined.png spaced.png", d + " info -- -weird.dc6",
         d + " frompng --builtin - - <s.png | " + d + " topng --builtin - - | cmp - s.png"},
        {"brevanta-demogame", DEMOGAME, g + " out --strings", g + " spaced --game-version 1.09",
         g + " joined --game-version=1.09 && cmp 'joined/Diablo II/Game.exe' 'spaced/Diablo II/Game.exe'",
         g + " -- -out && test -f '-out/Diablo II/D2data.mpq'", ""},
        // an archive's table sized the same either way; a file added from a pipe and extracted
        // to one, under a name given with '/' and found with '\\'
        {"brevanta-mpq", MPQ_TOOL, m + " list x.mpq --names",
         m + " create spaced.mpq --files 3000 && " + m + " info spaced.mpq",
         m + " create joined.mpq --files=3000 && " + m + " info joined.mpq && cmp joined.mpq spaced.mpq",
         m + " create -- -dash.mpq && " + m + " info -- -dash.mpq",
         "printf 'some text' >t.txt && cat t.txt | " + m + " add -- -dash.mpq data/t.txt - && " + m +
             " extract -- -dash.mpq 'DATA\\T.TXT' - | cmp - t.txt && test ! -e -"},
        {"brevanta-tbl", TBL_TOOL, t + " topo en.tbl out.po --czech", t + " topo --czech cz.tbl en.tbl -" + undated,
         t + " topo --czech=cz.tbl en.tbl -" + undated, t + " dump -- -odd.tbl",
         t + " build - - <en.txt | " + t + " dump - | cmp - en.txt"},
        {"brevanta-pack", PACK_TOOL, k + " --subtitles " + assets + "/subtitles sub.mpq --video-size",
         k + " --subtitles " + assets + "/subtitles spaced.mpq --video-size 4096 >/dev/null && cksum <spaced.mpq",
         k + " --subtitles " + assets + "/subtitles joined.mpq --video-size=4096 >/dev/null && cksum <joined.mpq",
         "cp spaced.mpq ./-odd.mpq && " + k + " --digest -- -odd.mpq && test -s ./-odd.mpq.sha256",
         k + " --export-pot " + assets + "/package - | grep -q '^msgctxt' && test ! -e -"},
    };
  }
};

testsupport::TempDir* Conventions::dir_ = nullptr;

TEST_F(Conventions, EveryProgramAnswersTheSameWay) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const std::string program = q(p.path);
    const testsupport::TempDir& dir = *dir_;

    Outcome help = run(dir, program + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(run(dir, program + " -h").out, help.out);

    Outcome version = run(dir, program + " --version");
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_NE(version.out.find(BREVANTA_VERSION_PREFIX), std::string::npos) << version.out;
    EXPECT_EQ(lines(version.out), 1);

    struct Wrong {
      std::string line;
      std::string first;  // how the complaint begins
    } wrongs[] = {{program + " --no-such-option", std::string(p.name) + ": unknown option --no-such-option"},
                  {p.missingValue, std::string(p.name) + ": "}};
    for (const Wrong& w : wrongs) {
      SCOPED_TRACE(w.line);
      Outcome r = run(dir, w.line);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(w.first, 0), 0u) << r.err;
      EXPECT_EQ(lines(r.err), 2) << r.err;  // what is wrong, one line of usage
      EXPECT_NE(r.err.find("\nusage: "), std::string::npos) << r.err;
    }

    Outcome spaced = run(dir, p.spaced);
    EXPECT_EQ(spaced.exitCode, 0) << spaced.err;
    Outcome joined = run(dir, p.joined);
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_EQ(joined.out, spaced.out);
    Outcome dashes = run(dir, p.afterDashes);
    EXPECT_EQ(dashes.exitCode, 0) << dashes.err;
    if (!p.throughStdio.empty()) {
      Outcome stdio = run(dir, p.throughStdio);
      EXPECT_EQ(stdio.exitCode, 0) << stdio.err;
    }
  }
}

}  // namespace
