// A download damaged or cut short on its way to the player: the installer tells it by the digest
// of its package before anything reads the package, says so in one message and changes nothing;
// a subtitle archive tells each damaged video as it is copied.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
#include "platform/text.h"
#include "seal_mark.h"
#include "state/status.h"
#include "support/game_file_faults.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace installtest;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

// A package of its own, as translators use while they work, only when the command line names
// it: unchecked without a digest file; with one, checked like the appended package. A package
// in the current folder is no candidate, whole, damaged or with a digest file of its own.
// A read of the installer's own file that fails while its package is checked (a virus scanner's
// lock, a failing drive) says nothing of what the download holds: never "damaged", but a package
// that does not open, with the file and the system's reason for the message.
TEST(DownloadCheck, AFailedReadOfTheInstallerIsNoDamagedDownload) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  ASSERT_EQ(f.start()->status, 0);
  testsupport::GameFileFaults faults;
  int stopped = 0;
  for (int nth = 1; nth < 400; nth += nth < 8 ? 1 : nth / 2) {
    SCOPED_TRACE("read #" + std::to_string(nth));
    platform::takeFileFailure();
    faults.arm("installer.exe", testsupport::Call::read, nth);
    auto s = f.start();
    faults.disarm();
    if (!faults.hit()) break;
    EXPECT_NE(s->status, state::status::kPackageDamaged);
    if (s->status == 0) continue;
    ++stopped;
    const auto failure = platform::takeFileFailure();
    ASSERT_TRUE(failure.has_value()) << s->status;
    EXPECT_EQ(failure->file, f.installer);
    EXPECT_EQ(failure->reason, std::strerror(EIO));
  }
  EXPECT_GT(stopped, 0);
}

TEST(DownloadCheck, ASeparatePackageIsTakenOnlyWhenNamedAndCheckedByItsDigestFile) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const std::string package = f.dir / "zorvakin.mpq";
  fs::copy_file(f.installer, package);  // the archive engine finds the package in it by its header
  const std::string digest = package + mpq::kDigestFileSuffix;
  const fs::path here = fs::current_path();
  fs::current_path(f.dir.str());

  enum class DigestFile { none, ofTheWholeFile, ofTheFileAsItIs };
  struct Case {
    const char* what;
    bool named;
    DigestFile digestFile;
    bool damaged;
    std::int32_t status;
  } cases[] = {
      {"named, no digest file, damaged: taken as it is", true, DigestFile::none, true, 0},
      {"named, a digest file, whole", true, DigestFile::ofTheWholeFile, false, 0},
      {"named, a digest file, damaged", true, DigestFile::ofTheWholeFile, true, state::status::kPackageDamaged},
      {"in the current folder, damaged: the installer's own is taken", false, DigestFile::none, true, 0},
      {"in the current folder, damaged, with a digest file that fits it", false, DigestFile::ofTheFileAsItIs, true, 0},
      {"in the current folder, damaged, with the whole one's digest file", false, DigestFile::ofTheWholeFile, true, 0},
  };
  const std::string whole = slurp(package);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(package, whole);
    fs::remove(digest);
    if (c.damaged) {
      std::string bytes = whole;
      bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x10);
      spit(package, bytes);
    }
    if (c.digestFile == DigestFile::ofTheWholeFile)
      spit(digest, mpq::toHex(mpq::sha256(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size())) +
                       "  zorvakin.mpq\n");
    if (c.digestFile == DigestFile::ofTheFileAsItIs)
      spit(digest, mpq::toHex(*mpq::digestOfPath(package)) + "  zorvakin.mpq\n");
    state::StartOptions o;
    o.gameDir = f.game;
    o.executablePath = f.installer;
    o.seal = f.seal;
    if (c.named) o.packagePath = package;
    state::SETUP s(o);
    EXPECT_EQ(s.status, c.status);
    if (c.status == 0) {
      EXPECT_NE(s.package, nullptr);
    }
  }
  fs::current_path(here);
}

