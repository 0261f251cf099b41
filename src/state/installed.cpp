// Whether the localization is installed, whether it still matches the game, and the change of
// language codes in the game's language library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "state/markers.h"
#include "state/setup.h"

using platform::operator""_cz;

namespace state {

namespace {

bool wordAt(const std::vector<std::uint8_t>& b, std::size_t p, const char (&w)[4]) {
  return b[p] == static_cast<std::uint8_t>(w[0]) && b[p + 1] == static_cast<std::uint8_t>(w[1]) &&
         b[p + 2] == static_cast<std::uint8_t>(w[2]) && b[p + 3] == 0;
}

// The positions the library is scanned at: 4 up to, not including, length - 8.
constexpr std::int32_t kNoLanguageWords = -5;  // the library holds none of the words a change patches

std::size_t scanEnd(std::size_t length) { return length >= 12 ? length - 8 : 4; }

// The whole library. Only a run that changes it opens it for writing: that open is also the
// test whether the game is running (a running game keeps its library locked: -4).
struct LibraryImage {
  std::vector<std::uint8_t> bytes;  // with 4 NUL bytes behind the data
  std::size_t length = 0;
  std::int32_t status = 0;
};

LibraryImage readLibrary(const std::string& path, bool forWriting) {
  LibraryImage img;
  std::FILE* f = platform::openFile(path, forWriting ? "r+b" : "rb");
  if (!f) {
    img.status = -4;
    return img;
  }
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    img.status = -3;
    return img;
  }
  try {
    img.bytes.assign(static_cast<std::size_t>(length) + 4, 0);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    img.status = -1;
    return img;
  }
  if (std::fread(img.bytes.data(), 1, static_cast<std::size_t>(length), f) != static_cast<std::size_t>(length)) {
    if (std::ferror(f)) platform::noteStreamFailure(f);
    platform::closeFile(f);
    img.status = -3;
    img.bytes.clear();
    return img;
  }
  std::fclose(f);
  img.length = static_cast<std::size_t>(length);
  return img;
}

// A new file with exactly `bytes`, created where no file or link of that name may redirect it.
bool writeNewFile(const std::string& path, const std::uint8_t* bytes, std::size_t length) {
  std::FILE* f = platform::createNewFile(path);
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, length, f) == length;
  if (!ok || std::fflush(f) != 0) {
    platform::noteStreamFailure(f);
    ok = false;
  }
  ok = platform::closeFile(f) && ok;
  if (!ok) platform::removeEntry(path);
  return ok;
}

// Writes the library's new bytes beside it and moves them into place, so that a cut-off write
// never leaves the game a half-changed library. The library keeps its access rights.
std::int32_t replaceLibrary(const std::string& path, const std::uint8_t* bytes, std::size_t length) {
  const std::string temp = SETUP::newLibraryPath(path);
  if (!writeNewFile(temp, bytes, length)) return -4;
  if (!platform::renameFile(temp, path)) {
    platform::removeEntry(temp);
    return -4;
  }
  return 0;
}

// The library's bytes with the installation's change applied: "USA" becomes "CZE", "POL"
// becomes "USA"; false when there was nothing to change.
bool applyChange(const std::vector<std::uint8_t>& b, std::size_t length, std::vector<std::uint8_t>& changed) {
  changed = b;
  bool any = false;
  const std::size_t end = scanEnd(length);
  for (std::size_t p = 4; p < end; ++p) {
    const char* to = wordAt(b, p, "USA") ? "CZE" : wordAt(b, p, "POL") ? "USA" : nullptr;
    if (!to) continue;
    std::memcpy(&changed[p], to, 3);
    any = true;
  }
  return any;
}

// The kept original when it is the one the library was changed from: the change applied to it
// gives the library's present bytes exactly.
std::optional<LibraryImage> matchingOriginal(const std::string& libraryPath, const LibraryImage& library) {
  const std::string original = SETUP::originalLibraryPath(libraryPath);
  if (!platform::fileExists(original)) return std::nullopt;
  LibraryImage img = readLibrary(original, false);
  if (img.status != 0 || img.length != library.length) return std::nullopt;
  std::vector<std::uint8_t> changed;
  if (!applyChange(img.bytes, img.length, changed) || changed != library.bytes) return std::nullopt;
  return img;
}

