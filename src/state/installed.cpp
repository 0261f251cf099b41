// Whether the localization is installed, whether it still matches the game, and the change of
// language codes in the game's language library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/file_probe.h"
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
    platform::noteStreamFailure(f);  // the terminal names the file and the reason
    platform::closeFile(f);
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

// The kept original of the library, as far as it could be looked at.
struct KeptOriginal {
  std::optional<LibraryImage> image;  // a file of its own that was read whole
  bool unreadable = false;            // there, but it could not be looked at or read
};

// A kept original is a library from before the change: language words, none of them changed.
bool isUnchangedLibrary(const LibraryImage& img) {
  std::vector<std::uint8_t> changed;
  return !inChangedState(img.view()) && applyChange(img.view(), changed);
}

// Whether the library is damaged: without a single language word (zeroed, say), or a program
// file cut short. What a write cut off by a full disk, a crash or a failing drive leaves.
bool damaged(const LibraryImage& library) {
  std::vector<std::uint8_t> scratch;
  return (!inChangedState(library.view()) && !applyChange(library.view(), scratch)) || cutShort(library.view());
}

// The largest kept original read for a damaged library of another size (the game's is a few
// hundred kilobytes).
constexpr std::uint64_t kLargestLibrary = 64ull << 20;

// The kept original: only a file of its own (no link, no folder, nothing else), looked at
// before a byte of it is read. It is read when it is as long as the library, or when the
// library is damaged (then its length says nothing).
KeptOriginal keptOriginal(const std::string& libraryPath, const LibraryImage& library) {
  KeptOriginal kept;
  const std::string original = SETUP::originalLibraryPath(libraryPath);
  const platform::Presence there = platform::probeFile(original);
  if (there == platform::Presence::absent) return kept;
  if (there == platform::Presence::unreadable) {
    kept.unreadable = true;
    return kept;
  }
  const auto size = platform::plainFileSize(original);
  if (!size) return kept;
  if (*size != library.length && !(damaged(library) && *size <= kLargestLibrary)) return kept;
  LibraryImage img = readLibrary(original, false);
  if (img.status != 0 || img.length != *size) {
    kept.unreadable = true;
    return kept;
  }
  kept.image = std::move(img);
  return kept;
}

// Whether the kept original is the one the library was changed from: unchanged itself, and the
// change applied to it gives the library's present bytes.
bool changedFrom(const LibraryImage& original, const LibraryImage& library) {
  if (original.length != library.length || inChangedState(original.view())) return false;
  std::vector<std::uint8_t> changed;
  return applyChange(original.view(), changed) && std::ranges::equal(changed, library.view());
}

// Whether the damaged library is a damaged copy of the kept original (or of it changed):
// zeroed or otherwise without a word, or cut short out of one of them. A library of its own
// (the game replaced it since) is none of these.
bool damagedCopyOf(const LibraryImage& library, const LibraryImage& original) {
  if (!isUnchangedLibrary(original) || !damaged(library)) return false;
  std::vector<std::uint8_t> scratch;
  if (!inChangedState(library.view()) && !applyChange(library.view(), scratch)) return true;
  if (library.length >= original.length) return false;
  std::vector<std::uint8_t> changed;
  applyChange(original.view(), changed);
  auto startsTheLibrary = [&](const std::vector<std::uint8_t>& whole) {
    return std::equal(library.bytes.begin(), library.bytes.begin() + static_cast<std::ptrdiff_t>(library.length),
                      whole.begin());
  };
  return startsTheLibrary(original.bytes) || startsTheLibrary(changed);
}

// Whether the file at `path` now holds exactly `bytes`: a library is called back only once it
// has been read back.
bool holdsExactly(const std::string& path, std::span<const std::uint8_t> bytes) {
  LibraryImage img = readLibrary(path, false);
  return img.status == 0 && std::ranges::equal(img.view(), bytes);
}