// The installer as a player starts it: from the Downloads folder it was saved into, which holds
// whatever else a browser put there. A package and an archive holding the six video names in
// that folder (each with a digest list or file of its own) change nothing the installer says or
// writes; the release's subtitle archive beside the installer is found from any current folder;
// one with other videos is refused, and `info` names it.
TEST(DownloadCheck, NothingInTheCurrentFolderSteersTheInstaller) {
  Fixture f;  // supplies a foreign package and foreign subtitles
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  const std::string downloads = f.dir / "Downloads";
  const std::string elsewhere = f.dir / "elsewhere";
  fs::create_directories(downloads);
  fs::create_directories(elsewhere);
  const std::string installer = downloads + "/brevanta";
  fs::copy_file(BREVANTA_INSTALLER, installer);
  const std::string game = f.dir / "game";
  struct Result {
    int info = -1, install = -1;
    std::string report, delta;
  };
  auto runIn = [&](const std::string& cwd, const char* parts) {
    fs::remove_all(game);
    fs::create_directories(game);
    std::string error;
    std::vector<std::string> notes;
    EXPECT_TRUE(demogame::buildGame(game, {}, error, notes)) << error;
    const std::string gameDir = game + "/" + demogame::kGameFolder;
    const std::string out = f.dir / "stdout.txt";
    const std::string prefix = "cd '" + cwd + "' && '" + installer + "' --game-dir '" + gameDir + "' ";
    Result r;
    int rc = std::system((prefix + "info >'" + out + "' 2>/dev/null").c_str());
    r.info = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.report = slurp(out);
    rc = std::system((prefix + "--yes install --parts " + parts + " >/dev/null 2>&1").c_str());
    r.install = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.delta = slurp(gameDir + "/v2azadi.vur");
    return r;
  };

  const Result clean = runIn(downloads, "1-9");
  ASSERT_EQ(clean.info, 0);
  ASSERT_EQ(clean.install, 0);
  EXPECT_NE(clean.report.find("Verze Titulek: archiv titulek nenalezen"), std::string::npos) << clean.report;

  // Planted beside the installer, in its current folder.
  fs::copy_file(f.installer, downloads + "/zorvakin.mpq");
  spit(downloads + "/zorvakin.mpq.sha256",
       mpq::toHex(*mpq::digestOfPath(downloads + "/zorvakin.mpq")) + "  zorvakin.mpq\n");
  f.writeSubtitles(downloads + "/titulky.mpq", 4096, {}, -1, true);
  fs::copy_file(downloads + "/titulky.mpq", downloads + "/brevanta.mpq");
  const Result planted = runIn(downloads, "1-9");
  EXPECT_EQ(planted.info, 0);
  EXPECT_EQ(planted.install, 0);
  EXPECT_EQ(planted.report, clean.report);
  EXPECT_EQ(planted.delta, clean.delta);

  // The release's subtitles beside the installer, started from another folder.
  fs::copy_file(BREVANTA_SUBTITLES, downloads + "/tormelvix.mpq");
  const Result beside = runIn(elsewhere, "1-10");
  EXPECT_EQ(beside.install, 0);
  EXPECT_EQ(beside.report.find("Verze Titulek: archiv titulek nenalezen"), std::string::npos) << beside.report;
  EXPECT_EQ(beside.report.find("Archiv titul"), std::string::npos) << beside.report;
  EXPECT_GT(beside.delta.size(), clean.delta.size() + 6 * 1000000);  // the six videos went in

  // Another archive of that name: refused, and said so with its name.
  f.writeSubtitles(downloads + "/tormelvix.mpq", 4096, {}, -1, true);
  const Result foreign = runIn(elsewhere, "1-9");
  EXPECT_EQ(foreign.install, 0);
  EXPECT_NE(foreign.report.find("Verze Titulek: archiv titulek nenalezen"), std::string::npos) << foreign.report;
  EXPECT_NE(foreign.report.find("Archiv titulků nepřijat: " + downloads +
                                "/tormelvix.mpq: d2intro640x292.bik není video tohoto vydání"),
            std::string::npos)
      << foreign.report;
  EXPECT_EQ(foreign.delta, clean.delta);
}

