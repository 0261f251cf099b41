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

#include "platform/file_probe.h"
#include "platform/files.h"
#include "platform/sound.h"
#include "skin/palette.h"
#include "state/setup.h"
#include "state/status.h"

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
  int items = std::sscanf(text.c_str(), "%127[^0-9\n\r]%18lld%31[ .]%18lld%31[ .]%18lld%31[ .b]%18lld%127[ A-Za-z]%31[0-9]",
                          name, &a, sep1, &b, sep2, &c, sep3, &d, word, digits);
  if (items < 9 || d < std::numeric_limits<std::int32_t>::min() || d > std::numeric_limits<std::int32_t>::max()) return 0;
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

bool SETUP::packageDamaged(const StartOptions& options) const {
  const mpq::Seal seal = options.seal ? *options.seal : programSeal();
  if (seal.length != 0) {
    const std::optional<mpq::Digest> found = mpq::digestOfPath(executablePath, seal.offset, seal.length);
    if (!found || *found != seal.digest) return true;
  }
  // A package as a file of its own, where the archive engine looks for one (the current folder,
  // or beside the installer under its name): checked when its digest file lies beside it.
  std::vector<std::string> separate{namePackage.str()};
  if (executablePath.size() >= 4 && executablePath[executablePath.size() - 4] == '.')
    separate.push_back(executablePath.substr(0, executablePath.size() - 3) + "mpq");
  for (const std::string& path : separate) {
    const std::string digestPath = path + mpq::kDigestFileSuffix;
    if (!platform::fileExists(path) || !platform::fileExists(digestPath)) continue;
    // The file holds one line, "<64 hex digits>  <name>"; only its digits count.
    char text[64];
    std::FILE* f = platform::openFile(digestPath, "rb");
    const std::size_t n = f ? std::fread(text, 1, sizeof text, f) : 0;
    if (f) std::fclose(f);
    const std::optional<mpq::Digest> expected = mpq::parseHexDigest(text, n);
    const std::optional<mpq::Digest> found = mpq::digestOfPath(path);
    if (!expected || !found || *found != *expected) return true;
  }
  return false;
}

void SETUP::openPackage() {
  // The package archive: appended to the installer, or beside it.
  package = openArchive(namePackage.c_str(), executablePath.c_str());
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

bool SETUP::trySubtitleArchive(const char* path, const char* host, const std::string& recorded) {
  auto candidate = openArchive(path, host);
  if (candidate->status != 0) return false;
  for (const auto& movie : movieNames) {
    std::string name = dirMovies.str() + movie.str() + ".bik";
    if (candidate->FindFile(name.c_str()) == 0) return false;
  }
  subtitleArchiveFound = true;
  subtitleArchiveText = "nenalezena";
  candidate->ReadFile((dirMovies.str() + nameSignature.str()).c_str(), nullptr);
  if (candidate->status == 0 && candidate->fileData)
    subtitleArchiveText = textOf(candidate->fileData, candidate->fileLength, 127);
  subtitleArchivePath = recorded.empty() ? std::string(candidate->archiveName) : recorded;
  return true;
}

void SETUP::findSubtitleArchive() {
  // Beside the installer, or appended to it.
  if (trySubtitleArchive(nameSubtitleArchive.c_str(), executablePath.c_str(), std::string())) return;
  auto isArchiveName = [](const std::string& n) { return n.size() >= 4 && n.compare(n.size() - 4, 4, ".mpq") == 0; };
  // Else any "*.mpq" of the current folder.
  for (const std::string& entry : platform::listFiles("")) {
    if (!isArchiveName(entry)) continue;
    char recorded[512];
    std::snprintf(recorded, sizeof recorded, "./%.500s", entry.c_str());
    if (trySubtitleArchive(entry.c_str(), nullptr, recorded)) return;
  }
  // Else any "*.mpq" of the game folder.
  for (const std::string& entry : platform::listFiles(gameDir)) {
    if (!isArchiveName(entry)) continue;
    // The whole path, however long the game folder's: a cut one would name no file.
    const std::string path = joinPath(gameDir, entry.c_str());
    if (path.size() > subtitleArchivePath.capacity()) continue;
    if (trySubtitleArchive(path.c_str(), nullptr, path)) return;
  }
}

void SETUP::loadSounds() {
  std::uint32_t length = 0;
  if (std::uint8_t* b = takePackageFile((dirAudio.str() + nameClickSound.str()).c_str(), length)) clickSound = {b, length};
  if (std::uint8_t* b = takePackageFile((dirAudio.str() + nameHoverSound.str()).c_str(), length)) hoverSound = {b, length};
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
