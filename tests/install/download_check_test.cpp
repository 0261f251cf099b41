// A download damaged or cut short on its way to the player: the installer tells it by the digest
// of its package before anything reads the package, says so in one message and changes nothing;
// a subtitle archive tells each damaged video as it is copied.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demogame.h"
#include "fixture.h"
#include "install/procedure.h"
#include "mpq/digest.h"
#include "mpq/tmpq.h"
#include "seal_mark.h"
#include "state/status.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace installtest;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry below `dir` with the digest of each file.
std::map<std::string, std::string> folderSums(const std::string& dir) {
  std::map<std::string, std::string> sums;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_regular_file()) {
      const auto d = mpq::digestOfPath(e.path().string());
      sums[name] = d ? mpq::toHex(*d) : "unreadable";
    } else {
      sums[name] = "folder";
    }
  }
  return sums;
}

struct Outcome {
  int code = -1;
  std::string err;
};

Outcome run(const std::string& installer, const std::string& args, const testsupport::TempDir& dir) {
  const std::string err = dir / "stderr.txt";
  const int rc = std::system(("'" + installer + "' " + args + " >/dev/null 2>'" + err + "'").c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(err)};
}

// Where each kind of the package's bytes lies in the shipped installer.
struct Damage {
  const char* where;
  std::uint64_t at;  // byte of the installer whose lowest bit is flipped; 0: the file is cut instead
  std::uint64_t cutTo = 0;
};

TEST(DownloadCheck, EveryDamagedPartOfThePackageStopsTheInstallerBeforeItChangesAnything) {
  testsupport::TempDir dir;
  const std::string good = slurp(BREVANTA_INSTALLER);
  const std::optional<std::size_t> at = mpqbuild::findSealRecord(good);
  ASSERT_TRUE(at) << "the installer carries one record of its package";
  const mpq::Seal seal = mpq::readSeal(reinterpret_cast<const std::uint8_t*>(good.data() + *at));
  ASSERT_NE(seal.length, 0u);
  ASSERT_EQ(seal.offset + seal.length, good.size());

  // The package's own layout, read with the engine from the good installer.
  auto package = std::make_unique<mpq::TMPQ>(nullptr, BREVANTA_INSTALLER, 0);
  ASSERT_EQ(package->status, 0);
  ASSERT_EQ(package->archiveOffset, seal.offset);
  const std::uint32_t table = package->FindFile("installer\\files\\strcz.tbl");
  ASSERT_NE(table, 0u);
  const mpq::BlockEntry tableBlock = package->blockTable[table - 1];
  const std::uint32_t sound = package->FindFile("installer\\audio\\ClickItem.wav");
  ASSERT_NE(sound, 0u);
  const mpq::BlockEntry soundBlock = package->blockTable[sound - 1];
  const std::uint64_t base = seal.offset;
  const std::vector<Damage> damages = {
      {"the header's mark", base + 1},
      {"the header's block table position", base + 20},
      {"the hash table", base + package->header.hashTablePos + 37},
      {"the block table", base + package->header.blockTablePos + 9},
      {"a table's sector offsets", base + tableBlock.position + 2},
      {"an imploded sector of a table", base + tableBlock.position + tableBlock.storedSize / 2},
      {"a compressed sound", base + soundBlock.position + soundBlock.storedSize - 3},
      {"the last byte", base + seal.length - 1},
      {"a download cut short", 0, base + seal.length - 4096},
      {"a download cut inside the header", 0, base + 16},
  };
  package.reset();

  demogame::GameOptions options;
  options.version = "1.10";
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(demogame::buildGame(dir.str(), options, error, notes)) << error;
  const std::string game = dir / "Diablo II";
  const auto before = folderSums(game);
  const std::string installer = dir / "brevanta";

  for (const Damage& d : damages) {
    SCOPED_TRACE(d.where);
    std::string bytes = good;
    if (d.at != 0)
      bytes[d.at] = static_cast<char>(bytes[d.at] ^ 1);
    else
      bytes.resize(d.cutTo);
    spit(installer, bytes);
    ::chmod(installer.c_str(), 0755);
    const Outcome r = run(installer, "--game-dir '" + game + "' --yes install", dir);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.err, "Soubor instalátoru je poškozený nebo neúplný!\nStáhni ho prosím znovu.\n");
    EXPECT_EQ(folderSums(game), before);
  }

  // The same file undamaged starts as before.
  spit(installer, good);
  const Outcome r = run(installer, "--game-dir '" + game + "' info", dir);
  EXPECT_EQ(r.code, 0) << r.err;
}