// The kept original goes once the library is back; only an entry of its own is removed (a link
// of that name, never what it points at).
void dropKeptOriginal(const std::string& libraryPath) {
  platform::removeEntry(SETUP::originalLibraryPath(libraryPath));
}

// Writes `bytes` over the library and reads them back. A library that does not read back as
// written gets its earlier bytes and time again: the turn back then changed nothing.
// The new bytes take `time` as their modification time before they are flushed.
std::int32_t writeChecked(const std::string& writePath, std::span<const std::uint8_t> bytes,
                          const LibraryImage& earlier, std::optional<std::int64_t> time) {
  const auto earlierTime = platform::modificationTime(writePath);
  if (std::int32_t r = replaceLibrary(writePath, bytes.data(), bytes.size(), time); r != 0) return r;
  if (holdsExactly(writePath, bytes)) return 0;
  replaceLibrary(writePath, earlier.bytes.data(), earlier.length, earlierTime);
  return status::kLibraryUnreadable;
}

// Puts the kept original back in place, with its modification time, and drops the copy once the
// library reads back as it. Its time is looked at first: nothing is written when it cannot be.
std::int32_t restoreOriginal(const std::string& libraryPath, const std::string& writePath, const LibraryImage& original,
                             const LibraryImage& library) {
  const std::string originalPath = SETUP::originalLibraryPath(libraryPath);
  const auto time = platform::modificationTime(originalPath);
  if (!time) {
    platform::noteFileProblem(originalPath, "čas změny souboru nelze zjistit"_cz.str());
    return status::kLibraryUnreadable;
  }
  if (std::int32_t r = writeChecked(writePath, original.view(), library, time); r != 0) return r;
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
  languageDllCutShort = false;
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
  languageDllCutShort = cutShort(img.view());
  // A library cut short (what a failed write-back leaves) is no library to change, whatever its
  // words read: it is put back from its kept original first, and refused when there is none
  // that it was cut out of.
  if (forChange && languageDllCutShort) {
    const KeptOriginal kept = keptOriginal(path, img);
    if (kept.unreadable) {
      status = status::kLibraryUnreadable;
      return false;
    }
    if (!kept.image || !damagedCopyOf(img, *kept.image)) {
      platform::noteFileProblem(path, "knihovna je zkrácená a nemá původní kopii, ze které by šla obnovit"_cz.str());
      status = status::kLibraryDamaged;
      return false;
    }
    if (!write) return false;
    status = restoreOriginal(path, *writePath, *kept.image, img);
    if (status != 0) return false;
    img = *kept.image;
    languageDllCutShort = false;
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
  if (status != 0)
    platform::removeEntry(original);
  else
    languageDllChangedHere = true;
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
  // The kept original decides what comes back; one that cannot be read stops the turn back
  // before anything changes (its bytes and time are what the library is restored to).
  const KeptOriginal kept = keptOriginal(path, img);
  if (kept.unreadable) {
    status = status::kLibraryUnreadable;
    return;
  }
  // The bytes from before the installation, when they are kept and still fit this library, or
  // when the library is a damaged copy of them: that is the case they are kept for.
  if (kept.image && (changedFrom(*kept.image, img) || damagedCopyOf(img, *kept.image))) {
    status = restoreOriginal(path, writePath, *kept.image, img);
    return;
  }
  if (!wordByWord) return;
  // Otherwise the language words are turned back one by one; a kept copy that belongs to
  // another library (the game replaced it since) is no use any more, once the library is back
  // and reads so.
  std::vector<std::uint8_t> restored;
  if (!turnBack(img.view(), restored)) {
    // Not changed: the library is back as it is, when it is a library at all. The kept copy
    // of one without a single language word stays (it may be the only good one).
    if (isUnchangedLibrary(img)) dropKeptOriginal(path);
    return;
  }
  // A kept copy that no longer fits (cut short by a power cut, say) still carries the library's
  // time from before the change: the library gets it back with its words.
  std::optional<std::int64_t> time;
  if (platform::plainFileSize(originalLibraryPath(path))) time = platform::modificationTime(originalLibraryPath(path));
  status = writeChecked(writePath, restored, img, time);
  if (status == 0) dropKeptOriginal(path);
}

void SETUP::refreshInstallState(mpq::TMPQ* archive) {
  // A file that is there but cannot be looked at or read is noted as the game-file fault (the
  // caller stops on it); what this refresh finds is then no answer.
  gameFileFault.reset();

  // The game's version as it is now: a Game.exe that cannot be read has no version 0.
  readGameVersion();

  // The localization archive: the caller's, or opened here for this refresh (and closed at its
  // end).
  std::string deltaPath = joinPath(gameDir, nameDelta.c_str());
  bool archiveExists = probeGameFile(deltaPath) != platform::Presence::absent;
  std::unique_ptr<mpq::TMPQ> own;
  bool archiveUnreadable = false;
  if (!archive && archiveExists && !gameFileFault) {
    own = openGameArchive(deltaPath);
    if (!own || own->status != 0) {
      own.reset();
      archiveUnreadable = true;
    } else {
      archive = own.get();
    }
  }

  // The language library: changed or not, and whether that agrees with the archive. A library
  // that is missing counts as unchanged; one that is there but cannot be read is a fault.
  needsRepair = false;
  localizationInstalled = checkLanguageDll(nameLangDll.c_str(), false);
  if (status != 0) {
    const std::string library = joinPath(gameDir, nameLangDll.c_str());
    if (probeGameFile(library) == platform::Presence::present) noteGameFileFault(library, nullptr);
    localizationInstalled = false;
    status = 0;
  }
  if (archiveExists != localizationInstalled) needsRepair = true;
  // An archive that does not open (empty, cut short, damaged) is an installation to repair.
  if (archiveUnreadable) needsRepair = true;
  localizationInstalled = localizationInstalled || archiveExists;
  // A library cut short is no installation in order, even where its words read as changed:
  // the repair puts it back from its kept original (or says why it cannot).
  if (localizationInstalled && languageDllCutShort) needsRepair = true;

  // The markers inside the archive: the game's version it was made for, the three tables, and
  // the number of files the game's patch archive had then.
  // A marker whose read failed because the archive's file could not be read is no damaged
  // marker: that is noted as the game-file fault, not offered for repair.
  auto readMarker = [&](const char* name) {
    archive->ReadFile(name, nullptr);
    if (archive->status != 0) takeGameFileFailure(deltaPath);
  };
  if (archive) {
    readMarker(pathVersionFile.c_str());
    if (archive->status != 0 || archive->fileLength == 0 || !archive->fileData) {
      needsRepair = true;
    } else {
      VersionMarker m = parseVersionMarker(archive->fileData, archive->fileLength);
      if (m.items != 3 && m.items != 4) needsRepair = true;
      if (!(m.major == gameVersionMajor && m.patch == gameVersionPatch && (m.items == 4) == hasExpansion))
        needsRepair = true;
    }
    if (archive->FindFile((dirLngUsa.str() + nameStringTbl.str()).c_str()) == 0) needsRepair = true;
    if (hasExpansion && archive->FindFile((dirLngUsa.str() + nameExpansionStringTbl.str()).c_str()) == 0)
      needsRepair = true;
    if ((patchHasPatchStringTbl || hasExpansion) &&
        archive->FindFile((dirLngUsa.str() + namePatchStringTbl.str()).c_str()) == 0)
      needsRepair = true;
    if (!needsRepair && archive->FindFile(pathPatchFile.c_str()) != 0) {
      std::uint32_t count = probePatchArchive();
      if (archive->status == 0 && status == 0) {
        readMarker(pathPatchFile.c_str());
        if (archive->status != 0 || archive->fileLength == 0 || !archive->fileData) {
          needsRepair = true;
        } else {
          int stored = 0;
          if (!parsePatchMarker(archive->fileData, archive->fileLength, stored) ||
              static_cast<std::uint32_t>(stored) != count)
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
      readMarker(nameInstalledMarker.c_str());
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
