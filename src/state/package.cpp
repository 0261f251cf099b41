// The package archive appended to the installer, its signature, the skin resources loaded at
// start-up, the probes of the game's patch archive and the search for the subtitle archive.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mpq/fileio.h"
#include "platform/file_probe.h"
#include "platform/files.h"
#include "platform/own_file.h"
#include "platform/pe_version.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "skin/palette.h"
#include "state/setup.h"
#include "state/status.h"

using platform::operator""_cz;

namespace state {

namespace {

// An archive opened for one operation and closed (and freed) when it goes out of scope.
std::unique_ptr<mpq::TMPQ> openArchive(const char* path, const char* host) {
  return std::make_unique<mpq::TMPQ>(path, host, 0);
}

// The bytes of a file read into memory as a NUL-terminated text of at most `limit` bytes,
// ending early at a NUL of its own.
std::string textOf(const std::uint8_t* bytes, std::uint32_t length, std::size_t limit) {
  std::size_t n = 0;
  while (n < length && n < limit && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

// Not every failed seek leaves a note: an archive that does not open without one is tried once
// more before it counts as damaged. A failure noted for another file is left for its owner.
std::unique_ptr<mpq::TMPQ> SETUP::openGameArchive(const std::string& path) {
  const std::string shown = platform::shownFileName(path);
  for (int attempt = 0;; ++attempt) {
    auto archive = openArchive(path.c_str(), nullptr);
    if (archive->status == 0) return archive;
    if (auto failure = platform::takeFileFailure()) {
      if (failure->file == shown) {
        if (!gameFileFault) gameFileFault = std::move(failure);
        return nullptr;
      }
      platform::noteFailureAgain(*failure);
    }
    if (attempt == 1) return archive;
  }
}

std::uint8_t* SETUP::takePackageFile(const char* name, std::uint32_t& length, std::int32_t* archiveStatus) {
  length = 0;
  if (!package) {
    if (archiveStatus) *archiveStatus = mpq::kFileFailed;
    return nullptr;
  }
  package->ReadFile(name, nullptr);
  if (archiveStatus) *archiveStatus = package->status;
  if (package->status != 0) return nullptr;
  std::uint8_t* data = package->TakeFileData(length);
  if (!data) {
    // An empty file: hand over an empty block the caller can still free.
    data = static_cast<std::uint8_t*>(std::malloc(1));
  }
  return data;
}

std::int32_t SETUP::signatureNumber(const std::uint8_t* bytes, std::uint32_t length) {
  if (!bytes) return 0;
  std::string text = textOf(bytes, length, 255);
  char name[128], sep1[32], sep2[32], sep3[32], word[128], digits[32];
  // The numbers are read 18 characters at most into a long long, which no such run overflows
  // (an unbounded "%d" is undefined for a number past an int's range); a build number that
  // does not fit an int is no check number.
  long long a = 0, b = 0, c = 0, d = 0;
  int items =
      std::sscanf(text.c_str(), "%127[^0-9\n\r]%18lld%31[ .]%18lld%31[ .]%18lld%31[ .b]%18lld%127[ A-Za-z]%31[0-9]",
                  name, &a, sep1, &b, sep2, &c, sep3, &d, word, digits);
  if (items < 9 || d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max())
    return 0;
  return static_cast<std::int32_t>(d);
}

void SETUP::composeInstallerVersion() {
  std::string text = installerVersionText.str();
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  while (i < text.size() && text[i] != ' ') ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string rest = text.substr(i);
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  readFileVersion(executablePath.c_str(), &a, &b, &c, &d);
  installerVersionText.format("%d.%d.%d %s", a, b, c, rest.c_str());
}

std::uint32_t SETUP::probePatchArchive() {
  hasPatchArchive = false;
  workPath = joinPath(gameDir, namePatchD2.c_str());
  const platform::Presence there = probeGameFile(workPath);
  if (there == platform::Presence::absent) return 0;
  hasPatchArchive = true;
  // One that cannot be looked at or read has no count to tell: the same code as one that does
  // not open, and the file and the reason noted as the game-file fault.
  auto patch = there == platform::Presence::present ? openGameArchive(workPath) : nullptr;
  if (!patch) {
    status = mpq::kFileFailed + status::kArchive;
    return 0;
  }
  if (patch->status != 0) {
    status = patch->status + status::kArchive;
    return 0;
  }
  patchFileCount = patch->CountFiles();
  if (patch->status != 0) {
    status = patch->status + status::kArchive;
    return 0;
  }
  return patchFileCount;
}

SETUP::ForcedLanguage SETUP::forcedLanguage() {
  ForcedLanguage result;
  auto patch = openArchive(joinPath(gameDir, namePatchD2.c_str()).c_str(), nullptr);
  if (patch->status != 0 || patch->FindFile(pathLanguageFile.c_str()) == 0) return result;
  patch->ReadFile(pathLanguageFile.c_str(), nullptr);
  if (patch->status != 0 || !patch->fileData || patch->fileLength == 0) return result;
  result.present = true;
  std::uint8_t n = patch->fileData[0];
  result.language = n <= 12 ? n : 0;
  return result;
}

bool SETUP::holdPackage(const StartOptions& options) {
  // The installer's own file: the program the system started (or the file a test names),
  // never a file found by its name in some folder.
  std::FILE* own =
      options.executablePath.empty() ? platform::openProgramFile() : platform::openHeldFile(executablePath);
  // Its version, read through the same stream: what the report shows is the running program's.
  ownVersionPath_ = executablePath;
  ownVersion_ = own ? platform::readVersionResource(own) : std::nullopt;

  if (!options.packagePath.empty()) {
    // A package of its own, named on the command line: checked when its digest file lies
    // beside it, found by its header.
    if (own) std::fclose(own);
    heldPackage_ = platform::openHeldFile(options.packagePath);
    packageName_ = options.packagePath;
    packageOffset_.reset();
    if (!heldPackage_) return false;
    const std::string digestPath = options.packagePath + mpq::kDigestFileSuffix;
    if (!platform::fileExists(digestPath)) return false;
    // The file holds one line, "<64 hex digits>  <name>"; only its digits count.
    char text[64];
    std::FILE* f = platform::openFile(digestPath, "rb");
    const std::size_t n = f ? std::fread(text, 1, sizeof text, f) : 0;
    if (f) std::fclose(f);
    const std::optional<mpq::Digest> expected = mpq::parseHexDigest(text, n);
    std::uint64_t length = 0;
    const auto found = hashHeldPackage([&]() -> std::optional<mpq::Digest> {
      const bool measured = mpq::io::length(heldPackage_, length);
      return measured ? mpq::digestOfFile(heldPackage_, 0, length) : std::nullopt;
    });
    if (!heldPackage_) return false;
    return !expected || !found || *found != *expected;
  }

  heldPackage_ = own;
  packageName_ = executablePath;
  const mpq::Seal seal = options.seal ? *options.seal : programSeal();
  if (seal.length == 0) {
    // A program nobody sealed (the bare build, a test's image): its own file is searched for
    // the archive, as an unsealed file carries nothing to check it by.
    packageOffset_.reset();
    return false;
  }
  packageOffset_ = seal.offset;
  if (!heldPackage_) return false;  // the package open fails and says so
  // Hashed through the stream the package is then read from: no file can take its place
  // between the check and the reading.
  const auto found = hashHeldPackage([&] { return mpq::digestOfFile(heldPackage_, seal.offset, seal.length); });
  if (!heldPackage_) return false;
  return !found || *found != seal.digest;
}

std::optional<mpq::Digest> SETUP::hashHeldPackage(const std::function<std::optional<mpq::Digest>()>& hash) {
  // A failure noted before is none of the hash's: kept aside, and noted again after.
  std::optional<platform::FileFailure> earlier = platform::takeFileFailure();
  std::optional<mpq::Digest> found = hash();
  std::optional<platform::FileFailure> failure = platform::takeFileFailure();
  if (!found && failure) {
    // A read of the installer's own file that failed (a virus scanner's lock, a failing drive)
    // says nothing of what the download holds: no damaged package, but one that cannot be
    // read now. Its opening then fails with the file and the reason.
    std::fclose(heldPackage_);
    heldPackage_ = nullptr;
  }
  if (failure)
    platform::noteFailureAgain(*failure);
  else if (earlier)
    platform::noteFailureAgain(*earlier);
  return found;
}

void SETUP::openPackage() {
  // The package archive: in the installer at its sealed place, or the file named for it. The
  // archive takes the held stream over.
  std::FILE* stream = heldPackage_;
  heldPackage_ = nullptr;
  if (!stream) {
    package = std::make_unique<mpq::TMPQ>(nullptr, nullptr, 0);
    package->status = mpq::kFileFailed;
  } else {
    package = std::make_unique<mpq::TMPQ>(mpq::TMPQ::AdoptStream{}, stream, packageName_.c_str(), packageOffset_);
  }
  if (package->status != 0) {
    status = package->status + status::kPackageOpen;
    package.reset();
    return;
  }

  // The signature. A package whose signature carries its check number is authorized and
  // shows its own version; any other shows the unauthorized-version text.
  std::int32_t kept = status;
  installerVersionText = textUnauthorized.view();
  std::uint32_t length = 0;
  std::uint8_t* signature = takePackageFile((dirInstaller.str() + nameSignature.str()).c_str(), length);
  if (signature) {
    if (signatureNumber(signature, length) != 0) {
      authorized = true;
      installerVersionText = textOf(signature, length, 127);
      composeInstallerVersion();  // 0, or -1/-2 when the installer's own version cannot be read
    }
    std::free(signature);
  }
  if (status == 0) status = kept;
}

void SETUP::loadSkinResources() {
  auto readSprite = [&](const FixedText<20>& dir, const char* name, int readOffset,
                        std::unique_ptr<skin::DC6>& target) -> bool {
    std::int32_t archiveStatus = 0;
    std::uint32_t length = 0;
    std::uint8_t* bytes = takePackageFile((dir.str() + name).c_str(), length, &archiveStatus);
    if (!bytes) {
      status = archiveStatus + readOffset;
      return false;
    }
    target = std::make_unique<skin::DC6>(bytes, length);
    std::free(bytes);
    if (target->status != 0) {
      status = target->status + status::kSprite;
      return false;
    }
    return true;
  };
  auto readMetrics = [&](const char* name, int readOffset, skin::DC6* font) -> bool {
    std::int32_t archiveStatus = 0;
    std::uint32_t length = 0;
    std::uint8_t* bytes = takePackageFile((dirFonts.str() + name).c_str(), length, &archiveStatus);
    if (!bytes) {
      status = archiveStatus + readOffset;
      return false;
    }
    font->loadMetrics(bytes, length);
    std::free(bytes);
    if (font->status != 0) {
      status = font->status + status::kSprite;
      return false;
    }
    return true;
  };
  if (!readSprite(dirFonts, nameFont16Dc6.c_str(), status::kFont16SpriteRead, font16)) return;
  if (!readMetrics(nameFont16Tbl.c_str(), status::kFont16MetricsRead, font16.get())) return;
  if (!readSprite(dirFonts, nameFont42Dc6.c_str(), status::kFont42SpriteRead, font42)) return;
  if (!readMetrics(nameFont42Tbl.c_str(), status::kFont42MetricsRead, font42.get())) return;
  // Palette 0 from the built-in table; its result is not looked at.
  std::int32_t fontStatus = font16->status;
  font16->loadPalette(palettes[kPaletteText], skin::kBuiltinPalette.data(),
                      static_cast<std::uint32_t>(skin::kBuiltinPalette.size()), skin::kOrderBgr);
  font16->status = fontStatus;
  readSprite(dirImages, nameClickBox.c_str(), status::kClickBoxRead, clickBox);
}

void SETUP::probePatchForStart() {
  patchHasStringTbl = patchHasExpansionStringTbl = patchHasPatchStringTbl = patchHasExpScreen = false;
  patchFileCount = 0;
  if (!hasPatchArchive) return;
  workPath = joinPath(gameDir, namePatchD2.c_str());
  // An archive that is there but cannot be read would leave every table taken from the older
  // base archives: the start-up stops instead (a damaged archive keeps the flags at 0).
  auto patch = openGameArchive(workPath);
  if (!patch) {
    status = status::kGameFileUnreadable;
    return;
  }
  if (patch->status != 0) return;
  patchHasStringTbl = patch->FindFile((dirLngEng.str() + nameStringTbl.str()).c_str()) != 0;
  patchHasExpansionStringTbl = patch->FindFile((dirLngEng.str() + nameExpansionStringTbl.str()).c_str()) != 0;
  patchHasPatchStringTbl = patch->FindFile((dirLngEng.str() + namePatchStringTbl.str()).c_str()) != 0;
  patchHasExpScreen = patch->FindFile(pathExpScreen.c_str()) != 0;
  patchFileCount = patch->CountFiles();
}

bool SETUP::trySubtitleArchive(const std::string& path) {
  if (!platform::fileExists(path)) return false;
  // Why it is not taken, for the report: "<path>: <reason>".
  auto refuse = [&](const std::string& reason) {
    if (subtitleRefusal.empty()) subtitleRefusal = platform::forDisplay(path) + ": " + reason;
    return false;
  };
  if (path.size() > subtitleArchivePath.capacity()) return refuse("cesta je příliš dlouhá"_cz.str());
  auto candidate = openArchive(path.c_str(), nullptr);
  if (candidate->status != 0) return refuse("není to archiv titulků"_cz.str());
  for (const auto& movie : movieNames) {
    std::string name = dirMovies.str() + movie.str() + ".bik";
    if (candidate->FindFile(name.c_str()) == 0) return refuse("chybí v něm "_cz.str() + movie.str() + ".bik");
  }
  // Its videos must be the release's: the installer carries their digests in its own sealed
  // package. What an archive says of itself proves nothing; it could be anyone's.
  const std::optional<std::vector<mpq::DigestEntry>> digests = releaseVideoDigests();
  if (!digests) return refuse("instalátor nenese otisky videí tohoto vydání"_cz.str());
  for (const auto& movie : movieNames) {
    const std::string name = dirMovies.str() + movie.str() + ".bik";
    const mpq::DigestEntry* expected = nullptr;
    for (const mpq::DigestEntry& e : *digests)
      if (e.name == name) expected = &e;
    candidate->ReadFile(name.c_str(), nullptr);
    const bool same = expected && candidate->status == 0 &&
                      mpq::sha256(candidate->fileData, candidate->fileLength) == expected->digest;
    std::uint32_t read = 0;
    std::free(candidate->TakeFileData(read));
    if (!same) return refuse(movie.str() + ".bik " + "není video tohoto vydání"_cz.str());
  }
  subtitleArchiveFound = true;
  subtitleArchiveText = "nenalezena";
  candidate->ReadFile((dirMovies.str() + nameSignature.str()).c_str(), nullptr);
  if (candidate->status == 0 && candidate->fileData)
    subtitleArchiveText = textOf(candidate->fileData, candidate->fileLength, 127);
  subtitleArchivePath = path;
  return true;
}

std::optional<std::vector<mpq::DigestEntry>> SETUP::releaseVideoDigests() {
  if (!package || package->FindFile(kSubtitleDigestsName) == 0) return std::nullopt;
  std::uint32_t length = 0;
  std::uint8_t* bytes = takePackageFile(kSubtitleDigestsName, length);
  if (!bytes) return std::nullopt;
  std::optional<std::vector<mpq::DigestEntry>> list = mpq::parseDigestList(bytes, length);
  std::free(bytes);
  return list;
}

void SETUP::findSubtitleArchive() {
  // "tormelvix.mpq" by that name only: beside the installer (its own folder, by its absolute
  // path, whatever the current folder is), then in the game folder. No other file of any folder
  // is a candidate: the installer runs as administrator from a Downloads folder that anyone's
  // downloads land in.
  subtitleRefusal.clear();
  std::string besideProgram;
  const std::size_t cut = executablePath.find_last_of("\\/");
  if (cut != std::string::npos) {
    besideProgram = executablePath.substr(0, cut + 1) + nameSubtitleArchive.str();
    if (trySubtitleArchive(besideProgram)) return;
  }
  if (gameDir.empty()) return;
  const std::string inGame = joinPath(gameDir, nameSubtitleArchive.c_str());
  if (inGame != besideProgram && trySubtitleArchive(inGame)) return;
}

void SETUP::loadSounds() {
  std::uint32_t length = 0;
  if (std::uint8_t* b = takePackageFile((dirAudio.str() + nameClickSound.str()).c_str(), length))
    clickSound = {b, length};
  if (std::uint8_t* b = takePackageFile((dirAudio.str() + nameHoverSound.str()).c_str(), length))
    hoverSound = {b, length};
}

void SETUP::playStartSound() {
  status = 0;
  if (!package) {
    status = status::kNoPackage;
    return;
  }
  std::uint32_t length = 0;
  std::uint8_t* b = takePackageFile((dirAudio.str() + nameStartSound.str()).c_str(), length);
  if (!b) return;
  std::free(startSound.data);
  startSound = {b, length};
  platform::playSound(startSound.data, startSound.length, platform::kSoundAsync);
}

}  // namespace state
