// The translator's loop with the real package sources: the strings a demo game keeps English are
// written out, translated, fed back into the sources and the package rebuilt; the next coverage
// finds every one of them translated and the installation writes their Czech texts. Also the
// installer's own terminal commands: `coverage` and the report line of `info`.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixture.h"
#include "install/coverage.h"
#include "install/procedure.h"
#include "package.h"
#include "seal_mark.h"
#include "pe_writer.h"
#include "platform/text.h"
#include "translations.h"
#include "translations_po.h"

namespace installtest {
namespace {

// Program bytes of a stand-in installer: a blank record for the package's digest among them.
inline std::vector<std::uint8_t> programCode() {
  std::vector<std::uint8_t> code(4096, 0x90);
  const std::string record = mpqbuild::blankSealRecord();
  std::copy(record.begin(), record.end(), code.begin() + 64);
  return code;
}

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  auto b = testsupport::readBytes(path);
  return std::string(b.begin(), b.end());
}

// The installer with a package built from `sources`.
void buildInstaller(const std::string& sources, const testsupport::TempDir& dir) {
  pack::Fault fault;
  ASSERT_TRUE(pack::buildPackage(sources, dir / "package.mpq", {}, fault)) << fault.message();
  pe::VersionFields version;
  version.strings = {{"FileVersion", "2, 1, 0, 5"}};
  dir.write("program.exe", pe::buildImage(pe::ImageLayout{false, programCode(), &version}));
  std::uint64_t offset = 0;
  ASSERT_TRUE(pack::appendPackage(dir / "program.exe", dir / "package.mpq", dir / "brevanta.exe", offset, fault))
      << fault.message();
}

install::CoverageReport measure(const testsupport::TempDir& dir, const std::string& game) {
  state::StartOptions o;
  o.gameDir = game;
  o.executablePath = dir / "brevanta.exe";
  state::SETUP setup(o);
  EXPECT_EQ(setup.status, 0);
  install::InstallChoices choices(setup);
  install::CoverageReport report;
  EXPECT_EQ(install::measureCoverage(choices, report), 0) << setup.message.c_str();
  return report;
}

TEST(TranslatorLoop, StringsLeftEnglishTranslatedAndFedBackAreTranslatedNextTime) {
  testsupport::TempDir dir;
  const std::string sources = dir / "package";
  fs::copy(std::string(PACK_ASSETS) + "/package", sources, fs::copy_options::recursive);
  demogame::GameOptions options;
  options.version = "1.13";
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), options, error, notes)) << error;
  const std::string game = dir / "Diablo II";

  buildInstaller(sources, dir);
  const auto first = measure(dir, game);
  EXPECT_EQ(first.total.english, 11u + 5u + 23u);  // what 1.13 added or reworded beyond the package's 1.11
  const std::string english = install::formatUntranslated(first);
  dir.write("en.txt", english);

  // The translator's work: every text gets a Czech marker, except those the package already
  // translates (a string the game holds more often than the package), which keep the one
  // translation their key and English text have.
  pack::TreeStrings tree;
  pack::Fault treeFault;
  ASSERT_TRUE(pack::loadTreeStrings(sources, tree, treeFault)) << treeFault.message();
  std::map<std::string, std::string> translated;  // "KEY\tENGLISH" as the list writes it -> the package's Czech
  for (std::size_t t = 0; t < tree.en.size(); ++t)
    for (std::size_t e = 0; e < tree.en[t].indexed.size(); ++e)
      if (tree.en[t].indexed[e].key && tree.en[t].indexed[e].value)
        translated.emplace(install::escapeTableText(tree.en[t].indexed[e].key->c_str()) + "\t" +
                               install::escapeTableText(tree.en[t].indexed[e].value->c_str()),
                           install::escapeTableText(tree.cz[t].indexed[e].value->c_str()));
  std::string czech;
  std::size_t kept = 0;
  std::istringstream lines(english);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    auto it = translated.find(line);
    if (line[0] == '#')
      czech += line + "\n";
    else if (it != translated.end())
      czech += line.substr(0, tab + 1) + platform::toUtf8(it->second) + "\n", ++kept;
    else
      czech += line.substr(0, tab + 1) + "[cz] " + line.substr(tab + 1) + "\n";
  }
  EXPECT_GT(kept, 0u);
  dir.write("cz.txt", czech);
  const std::string enBefore = slurp(sources + "/strings/stren.txt");
  pack::Fault fault;
  std::size_t added = 0;
  ASSERT_TRUE(pack::addTranslations(sources, dir / "en.txt", dir / "cz.txt", added, fault)) << fault.message();
  EXPECT_EQ(added, first.total.english);
  // The sources only grew: the new strings sit after the last indexed entry.
  const std::string enAfter = slurp(sources + "/strings/stren.txt");
  const auto cut = enBefore.find("\n---\n") + 1;
  EXPECT_EQ(enAfter.substr(0, cut), enBefore.substr(0, cut));
  EXPECT_EQ(enAfter.substr(enAfter.size() - (enBefore.size() - cut)), enBefore.substr(cut));

  buildInstaller(sources, dir);
  const auto second = measure(dir, game);
  EXPECT_EQ(second.total.english, 0u);
  EXPECT_EQ(second.total.translated(), second.total.strings);
  EXPECT_EQ(second.total.exact + second.total.x, first.total.exact + first.total.x + first.total.english);
  EXPECT_EQ(install::formatUntranslated(second), "");

  // And the installation writes them.
  state::StartOptions o;
  o.gameDir = game;
  o.executablePath = dir / "brevanta.exe";
  state::SETUP setup(o);
  setup.releaseTag = "FINAL";
  RecordingView view;
  install::InstallChoices choices(setup, &view);
  install::ButtonClick(choices);
  ASSERT_TRUE(view.messages.empty()) << view.messages[0];
  auto merged = readFromArchive(game + "/v2azadi.vur", "data\\local\\lng\\usa\\string.tbl");
  ASSERT_TRUE(merged);
  install::TBL table(merged->data(), merged->size());
  int found = 0;
  for (std::int32_t k = 0; k < table.elementCount; ++k) {
    if (table.keys[k] && std::string(table.keys[k]) == "MenuPlayers") {
      EXPECT_STREQ(table.values[k], "[cz] Players");
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
}

struct Output {
  int code = -1;
  std::string out, err;
};

Output runInstaller(const std::string& args, const testsupport::TempDir& dir) {
  const std::string out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int rc = std::system((std::string(BREVANTA_INSTALLER) + " " + args + " >" + out + " 2>" + err).c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

TEST(CoverageCommand, ReportsAndListsWithTheInstallersOwnPackage) {
  testsupport::TempDir dir;
  demogame::GameOptions options;
  options.version = "1.10";
  options.patch = false;
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), options, error, notes)) << error;
  const std::string game = "'" + (dir / "Diablo II") + "'";

  Output r = runInstaller("--game-dir " + game + " coverage --parts 1-3,5-9 --untranslated " + (dir / "list.txt"), dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("4 item names (not chosen)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ntotal "), std::string::npos);
  EXPECT_EQ(slurp(dir / "list.txt").rfind("# string.tbl\n", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "Diablo II/v2azadi.vur"));

  r = runInstaller("--game-dir " + game + " coverage --parts 11", dir);
  EXPECT_EQ(r.code, 2);
  r = runInstaller("--game-dir " + game + " info --untranslated x", dir);
  EXPECT_EQ(r.code, 2);

  // A good fit: the report is the fifteen lines, then the state lines as before.
  r = runInstaller("--game-dir " + game + " info", dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Autoři: tým Brevanta 2026\n\nDatadisk:"), std::string::npos) << r.out;
}

TEST(CoverageCommand, InfoAddsOneLineForAPoorFit) {
  testsupport::TempDir dir;
  demogame::GameOptions options;
  options.fullSize = true;  // the package knows 990 of its 12,000 strings
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), options, error, notes)) << error;
  Output r = runInstaller("--game-dir '" + (dir / "Diablo II") + "' info", dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Autoři: tým Brevanta 2026\nShoda s verzí hry: přeloženo jen 8,2 % textů, zbytek zůstane "
                       "anglicky\n\nDatadisk:"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace installtest
