// Whether the localization is installed, whether it still matches the game, and the change of
// language codes in the game's language library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "state/language_words.h"
#include "state/markers.h"
#include "state/setup.h"
#include "state/status.h"

using platform::operator""_cz;

namespace state {

namespace {

using namespace langlib;

// The whole library. Only a run that changes it opens it for writing: that open is also the
// test whether the game is running (a running game keeps its library locked: -4).
struct LibraryImage {
  std::vector<std::uint8_t> bytes;
  std::size_t length = 0;  // of `bytes`, once read
  std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
  std::int32_t status = 0;
};

LibraryImage readLibrary(const std::string& path, bool forWriting) {
  LibraryImage img;
  std::FILE* f = platform::openFile(path, forWriting ? "r+b" : "rb");
  if (!f) {
    img.status = status::kLibraryNotOpened;
    return img;
  }
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    img.status = status::kLibraryUnreadable;
    return img;
  }
  try {
    img.bytes.assign(static_cast<std::size_t>(length), 0);
  } catch (const std::bad_alloc&) {
    std::fclose(f);
    img.status = status::kOutOfMemory;
    return img;
  }
  if (std::fread(img.bytes.data(), 1, static_cast<std::size_t>(length), f) != static_cast<std::size_t>(length)) {
    if (std::ferror(f)) platform::noteStreamFailure(f);
    platform::closeFile(f);
    img.status = status::kLibraryUnreadable;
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
// never leaves the game a half-changed library. The library keeps its access rights; with a
// `time` the new bytes take it before they are put on the disk, so the time lasts as they do.
std::int32_t replaceLibrary(const std::string& path, const std::uint8_t* bytes, std::size_t length,
                            std::optional<std::int64_t> time = std::nullopt) {
  const std::string temp = SETUP::newLibraryPath(path);
  if (!writeNewFile(temp, bytes, length)) return status::kLibraryNotOpened;
  if (time) platform::setModificationTime(temp, *time);
  if (!platform::renameFile(temp, path)) {
    platform::removeEntry(temp);
    return status::kLibraryNotOpened;
  }
  return 0;
}

// The kept original when it is the one the library was changed from: a file of its own (no
// link, no folder, nothing else) exactly as long as the library, checked before a byte of it is
// read; itself unchanged; and the change applied to it gives the library's present bytes.
std::optional<LibraryImage> matchingOriginal(const std::string& libraryPath, const LibraryImage& library) {
  const std::string original = SETUP::originalLibraryPath(libraryPath);
  const auto size = platform::plainFileSize(original);
  if (!size || *size != library.length) return std::nullopt;
  LibraryImage img = readLibrary(original, false);
  if (img.status != 0 || img.length != library.length) return std::nullopt;
  if (inChangedState(img.view())) return std::nullopt;
  std::vector<std::uint8_t> changed;
  if (!applyChange(img.view(), changed) || !std::ranges::equal(changed, library.view())) return std::nullopt;
  return img;
}

// The kept original goes once the library is back; only an entry of its own is removed (a link
// of that name, never what it points at).
void dropKeptOriginal(const std::string& libraryPath) { platform::removeEntry(SETUP::originalLibraryPath(libraryPath)); }

// Puts the kept original back in place, with its modification time, and drops the copy.
std::int32_t restoreOriginal(const std::string& libraryPath, const std::string& writePath, const LibraryImage& original) {
  const std::string originalPath = SETUP::originalLibraryPath(libraryPath);
  const auto time = platform::modificationTime(originalPath);
  if (std::int32_t r = replaceLibrary(writePath, original.bytes.data(), original.length, time); r != 0) return r;
  dropKeptOriginal(libraryPath);
  return 0;
}

}  // namespace

bool SETUP::checkLanguageDll(const char* name, bool change) { return examineLanguageDll(name, change, change); }

bool SETUP::languageDllChangeable(const char* name) {
  examineLanguageDll(name, true, false);
  return status == 0;
}

bool SETUP::examineLanguageDll(const char* name, bool forChange, bool write) {
  status = 0;
  if (forChange) languageDllChangedHere = false;  // a run answers only for its own change
  std::string path = joinPath(gameDir, name);
  // A library that is a link is changed where it points, and only inside the game folder.
  std::optional<std::string> writePath = forChange ? platform::writablePathInside(gameDir, path) : path;
  if (!writePath) {
    platform::noteFileProblem(path, "odkaz vede mimo adresář hry"_cz.str());
    status = status::kLibraryNotOpened;
    return false;
  }
  LibraryImage img = readLibrary(*writePath, forChange);
  if (img.status != 0) {
    status = img.status;
    return false;
  }
  if (inChangedState(img.view())) return true;
  if (!forChange) return false;
  const auto& b = img.bytes;
  std::vector<std::uint8_t> changed;
  // A library without a single language word is not the game's: nothing could be patched,
  // and an installation on top of it would not be read in Czech.
  if (!applyChange(img.view(), changed)) {
    status = status::kNoLanguageWords;
    return false;
  }
  if (!write) return false;
  // The exact bytes from before the change, with their time, are kept for the uninstall.
  const std::string original = originalLibraryPath(path);
  // The copy, its time and its name are on the disk before the library changes: after a power
  // cut a changed library always has its original beside it.
  if (!writeNewFile(original, b.data(), img.length)) {
    status = status::kLibraryNotOpened;
    return false;
  }
  if (auto time = platform::modificationTime(*writePath)) platform::setModificationTime(original, *time);
  if (!platform::syncFile(original) || !platform::syncFolderOf(original)) {
    platform::removeEntry(original);
    status = status::kLibraryNotOpened;
    return false;
  }
  status = replaceLibrary(*writePath, changed.data(), img.length);
  if (status != 0) platform::removeEntry(original);
  else languageDllChangedHere = true;
  return false;
}

namespace {

// The library opened to be turned back: where it is written (a link is followed, but only inside
// the game folder) and its bytes; a nonzero status when it cannot be had.
struct LibraryToRestore {
  std::string writePath;
  LibraryImage image;
  std::int32_t status = status::kOk;
};

LibraryToRestore openToRestore(const std::string& gameDir, const std::string& path) {
  LibraryToRestore library;
  std::optional<std::string> writePath = platform::writablePathInside(gameDir, path);
  if (!writePath) {
    platform::noteFileProblem(path, "odkaz vede mimo adresář hry"_cz.str());
    library.status = status::kLibraryNotOpened;
    return library;
  }
  library.writePath = *writePath;
  library.image = readLibrary(library.writePath, true);
  library.status = library.image.status;
  return library;
}

}  // namespace

void SETUP::undoLanguageDllChange(const char* name) {
  status = 0;
  if (languageDllChangedHere) turnBackLanguageDll(name, false);
}

void SETUP::restoreLanguageDll(const char* name) {
  status = 0;
  turnBackLanguageDll(name, true);
}

void SETUP::turnBackLanguageDll(const char* name, bool wordByWord) {
  languageDllChangedHere = false;
  const std::string path = joinPath(gameDir, name);
  LibraryToRestore library = openToRestore(gameDir, path);
  if (library.status != status::kOk) {
    status = library.status;
    return;
  }
  const std::string& writePath = library.writePath;
  const LibraryImage& img = library.image;
  // The bytes from before the installation, when they are kept and still fit this library.
  if (auto original = matchingOriginal(path, img)) {
    status = restoreOriginal(path, writePath, *original);
    return;
  }
  if (!wordByWord) return;
  // Otherwise the language words are turned back one by one; a kept copy that belongs to
  // another library (the game replaced it since) is no use any more, once the library is back.
  std::vector<std::uint8_t> restored;
  if (!turnBack(img.view(), restored)) {
    dropKeptOriginal(path);  // the library was not changed: it is back as it is
    return;
  }
  // A kept copy that no longer fits (cut short by a power cut, say) still carries the library's
  // time from before the change: the library gets it back with its words.
  std::optional<std::int64_t> time;
  if (platform::plainFileSize(originalLibraryPath(path))) time = platform::modificationTime(originalLibraryPath(path));
  status = replaceLibrary(writePath, restored.data(), img.length, time);
  if (status == 0) dropKeptOriginal(path);
}

void SETUP::refreshInstallState(mpq::TMPQ* archive) {
  // The game's version as it is now.
  workPath = joinPath(gameDir, nameGameExe.c_str());
  readFileVersion(workPath.c_str(), &gameVersionMajor, nullptr, &gameVersionPatch, nullptr);

  // The localization archive: the caller's, or opened here for this refresh (and closed at its
  // end).
  std::string deltaPath = joinPath(gameDir, nameDelta.c_str());
  bool archiveExists = platform::fileExists(deltaPath);
  std::unique_ptr<mpq::TMPQ> own;
  bool archiveUnreadable = false;
  if (!archive && archiveExists) {
    own = std::make_unique<mpq::TMPQ>(deltaPath.c_str(), nullptr, 0);
    if (own->status != 0) {
      own.reset();
      archiveUnreadable = true;
    } else {
      archive = own.get();
    }
  }

  // The language library: changed or not, and whether that agrees with the archive.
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

  // The markers inside the archive: the game's version it was made for, the three tables, and
  // the number of files the game's patch archive had then.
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

  // Subtitles count as installed only when the "installed" marker lists them and all six
  // videos are in the archive. Any other mix (some videos, or a marker without its videos) is
  // an unfinished subtitle run: shown as such and offered for repair.
  subtitlesInstalled = false;
  subtitlesIncomplete = false;
  if (archive) {
    int videos = 0;
    for (const auto& movie : movieNames) {
      std::string name = dirVideoUsa.str() + movie.str() + ".bik";
      if (archive->FindFile(name.c_str()) != 0) ++videos;
    }
    bool listed = false;
    if (archive->FindFile(nameInstalledMarker.c_str()) != 0) {
      archive->ReadFile(nameInstalledMarker.c_str(), nullptr);
      if (archive->status == 0 && archive->fileData)
        listed = installedMarkerLists(archive->fileData, archive->fileLength, kSubtitlesPart);
    }
    const int all = static_cast<int>(std::size(movieNames));
    subtitlesInstalled = listed && videos == all;
    subtitlesIncomplete = !subtitlesInstalled && (listed || videos != 0);
    if (subtitlesIncomplete) needsRepair = true;
  }

  // The commands the main window offers.
  if (localizationInstalled) {
    btnInstall.label = "Přeinstalovat"_cz;
    btnUninstall.label = "Odinstalovat";
  } else {
    btnInstall.label = "Instalovat";
    btnUninstall.label = "";
  }
  btnRepair.label = needsRepair ? std::string_view("Opravit instalaci") : std::string_view();

  // The main window redraws its state display (once it exists).
  if (showInstallState) showInstallState();
}

}  // namespace state