// A package of its own beside the installer, as translators use while they work: unchecked
// without a digest file; with one, checked like the appended package.
TEST(DownloadCheck, ASeparatePackageIsCheckedByTheDigestFileBesideIt) {
  testsupport::TempDir dir;
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const std::string package = f.dir / "zorvakin.mpq";
  fs::copy_file(f.installer, package);  // the archive engine finds the package in it by its header
  const std::string digest = package + mpq::kDigestFileSuffix;
  const fs::path here = fs::current_path();
  fs::current_path(f.dir.str());

  struct Case {
    const char* what;
    bool digestFile, damaged;
    std::int32_t status;
  } cases[] = {
      {"no digest file, damaged: taken as before", false, true, 0},
      {"a digest file, whole", true, false, 0},
      {"a digest file, damaged", true, true, state::status::kPackageDamaged},
  };
  const std::string whole = slurp(package);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(package, whole);
    fs::remove(digest);
    if (c.digestFile) spit(digest, mpq::toHex(*mpq::digestOfPath(package)) + "  zorvakin.mpq\n");
    if (c.damaged) {
      std::string bytes = whole;
      bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x10);
      spit(package, bytes);
    }
    auto s = f.start();
    EXPECT_EQ(s->status, c.status);
  }
  fs::current_path(here);
}

// Flipped bits in the subtitle archive: a damaged video is that video's failure of the subtitle
// phase (the others go in), a damaged list of digests fails them all; an archive of an older
// builder, without digests, is copied as before.
TEST(DownloadCheck, ADamagedVideoIsLeftOutWithItsMessage) {
  constexpr std::uint32_t kVideoSize = 70000;
  struct Case {
    const char* what;
    bool digests;
    const char* name;     // the file in which a bit is flipped
    std::uint32_t at;     // at this byte of its stored data
    int videosInstalled;  // of six
  } cases[] = {
      {"first byte of a video", true, "installer\\movies\\d2intro640x292.bik", 0, 5},
      {"middle of a video", true, "installer\\movies\\act04start640x292.bik", kVideoSize / 2, 5},
      {"last byte of a video", true, "installer\\movies\\d2x_intro_640x292.bik", kVideoSize - 1, 5},
      {"the list of digests", true, mpq::kDigestListName, 64, 0},
      {"a video, archive without digests", false, "installer\\movies\\act02start640x292.bik", 100, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    const std::string archive = f.game + "/tormelvix.mpq";
    f.writeSubtitles(archive, kVideoSize, {}, -1, c.digests);
    {
      auto a = std::make_unique<mpq::TMPQ>(archive.c_str(), nullptr, 0);
      const std::uint32_t block = a->FindFile(c.name);
      ASSERT_NE(block, 0u);
      const std::uint64_t at = a->archiveOffset + a->blockTable[block - 1].position + c.at;
      a.reset();
      std::string bytes = slurp(archive);
      bytes[at] = static_cast<char>(bytes[at] ^ 4);
      spit(archive, bytes);
    }
    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    ASSERT_TRUE(s->subtitleArchiveFound);
    RecordingView view;
    install::InstallChoices choices(*s, &view);
    for (int part = 1; part <= 10; ++part) choices.optionChosen[static_cast<std::size_t>(part)] = 1;
    install::ButtonClick(choices);
    int installed = 0;
    for (const char* movie : {"d2intro640x292", "act02start640x292", "act03start640x292", "act04start640x292",
                              "act04end640x292", "d2x_intro_640x292"})
      installed += readFromArchive(f.delta(), std::string("data\\local\\video\\USA\\") + movie + ".bik") ? 1 : 0;
    EXPECT_EQ(installed, c.videosInstalled);
    if (c.videosInstalled == 6) {
      EXPECT_TRUE(view.messages.empty());
    } else {
      ASSERT_EQ(view.messages.size(), 1u);
      EXPECT_EQ(view.messages[0], "Chyba v instalaci mpq-w-bik-13!");
    }
  }
}

}  // namespace