// Puts the kept original back in place, with its modification time, and drops the copy.
std::int32_t restoreOriginal(const std::string& libraryPath, const std::string& writePath, const LibraryImage& original) {
  const std::string originalPath = SETUP::originalLibraryPath(libraryPath);
  const auto time = platform::modificationTime(originalPath);
  if (std::int32_t r = replaceLibrary(writePath, original.bytes.data(), original.length); r != 0) return r;
  if (time) platform::setModificationTime(writePath, *time);
  platform::removeEntry(originalPath);
  return 0;
}

}  // namespace

bool SETUP::checkLanguageDll(const char* name, bool change) {
  status = 0;
  if (change) languageDllChangedHere = false;  // a run answers only for its own change
  std::string path = joinPath(gameDir, name);
  // A library that is a link is changed where it points, and only inside the game folder.
  std::optional<std::string> writePath = change ? platform::writablePathInside(gameDir, path) : path;
  if (!writePath) {
    status = -4;
    return false;
  }
  LibraryImage img = readLibrary(*writePath, change);
  if (img.status != 0) {
    status = img.status;
    return false;
  }
  const auto& b = img.bytes;
  std::size_t end = scanEnd(img.length);
  for (std::size_t p = 4; p < end; ++p) {
    if (wordAt(b, p, "CZE")) return true;
    if (wordAt(b, p, "USA") && wordAt(b, p - 4, "RUS") && wordAt(b, p + 4, "CHI")) return true;
  }
  if (!change) return false;
  std::vector<std::uint8_t> changed;
  // A library without a single language word is not the game's: nothing could be patched,
  // and an installation on top of it would not be read in Czech.
  if (!applyChange(b, img.length, changed)) {
    status = kNoLanguageWords;
    return false;
  }
  // The exact bytes from before the change, with their time, are kept for the uninstall.
  const std::string original = originalLibraryPath(path);
  if (!writeNewFile(original, b.data(), img.length)) {
    status = -4;
    return false;
  }
  if (auto time = platform::modificationTime(*writePath)) platform::setModificationTime(original, *time);
  status = replaceLibrary(*writePath, changed.data(), img.length);
  if (status != 0) platform::removeEntry(original);
  else languageDllChangedHere = true;
  return false;
}

void SETUP::undoLanguageDllChange(const char* name) {
  status = 0;
  if (!languageDllChangedHere) return;
  languageDllChangedHere = false;
  const std::string path = joinPath(gameDir, name);
  std::optional<std::string> writePath = platform::writablePathInside(gameDir, path);
  if (!writePath) {
    status = -4;
    return;
  }
  LibraryImage img = readLibrary(*writePath, true);
  if (img.status != 0) {
    status = img.status;
    return;
  }
  if (auto original = matchingOriginal(path, img)) status = restoreOriginal(path, *writePath, *original);
}

void SETUP::restoreLanguageDll(const char* name) {
  status = 0;
  languageDllChangedHere = false;
  std::string path = joinPath(gameDir, name);
  std::optional<std::string> writePath = platform::writablePathInside(gameDir, path);
  if (!writePath) {
    status = -4;
    return;
  }
  LibraryImage img = readLibrary(*writePath, true);
  if (img.status != 0) {
    status = img.status;
    return;
  }
  // The bytes from before the installation, when they are kept and still fit this library.
  if (auto original = matchingOriginal(path, img)) {
    status = restoreOriginal(path, *writePath, *original);
    return;
  }
  // Otherwise the language words are turned back one by one; a kept copy that belongs to
  // another library (the game replaced it since) is no use any more.
  platform::removeEntry(originalLibraryPath(path));
  const auto& b = img.bytes;
  std::size_t end = scanEnd(img.length);
  bool czeFlag = false;
  for (std::size_t p = 4; p < end && !czeFlag; ++p) czeFlag = wordAt(b, p, "CZE");
  std::size_t stop = 0;
  for (std::size_t p = 4; p < end; ++p) {
    bool between = wordAt(b, p - 4, "RUS") && wordAt(b, p + 4, "CHI");
    if (between && wordAt(b, p, "CZE")) {
      czeFlag = false;
      stop = p;
      break;
    }
    if (between && wordAt(b, p, "USA")) {
      stop = p;
      break;
    }
  }
  std::vector<std::uint8_t> restored = b;
  if (stop != 0 && !czeFlag) {
    std::memcpy(&restored[stop], "POL", 3);
  } else if (czeFlag) {
    for (std::size_t p = 4; p < end; ++p) {
      if (wordAt(b, p, "CZE")) std::memcpy(&restored[p], "USA", 3);
      else if (wordAt(b, p, "USA")) std::memcpy(&restored[p], "POL", 3);
    }
  } else {
    return;  // nothing was changed
  }
  status = replaceLibrary(*writePath, restored.data(), img.length);
}