// The package is read at the place the seal names and nowhere else: a seal that names a place
// without the archive's header fails the start-up even though a header stands four bytes
// before (no search). And it is read through the stream it was checked through: an installer
// replaced under its name after the start-up changes nothing the run reads.
TEST(DownloadCheck, ThePackageIsReadWhereTheSealSaysThroughTheStreamItWasCheckedThrough) {
  Fixture f;
  ASSERT_TRUE(f.makeGame({}));
  f.makePackage();
  std::string bytes = slurp(f.installer);
  {
    bytes += std::string(4, '\0');
    spit(f.installer, bytes);
    mpq::Seal shifted = f.seal;
    shifted.offset += 4;
    shifted.digest = mpq::sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()) + shifted.offset, shifted.length);
    state::StartOptions o;
    o.gameDir = f.game;
    o.executablePath = f.installer;
    o.seal = shifted;
    state::SETUP s(o);
    EXPECT_EQ(s.status, mpq::kNotFound + state::status::kPackageOpen);
  }

  f.makePackage();
  auto s = f.start();
  ASSERT_EQ(s->status, 0);
  const std::string name = "installer\\files\\dirlist";
  std::uint32_t length = 0;
  std::uint8_t* before = s->takePackageFile(name.c_str(), length);
  ASSERT_NE(before, nullptr);
  const std::string expected(reinterpret_cast<const char*>(before), length);
  std::free(before);
  // Another installer, with another file list, takes the name.
  f.package.put(name, std::string("data\\local\\other.txt\r\n"));
  const std::string original = f.installer + ".old";
  fs::rename(f.installer, original);
  f.writeInstaller();
  std::uint8_t* after = s->takePackageFile(name.c_str(), length);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after), length), expected);
  std::free(after);
}

// Flipped bits in the subtitle archive, checked against the digests the installer's package
// carries: damaged before the start, the archive is not taken and the report says which video
// is not the release's; damaged between the start and the installation (the archive replaced
// meanwhile), that video is that video's failure of the subtitle phase and the others go in.
// What the archive says of itself counts for nothing: neither its own list of digests nor the
// lack of one.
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
      {"the archive's own list of digests", true, mpq::kDigestListName, 64, 6},
      {"a video, archive without a list of its own", false, "installer\\movies\\act02start640x292.bik", 100, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_TRUE(f.makeGame({}));
    f.makePackage();
    const std::string archive = f.game + "/tormelvix.mpq";
    f.writeSubtitles(archive, kVideoSize, {}, -1, c.digests);
    const std::string whole = slurp(archive);
    std::string damaged = whole;
    {
      auto a = std::make_unique<mpq::TMPQ>(archive.c_str(), nullptr, 0);
      const std::uint32_t block = a->FindFile(c.name);
      ASSERT_NE(block, 0u);
      const std::uint64_t at = a->archiveOffset + a->blockTable[block - 1].position + c.at;
      damaged[at] = static_cast<char>(damaged[at] ^ 4);
    }
    // Damaged before the start: not taken, and said why.
    spit(archive, damaged);
    if (c.videosInstalled < 6) {
      auto refused = f.start();
      ASSERT_EQ(refused->status, 0);
      EXPECT_FALSE(refused->subtitleArchiveFound);
      const std::string video = std::string(c.name).substr(std::strlen("installer\\movies\\"));
      EXPECT_EQ(refused->subtitleRefusal,
                f.game + "\\tormelvix.mpq: " + video + platform::fromUtf8(" není video tohoto vydání").value());
    }
    // Damaged after it.
    spit(archive, whole);
    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    ASSERT_TRUE(s->subtitleArchiveFound);
    spit(archive, damaged);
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
