// Demo game folders as the installer meets them: the archives it probes, the tables it reads from
// the archive it would choose, the version of "Game.exe" and the words of "d2lang.dll".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "demogame.h"
#include "install/tbl.h"
#include "mpq/tmpq.h"
#include "platform/pe_version.h"

namespace {

namespace fs = std::filesystem;
using demogame::TableId;

// One demo folder to build and what to expect of it. `name` is the folder suffix and, in
// kVariants, the test's name too, so it must be unique and hold only letters, digits and
// underscores.
struct Variant {
  const char* name;
  std::string version;
  bool expansion, patch;
  // Empty means the tool gets no --forced-language and the patch archive must lack the language
  // file; a value must come back as that file's first byte.
  std::optional<int> forced;
  bool fullSize;
  int major, minor;  // what the version reader must find in "Game.exe"
};

// Turns the variant into a command line for the demo game tool, runs it and returns the game
// folder. A failed run is recorded with EXPECT_EQ, since ASSERT_* cannot be used in a function
// that returns a value; the path is returned all the same.
std::string build(const Variant& v) {
  const std::string out = testing::TempDir() + "demogame_" + v.name;
  // Files left by an earlier run would break the checks that certain archives are absent.
  fs::remove_all(out);
  std::string cmd = std::string(BREVANTA_DEMOGAME_TOOL) + " " + out + " --version " + v.version;
  if (!v.expansion) cmd += " --no-expansion";
  if (!v.patch) cmd += " --no-patch";
  if (v.forced) cmd += " --forced-language " + std::to_string(*v.forced);
  if (v.fullSize) cmd += " --full-size";
  cmd += " 2>" + out + ".err";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out + "/Diablo II";
}

// One file of an archive, read the way the installer reads it.
struct Extracted {
  // False with status 0 means the archive opened but lacks the file; false with another status
  // means the archive did not open; true with another status means the read failed, and `bytes`
  // stays empty.
  bool found = false;
  std::int32_t status = 0;
  std::vector<std::uint8_t> bytes;
};

Extracted extract(const std::string& archive, const std::string& name) {
  Extracted e;
  auto mpq = std::make_unique<mpq::TMPQ>(archive.c_str(), nullptr, 0);
  if (mpq->status != 0) {
    e.status = mpq->status;
    return e;
  }
  e.found = mpq->FindFile(name.c_str()) != 0;
  if (e.found) {
    mpq->ReadFile(name.c_str(), nullptr);
    e.status = mpq->status;
    if (mpq->status == 0) e.bytes.assign(mpq->fileData, mpq->fileData + mpq->fileLength);
  }
  return e;
}

// Part of the installer's start: which of its three tables "Patch_D2.mpq" holds.
bool patchHolds(const std::string& dir, TableId id) {
  if (!fs::exists(dir + "/Patch_D2.mpq")) return false;
  return extract(dir + "/Patch_D2.mpq", std::string(demogame::kTableFolder) + demogame::tableName(id) + ".tbl").found;
}

// "%d%[,.]%d%[,.]%d%[,.]%d" on the FileVersion of the first translation.
bool readGameVersion(const std::string& path, int& major, int& minor) {
  auto block = platform::readVersionResource(path);
  if (!block) return false;
  std::uint16_t lang = 0, cp = 0;
  if (!platform::queryTranslation(*block, lang, cp)) return false;
  char sub[64];
  // The key holds the translation as eight hex digits: language 0x0409 with code page 0x04B0 gives
  // "040904b0".
  std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", lang, cp);
  auto text = platform::queryVersionString(*block, sub);
  if (!text) return false;
  int n[4];
  char s1[8], s2[8], s3[8];
  if (std::sscanf(text->c_str(), "%d%7[,.]%d%7[,.]%d%7[,.]%d", &n[0], s1, &n[1], s2, &n[2], s3, &n[3]) != 7)
    return false;
  major = n[0];
  minor = n[2];
  return true;
}

class DemoGame : public testing::TestWithParam<Variant> {};

TEST_P(DemoGame, OpensInTheGamesOwnLayout) {
  const Variant& v = GetParam();
  const std::string dir = build(v);
  // Version 1.00 must come without the expansion archives even when the variant asks for them, as
  // "v100" does.
  const bool expansion = v.expansion && v.version != "1.00";

  EXPECT_TRUE(fs::exists(dir + "/D2data.mpq"));
  EXPECT_TRUE(fs::exists(dir + "/D2char.mpq"));
  EXPECT_TRUE(fs::exists(dir + "/Diablo II.exe"));
  EXPECT_EQ(fs::exists(dir + "/D2exp.mpq"), expansion);
  EXPECT_EQ(fs::exists(dir + "/D2xmusic.mpq"), expansion);
  EXPECT_EQ(fs::exists(dir + "/D2music.mpq"), !expansion);
  EXPECT_EQ(fs::exists(dir + "/Patch_D2.mpq"), v.patch);

  // The tables, each from the archive the installer picks.
  struct Read {
    TableId id;
    bool wanted;
    const char* fallback;
  };
  // The patch table is read when Patch_D2.mpq holds it or the expansion is there to supply it;
  // "v109bare" has neither, so only its string table is read.
  const bool patchHasPatchTable = patchHolds(dir, TableId::patch);
  const Read reads[] = {{TableId::string, true, "D2data.mpq"},
                        {TableId::expansion, expansion, "D2exp.mpq"},
                        {TableId::patch, patchHasPatchTable || expansion, "D2exp.mpq"}};
  int tablesRead = 0;
  for (const Read& r : reads) {
    if (!r.wanted) continue;
    const std::string archive = patchHolds(dir, r.id) ? "Patch_D2.mpq" : r.fallback;
    const std::string name = std::string(demogame::kTableFolder) + demogame::tableName(r.id) + ".tbl";
    Extracted e = extract(dir + "/" + archive, name);
    ASSERT_TRUE(e.found) << name << " in " << archive;
    ASSERT_EQ(e.status, 0) << name << " in " << archive;
    install::TBL table(e.bytes.data(), e.bytes.size());
    ASSERT_EQ(table.status, 0) << name;

    // It is the table of the game's own version.
    tbltext::Table expected;
    std::string error;
    // The expected table is generated afresh from the same id, version and size, then compared
    // entry by entry, so order counts as well as content.
    ASSERT_TRUE(demogame::demoTable(demogame::defaultStringsDir(), {r.id, v.version, v.fullSize}, expected, error))
        << error;
    // Must stop here on a mismatch, or the loop could index past the end of the table read.
    ASSERT_EQ(table.elementCount, static_cast<std::int32_t>(expected.indexed.size())) << name;
    for (std::size_t i = 0; i < expected.indexed.size(); ++i) {
      ASSERT_STREQ(table.keys[i], expected.indexed[i].key->c_str()) << name << " entry " << i;
      ASSERT_STREQ(table.values[i], expected.indexed[i].value->c_str()) << name << " entry " << i;
    }
    EXPECT_GT(table.entryCount, static_cast<std::uint32_t>(table.elementCount));  // spare hash nodes
    ++tablesRead;
  }
  EXPECT_GE(tablesRead, 1);

  int major = -1, minor = -1;
  ASSERT_TRUE(readGameVersion(dir + "/Game.exe", major, minor));
  EXPECT_EQ(major, v.major);
  EXPECT_EQ(minor, v.minor);

  if (v.patch) {
    Extracted screen = extract(dir + "/Patch_D2.mpq", demogame::kLoadingScreen);
    ASSERT_TRUE(screen.found);
    ASSERT_EQ(screen.status, 0);
    ASSERT_GE(screen.bytes.size(), 24u);
    EXPECT_EQ(screen.bytes[0], 6);  // DC6 version word
    // The loading screen was just read from this archive, so a false `found` here means the file
    // is absent, not that the archive failed to open.
    Extracted use = extract(dir + "/Patch_D2.mpq", demogame::kLanguageFile);
    EXPECT_EQ(use.found, v.forced.has_value());
    if (v.forced) {
      ASSERT_EQ(use.status, 0);
      ASSERT_FALSE(use.bytes.empty());
      EXPECT_EQ(use.bytes[0], *v.forced);
    }
  }
}

// The minor version is compared as a number: "1.09" expects 9, "1.10" expects 10.
const Variant kVariants[] = {
    {"default", "1.11", true, true, std::nullopt, false, 1, 11},
    {"v100", "1.00", true, true, std::nullopt, false, 1, 0},
    {"v109", "1.09", true, true, std::nullopt, false, 1, 9},
    {"v110classic", "1.10", false, true, std::nullopt, false, 1, 10},
    {"v113", "1.13", true, true, 10, false, 1, 13},
    {"v111nopatch", "1.11", true, false, std::nullopt, false, 1, 11},
    {"v109bare", "1.09", false, false, std::nullopt, false, 1, 9},
    {"v113full", "1.13", true, true, std::nullopt, true, 1, 13},
};

INSTANTIATE_TEST_SUITE_P(Variants, DemoGame, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

// The language library as Part of the installer scans it: four-byte words at every byte position
// from 4 up to length - 8.
TEST(DemoGameLanguage, LibraryHoldsTheWordsInTheGamesArrangement) {
  const std::string dir = build({"lang", "1.11", true, true, std::nullopt, false, 1, 11});
  auto bytes = tbltext::readFile(dir + "/d2lang.dll");
  ASSERT_TRUE(bytes);
  const auto& b = *bytes;
  auto word = [&](std::size_t at, const char* w) { return std::memcmp(&b[at], w, 4) == 0; };
  int usa = 0, pol = 0, cze = 0, row = 0, changedRow = 0;
  // The words at p - 4 and p + 4 must both lie inside the file. Adding 8 to p, instead of
  // subtracting it from the unsigned size, keeps a file shorter than 8 bytes from wrapping the
  // bound.
  for (std::size_t p = 4; p + 8 < b.size(); ++p) {
    usa += word(p, "USA\0");
    pol += word(p, "POL\0");
    cze += word(p, "CZE\0");
    row += word(p, "POL\0") && word(p - 4, "RUS\0") && word(p + 4, "CHI\0");
    // The same row with USA in the place of POL; it must not occur yet, so the single USA counted
    // above lies elsewhere.
    changedRow += word(p, "USA\0") && word(p - 4, "RUS\0") && word(p + 4, "CHI\0");
  }
  EXPECT_EQ(usa, 1);
  EXPECT_EQ(pol, 1);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(cze, 0);  // not yet changed
  EXPECT_EQ(changedRow, 0);
}

TEST(DemoGameTool, RefusesWhatItCannotBuild) {
  const std::string out = testing::TempDir() + "demogame_refused";
  const std::string tool = BREVANTA_DEMOGAME_TOOL;
  EXPECT_NE(std::system((tool + " " + out + " --version 1.12 2>/dev/null").c_str()), 0);
  // The forced language is stored in the patch archive, so it cannot go with --no-patch.
  EXPECT_NE(std::system((tool + " " + out + " --no-patch --forced-language 3 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " 2>/dev/null").c_str()), 0);
}

}  // namespace