void SETUP::refreshInstallState(mpq::TMPQ* archive) {
  // 1. The game's version as it is now.
  workPath = joinPath(gameDir, nameGameExe.c_str());
  readFileVersion(workPath.c_str(), &gameVersionMajor, nullptr, &gameVersionPatch, nullptr);

  // 2. The localization archive.
  std::string deltaPath = joinPath(gameDir, nameDelta.c_str());
  bool archiveExists = platform::fileExists(deltaPath);
  mpq::TMPQ* own = nullptr;
  bool archiveUnreadable = false;
  if (!archive && archiveExists) {
    own = new mpq::TMPQ(deltaPath.c_str(), nullptr, 0);
    if (own->status != 0) {
      delete own;
      own = nullptr;
      archiveUnreadable = true;
    } else {
      archive = own;
    }
  }

  // 3.-5. The language library.
  needsRepair = false;
  localizationInstalled = checkLanguageDll(nameLangDll.c_str(), false);
  if (status != 0) {
    localizationInstalled = false;
    status = 0;
  }
  if (archiveExists != localizationInstalled) needsRepair = true;
  // An archive that does not open (empty, cut short, damaged) is an installation to repair.
  if (archiveUnreadable) needsRepair = true;
  localizationInstalled = localizationInstalled || archiveExists;

  // 6. The markers inside the archive.
  if (archive) {
    archive->ReadFile(pathVersionFile.c_str(), nullptr);
    if (archive->status != 0 || archive->fileLength == 0 || !archive->fileData) {
      needsRepair = true;
    } else {
      VersionMarker m = parseVersionMarker(archive->fileData, archive->fileLength);
      if (m.items != 3 && m.items != 4) needsRepair = true;
      if (!(m.major == gameVersionMajor && m.patch == gameVersionPatch && (m.items == 4) == hasExpansion)) needsRepair = true;
    }
    if (archive->FindFile((dirLngUsa.str() + nameStringTbl.str()).c_str()) == 0) needsRepair = true;
    if (hasExpansion && archive->FindFile((dirLngUsa.str() + nameExpansionStringTbl.str()).c_str()) == 0) needsRepair = true;
    if ((patchHasPatchStringTbl || hasExpansion) && archive->FindFile((dirLngUsa.str() + namePatchStringTbl.str()).c_str()) == 0)
      needsRepair = true;
    if (!needsRepair && archive->FindFile(pathPatchFile.c_str()) != 0) {
      std::uint32_t count = probePatchArchive();
      if (archive->status == 0 && status == 0) {
        archive->ReadFile(pathPatchFile.c_str(), nullptr);
        if (archive->status != 0 || archive->fileLength == 0 || !archive->fileData) {
          needsRepair = true;
        } else {
          int stored = 0;
          if (!parsePatchMarker(archive->fileData, archive->fileLength, stored) || static_cast<std::uint32_t>(stored) != count)
            needsRepair = true;
        }
      }
    }
  }

  // 7. Subtitles.
  subtitlesInstalled = false;
  if (archive) {
    for (const auto& movie : movieNames) {
      std::string name = dirVideoUsa.str() + movie.str() + ".bik";
      if (archive->FindFile(name.c_str()) != 0) {
        subtitlesInstalled = true;
        break;
      }
    }
  }

  // 8. The labels the main window offers.
  if (localizationInstalled) {
    btnInstall.label = "Přeinstalovat"_cz;
    btnUninstall.label = "Odinstalovat";
  } else {
    btnInstall.label = "Instalovat";
    btnUninstall.label = "";
  }
  btnRepair.label = needsRepair ? std::string_view("Opravit instalaci") : std::string_view();

  // 9. The main window redraws its state display (once it exists).
  if (showInstallState) showInstallState();

  // 10.
  delete own;
}

}  // namespace state
