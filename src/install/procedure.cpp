#include "install/procedure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/filelist.h"
#include "install/merge.h"
#include "mpq/digest.h"
#include "mpq/tmpq.h"
#include "platform/file_probe.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/markers.h"
#include "state/report.h"
#include "state/setup.h"
#include "state/status.h"

using platform::operator""_cz;

namespace install {

namespace {

// AddFile refuses a name the archive already holds with the archive's "not found" code; here it
// means the name is present.
constexpr std::int32_t kNameAlreadyPresent = mpq::kNotFound;

// Gives `bytes` (std::malloc'ed, taken over) to the target and adds them as `name`.
void addTaken(mpq::TMPQ& target, const char* name, std::uint8_t* bytes, std::uint32_t length) {
  target.GiveFileData(bytes, length);
  target.AddFile(name, 1);
}

// The bytes just read by `source` go to the target, which adds them as `name`.
void handOver(mpq::TMPQ& source, mpq::TMPQ& target, const char* name) {
  std::uint32_t length = 0;
  std::uint8_t* bytes = source.TakeFileData(length);
  addTaken(target, name, bytes, length);
}

// A marker text (no terminating zero) added to the target; the result stays in its status.
void addText(mpq::TMPQ& target, const char* name, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length == 0) return;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(length));
  if (!bytes) {
    target.status = mpq::kNoMemory;
    return;
  }
  std::memcpy(bytes, text, length);
  addTaken(target, name, bytes, static_cast<std::uint32_t>(length));
}

// Where the installation's progress stands as each step begins, in percent. The bar rises
// through them in this order.
namespace progress {
constexpr std::int32_t kLibraryChecked = 5;
constexpr std::int32_t kTemplate = 6;
constexpr std::int32_t kArchiveOpened = 15;
constexpr std::int32_t kMarkers = 16;
constexpr std::int32_t kPatchCount = 17;
constexpr std::int32_t kLoadingScreen = 18;
constexpr std::int32_t kLoadingScreenCopied = 20;
constexpr std::int32_t kDictionaries = 36;  // up to the string table's game stage
constexpr std::int32_t kFileList = 80;         // up to kFileListEnd
constexpr std::int32_t kFileListEnd = 99;
constexpr std::int32_t kDone = 100;
// The subtitles: the videos' units spread over whole percents from kVideos to kVideosEnd.
constexpr std::int32_t kSubtitlesStart = 0;
constexpr std::int32_t kVideos = 1;
constexpr std::int32_t kVideosEnd = 99;
}  // namespace progress

// The progress of a string table's stages.
struct TableProgress {
  std::int32_t readCzech, readEnglish, readGame, merge, write;
};
namespace progress {
constexpr TableProgress kStringTable{24, 26, 50, 55, 68};
constexpr TableProgress kExpansionTable{28, 30, 58, 60, 72};
constexpr TableProgress kPatchTable{32, 34, 63, 65, 76};
}  // namespace progress

// One of the three string tables of an installation: where its parts come from, where they are
// kept during the run, and the failure step and progress of each stage.
struct StringTable {
  bool inPackage;  // the package's Czech and English tables are read
  bool inGame;     // the game has the table: it is read, merged and written
  const char* czechName;
  const char* englishName;
  const char* gameName;
  const char* gameArchive;
  std::unique_ptr<TBL> RunTables::*czech;
  std::unique_ptr<TBL> RunTables::*english;
  std::unique_ptr<TBL> RunTables::*game;
  struct {
    const char* readCzech;
    const char* readEnglish;
    const char* readGame;
    const char* merge;
    const char* write;
  } step;
  TableProgress at;
};

std::unique_ptr<mpq::TMPQ> openArchive(const std::string& path, bool writable) {
  return std::make_unique<mpq::TMPQ>(path.c_str(), nullptr, writable ? 1 : 0);
}

// A whole file copied through the platform layer into a new file `to` (created afresh, never
// through a link of that name); false (and no copy left) when that fails.
bool copyWholeFile(const std::string& from, const std::string& to) {
  std::FILE* in = platform::openFile(from, "rb");
  if (!in) return false;
  std::FILE* out = platform::createNewFile(to);
  if (!out) {
    std::fclose(in);
    return false;
  }
  std::vector<std::uint8_t> buffer(1u << 20);
  bool ok = true;
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) {
      platform::noteStreamFailure(out);
      ok = false;
    }
    if (n < buffer.size() || !ok) break;
  }
  if (std::ferror(in)) {
    platform::noteStreamFailure(in);
    ok = false;
  }
  platform::closeFile(in);
  if (!platform::closeFile(out)) ok = false;
  if (!ok) platform::removeEntry(to);
  return ok;
}

// The "installed" marker: the chosen parts, one number a line. The subtitles (part 10) are
// listed only once the videos are in the archive, so a marker never claims videos it lacks.
std::string installedMarker(const InstallChoices& choices, bool withSubtitles) {
  std::vector<int> parts;
  for (int k = 1; k <= kChoiceCount; ++k)
    if (choices.chosen(k) && (k != kChoiceSubtitles || withSubtitles)) parts.push_back(k);
  return state::composeInstalledMarker(parts);
}

// The package's template written to a new file at `path`; 0, or the status to report.
std::int32_t writeTemplate(state::SETUP& s, const std::string& path) {
  std::uint32_t length = 0;
  std::int32_t archiveStatus = 0;
  std::uint8_t* bytes = s.takePackageFile((s.dirFiles.str() + s.nameDelta.str()).c_str(), length, &archiveStatus);
  if (!bytes) return archiveStatus != 0 ? archiveStatus : mpq::kFileFailed;
  std::FILE* out = platform::createNewFile(path);
  bool ok = out != nullptr;
  if (out) {
    ok = std::fwrite(bytes, 1, length, out) == length;
    if (!ok) platform::noteStreamFailure(out);
    ok = platform::closeFile(out) && ok;
  }
  std::free(bytes);
  if (!ok) platform::removeEntry(path);
  return ok ? 0 : mpq::kFileFailed;
}

// A path that names its volume: a drive letter, or a path from the root of a host whose paths
// begin with '/' (where the Linux build finds its game folders).
bool namesVolume(const std::string& dir) {
  if (dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')))
    return true;
  return !dir.empty() && dir[0] == '/';
}

}  // namespace

void ButtonClick(InstallChoices& choices) {
  if (choices.busy()) return;
  state::SETUP& s = choices.setup();
  if (InstallView* view = choices.view()) view->playClick();

  // A game without the language library (its versions from 1.14 on) cannot take the
  // localization: say so before anything in the game folder changes.
  s.gameFileFault.reset();
  const bool libraryMissing = s.languageLibraryMissing();
  if (state::stopOnGameFileFault(s, [&](const char* text) { choices.showMessage(text); })) {
    choices.installResult = 1;
    if (InstallView* view = choices.view()) view->close(1);
    return;
  }
  if (libraryMissing) {
    s.message.format("%s\n          Soubor %s nenalezen!\nInstalace nic nezměnila."_cz.c_str(),
                     "Tato verze hry Diablo II není podporována!"_cz.c_str(), s.nameLangDll.c_str());
    choices.showMessage(s.message.c_str());
    choices.installResult = 1;
    if (InstallView* view = choices.view()) view->close(1);
    return;
  }

  // A folder the installer may not write into (Program Files without administrator rights, a
  // read-only drive): say so before the run starts changing the game.
  if (!platform::canCreateFiles(s.gameDir)) {
    state::composeFolderNotWritable(s);
    choices.showMessage(s.message.c_str());
    choices.installResult = 1;
    if (InstallView* view = choices.view()) view->close(1);
    return;
  }

  // One run at a time in a game folder.
  auto lock = state::lockGameFolder(s, [&](const char* text) { choices.showMessage(text); });
  if (!lock) {
    choices.installResult = -1;
    return;
  }

  // Stale copies in the player's VirtualStore would hide what this run writes from the game.
  if (!s.removeVirtualStoreCopies()) {
    s.message.format("%s VirtualStore!", s.textInstallError.c_str());
    choices.showMessage(s.message.c_str());
    choices.installResult = 1;
    if (InstallView* view = choices.view()) view->close(1);
    return;
  }

  // Kilobytes. The existing archive stays until the new one is complete, so it takes no part
  // of the space the run needs.
  const bool measured = namesVolume(s.gameDir);
  std::uint64_t freeKb = 0;
  if (measured) {
    auto bytes = choices.freeSpace ? choices.freeSpace(s.gameDir) : std::nullopt;
    freeKb = bytes ? *bytes / 1024 : 0;
  }
  std::uint64_t required = kRequiredKilobytes;
  if (s.subtitleArchiveFound && choices.chosen(kChoiceSubtitles)) {
    auto archive = openArchive(s.subtitleArchivePath.str(), false);
    if (archive->status == 0) {
      std::uint64_t sum = 0;
      for (const auto& movie : s.movieNames) {
        const std::string name = s.dirMovies.str() + movie.str() + ".bik";
        if (archive->FindFile(name.c_str())) sum += archive->FileSize(name.c_str());
      }
      required += sum / 1024;
    }
  }
  const std::uint64_t available = freeKb;
  if (measured && available < required) {
    s.message.format(
        "V adresáři hry není dostatek volného místa pro instalaci češtiny.\n\nAdresář: %s\nPožadováno: %llukB\nVolného: %llukB"_cz
            .c_str(),
        platform::forDisplay(s.gameDir).c_str(), static_cast<unsigned long long>(required), static_cast<unsigned long long>(available));
    choices.showMessage(s.message.c_str());
    return;
  }

  runInstallation(choices);
  if (choices.installResult == 0 && s.subtitleArchiveFound && choices.chosen(kChoiceSubtitles) &&
      !s.subtitleArchivePath.empty())
    installSubtitles(choices);
  if (InstallView* view = choices.view()) view->close(1);
}

namespace {

// The message of a run the user cancelled with "Zrušit".
void reportCancelled(InstallChoices& choices, bool subtitles) {
  state::SETUP& s = choices.setup();
  s.message = subtitles ? "Instalace titulků přerušena. Čeština zůstává nainstalována bez titulků."_cz.c_str()
                        : "Instalace přerušena. Hra zůstala, jak byla."_cz.c_str();
  choices.showMessage(s.message.c_str());
  choices.installResult = 1;
}

void runLocalization(InstallChoices& choices);

}  // namespace

void runInstallation(InstallChoices& choices) {
  try {
    runLocalization(choices);
  } catch (const RunCancelled&) {
    // Unwound from a safe point: the archive is closed and the folder's lock is released. The
    // run changed nothing the game sees yet; its working copy goes as a failed run's does.
    state::SETUP& s = choices.setup();
    const std::int32_t status = s.status;
    s.undoLanguageDllChange(s.nameLangDll.c_str());
    s.status = status;
    choices.finishInstall(nullptr, nullptr, false);
    reportCancelled(choices, false);
  }
}

namespace {

void runLocalization(InstallChoices& choices) {
  state::SETUP& s = choices.setup();
  choices.installResult = 0;
  auto lock = state::lockGameFolder(s, [&](const char* text) { choices.showMessage(text); });
  if (!lock) {
    choices.installResult = -1;
    return;
  }
  choices.setBusy(true);
  choices.processMessages();
  state::removeLeftovers(s);
  // Redirects belong to the run whose dictionaries made them: the run starts with none and drops
  // what is left of its own at its end, whatever the outcome, so no later run copies a file from
  // the game's archives for a part it installs in Czech.
  s.fileList.reset();
  struct DropRedirects {
    state::SETUP& s;
    ~DropRedirects() { s.fileList.reset(); }
  } dropRedirects{s};

  const std::string finalPath = deltaPath(s);
  const std::string workPath = deltaWorkPath(s);
  std::unique_ptr<mpq::TMPQ> target;
  RunTables t;

  // Every failed step: its message, the number as the run's result, everything released, the
  // unfinished archive deleted. What the game folder held before stays: an earlier archive is
  // untouched, and a library this run changed gets its bytes back.
  auto fail = [&](const char* step, std::int32_t number) {
    s.message.format("%s %s%d!", s.textInstallError.c_str(), step, number);
    const std::int32_t shownStatus = s.status;
    s.undoLanguageDllChange(s.nameLangDll.c_str());
    s.status = shownStatus;
    choices.showMessage(s.message.c_str());
    choices.installResult = number != 0 ? number : -1;
    choices.finishInstall(std::move(target), &t, false);
  };

  // The language library: only looked at here. Its change is one of the two things the game
  // sees, and both come last, once everything else is built: a run stopped before them (killed,
  // or by a power cut) leaves the game as it was.
  s.languageDllChangeable(s.nameLangDll.c_str());
  choices.showProgress(progress::kLibraryChecked, kPhaseLocalization);
  if (s.status != 0) return fail("dll-", s.status);

  // The package's template archive, extracted under the working name.
  choices.showProgress(progress::kTemplate, kPhaseLocalization);
  if (!s.package) return fail("mpq-c", mpq::kNotFound);  // as a package without the template
  if (std::int32_t r = writeTemplate(s, workPath); r != 0) return fail("mpq-c", r);

  // The new archive, opened writable.
  choices.showProgress(progress::kArchiveOpened, kPhaseLocalization);
  target = openArchive(workPath, true);
  if (target->status != 0) return fail("mpq-o", target->status);

  // Markers: the version text and the chosen parts. A marker the template already holds
  // keeps the template's copy; any other failure to add one fails the run, since a run without
  // its markers would pass for a complete installation.
  auto markerFailed = [&] { return target->status != 0 && target->status != kNameAlreadyPresent; };
  choices.showProgress(progress::kMarkers, kPhaseLocalization);
  std::int32_t v[4] = {0, 0, 0, 0};
  s.readFileVersion(s.executablePath.c_str(), &v[0], &v[1], &v[2], &v[3]);
  const std::string own = s.status == 0 ? state::markerInstallerVersion(v[0], v[1], v[2], v[3]) : std::string();
  const std::string version = state::composeVersionMarker(s.gameVersionMajor, s.gameVersionPatch, s.hasExpansion,
                                                          s.releaseTag.c_str(), own.c_str());
  addText(*target, s.pathVersionFile.c_str(), version.c_str());
  if (markerFailed()) return fail("mpq-w-mark", target->status);
  choices.dropUnavailableChoices();
  addText(*target, s.nameInstalledMarker.c_str(), installedMarker(choices, false).c_str());
  if (markerFailed()) return fail("mpq-w-mark", target->status);

  // The patch archive's file count; a version that could not be read above leaves status
  // set, and then there is no count either.
  choices.showProgress(progress::kPatchCount, kPhaseLocalization);
  s.gameFileFault.reset();
  const std::uint32_t count = s.probePatchArchive();
  if (s.gameFileFault) {
    // There but not readable: an installation without the count would never see the patch
    // archive change. The terminal names the file under the message.
    platform::noteFailureAgain(*s.gameFileFault);
    return fail("mpq-r-patch", s.status);
  }
  if (s.status == 0) {
    addText(*target, s.pathPatchFile.c_str(), state::composePatchMarker(count).c_str());
    if (markerFailed()) return fail("mpq-w-mark", target->status);
  }

  // The loading screen of the patch archive.
  choices.showProgress(progress::kLoadingScreen, kPhaseLocalization);
  if (s.hasPatchArchive) {
    auto patch = openArchive(state::SETUP::joinPath(s.gameDir, s.namePatchD2.c_str()), false);
    const std::string from = s.dirGlobalLoading.str() + "\\" + s.nameLoadingScreen.str();
    // The patch archive was there at start-up: one that no longer opens is a failure, not a
    // game without a loading screen of its own.
    if (patch->status != 0) return fail("mpq-w-load", patch->status + state::status::kArchive);
    if (patch->FindFile(from.c_str())) {
      patch->ReadFile(from.c_str(), nullptr);
      // A loading screen that cannot be read whole is not copied in part.
      if (patch->status != 0) return fail("mpq-w-load", patch->status + state::status::kArchive);
      choices.showProgress(progress::kLoadingScreenCopied, kPhaseLocalization);
      const std::string to = s.dirLocalUi.str() + "\\" + s.nameLoadingScreen.str();
      target->RemoveFile(to.c_str());
      handOver(*patch, *target, to.c_str());
      if (target->status != 0) return fail("mpq-w-load", target->status);
    }
  }

  // The three string tables, each through the same three stages: the package's Czech and
  // English tables read, the game's table read and merged with them, the result written.
  const StringTable tables[] = {
      {true, true, s.nameStrCz.c_str(), s.nameStrEn.c_str(), s.nameStringTbl.c_str(),
       s.patchHasStringTbl ? s.namePatchD2.c_str() : s.nameD2data.c_str(), &RunTables::strCz, &RunTables::strEn,
       &RunTables::gameString, {"mpq-r-tbls1", "mpq-r-tbls2", "mpq-r-tbls3", "coll-m-tbls", "mpq-w-tbls1"},
       progress::kStringTable},
      {s.hasExpansion, s.hasExpansion, s.nameExpCz.c_str(), s.nameExpEn.c_str(), s.nameExpansionStringTbl.c_str(),
       s.patchHasExpansionStringTbl ? s.namePatchD2.c_str() : s.nameD2exp.c_str(), &RunTables::expCz,
       &RunTables::expEn, &RunTables::gameExpansion,
       {"mpq-r-tble1", "mpq-r-tble2", "mpq-r-tble3", "coll-m-tble", "mpq-w-tble1"},
       progress::kExpansionTable},
      {true, s.patchHasPatchStringTbl || s.hasExpansion, s.namePatchCz.c_str(), s.namePatchEn.c_str(),
       s.namePatchStringTbl.c_str(), s.patchHasPatchStringTbl ? s.namePatchD2.c_str() : s.nameD2exp.c_str(),
       &RunTables::patchCz, &RunTables::patchEn, &RunTables::gamePatch,
       {"mpq-r-tblp1", "mpq-r-tblp2", "mpq-r-tblp3", "coll-m-tblp", "mpq-w-tblp3"},
       progress::kPatchTable},
  };

  const std::string files = s.dirFiles.str();
  for (const StringTable& table : tables) {
    choices.showProgress(table.at.readCzech, kPhaseLocalization);
    if (!table.inPackage) continue;
    if (!(t.*table.czech = readPackageTable(s, files.c_str(), table.czechName))) return fail(table.step.readCzech, s.status);
    choices.showProgress(table.at.readEnglish, kPhaseLocalization);
    if (!(t.*table.english = readPackageTable(s, files.c_str(), table.englishName)))
      return fail(table.step.readEnglish, s.status);
  }

  // The dictionaries of the parts not chosen turn their Czech texts back to English.
  applyDictionaries(choices, t.strCz.get(), t.strEn.get(), t.expCz.get(), t.expEn.get(), t.patchCz.get(),
                    t.patchEn.get(), progress::kDictionaries, progress::kStringTable.readGame);
  if (choices.installResult != 0) return fail("dict-m-tbl", choices.installResult);

  // The game's tables, each merged as soon as it is read.
  const std::string eng = s.dirLngEng.str();
  for (const StringTable& table : tables) {
    choices.showProgress(table.at.readGame, kPhaseLocalization);
    if (!table.inGame) continue;
    if (!(t.*table.game = readGameTable(s, eng.c_str(), table.gameName, table.gameArchive)))
      return fail(table.step.readGame, s.status);
    choices.showProgress(table.at.merge, kPhaseLocalization);
    mergeByReference(s, (t.*table.czech).get(), (t.*table.english).get(), (t.*table.game).get(), choices.mergeObserver);
    if (s.status != 0) return fail(table.step.merge, s.status);
  }

  // Only now, with every table merged, is anything of them written.
  const std::string usa = s.dirLngUsa.str();
  for (const StringTable& table : tables) {
    choices.showProgress(table.at.write, kPhaseLocalization);
    if (!table.inGame) continue;
    writeTable(s, target.get(), (t.*table.game).get(), usa.c_str(), table.gameName);
    if (s.status != 0) return fail(table.step.write, s.status);
  }

  // The package's file list: the further files of the localization.
  copyFileList(choices, target.get(), progress::kFileList, progress::kFileListEnd);
  if (s.status != 0) return fail("fc-w-tabs", s.status);

  // The new archive is complete. Now the two changes the game sees, one right after the other,
  // in the order that never leaves a changed library without an archive: on a first
  // installation the archive comes first (a run stopped between them leaves it beside the
  // unchanged library, which the game runs with as before and repair completes; a library that
  // cannot be changed takes it away again); over an earlier installation the library comes
  // first (the earlier archive stands beside it until the new one replaces it).
  // Every byte of it handed to the system, or the run fails here; renameFile then puts them on
  // the disk before the archive takes its name.
  if (!target->file || std::fflush(target->file) != 0 || std::ferror(target->file)) {
    if (target->file) platform::noteStreamFailure(target->file);
    return fail("mpq-w-vur", mpq::kFileFailed);
  }
  target->Close();
  const platform::Presence earlier = platform::probeFile(finalPath);
  if (earlier == platform::Presence::unreadable) return fail("mpq-w-vur", mpq::kFileFailed);
  if (earlier == platform::Presence::absent) {
    if (!platform::renameFile(workPath, finalPath)) {
      // The name may have changed before its flush failed: an archive this run put there goes.
      if (platform::fileExists(finalPath)) platform::removeEntry(finalPath);
      return fail("mpq-w-vur", mpq::kFileFailed);
    }
    s.checkLanguageDll(s.nameLangDll.c_str(), true);
    if (s.status != 0) {
      platform::removeEntry(finalPath);
      return fail("dll-", s.status);
    }
  } else {
    s.checkLanguageDll(s.nameLangDll.c_str(), true);
    if (s.status != 0) return fail("dll-", s.status);
    if (!platform::renameFile(workPath, finalPath)) return fail("mpq-w-vur", mpq::kFileFailed);
  }
  choices.showProgress(progress::kDone, kPhaseLocalization);
  choices.finishInstall(std::move(target), &t, true);
}

}  // namespace

void copyFileList(InstallChoices& choices, mpq::TMPQ* target, std::int32_t fromPercent, std::int32_t toPercent) {
  state::SETUP& s = choices.setup();
  s.status = 0;
  if (!target) {
    s.status = mpq::kBadArgument;
    return;
  }
  choices.showProgress(fromPercent, kPhaseLocalization);
  std::unique_ptr<mpq::TMPQ> patch = openArchive(state::SETUP::joinPath(s.gameDir, s.namePatchD2.c_str()), false);
  if (patch->status != 0) {
    // The patch archive was there at start-up: one that no longer opens is a failure, not a
    // game whose files all come from the older archives.
    if (s.hasPatchArchive) {
      s.status = patch->status + state::status::kArchive;
      return;
    }
    patch.reset();
  }

  if (!s.package) {
    s.status = state::status::kMissing;
    return;
  }
  s.package->ReadFile((s.dirFiles.str() + s.nameDirList.str()).c_str(), nullptr);
  if (s.package->status != 0) {
    s.status = state::status::kMissing;
    return;
  }
  std::uint32_t listLength = 0;
  std::uint8_t* list = s.package->TakeFileData(listLength);

  const std::size_t lines = countFileListLines(list, listLength);
  if (toPercent < fromPercent) fromPercent = toPercent;
  const double step = lines ? static_cast<double>(toPercent - fromPercent) / static_cast<double>(lines) : 0.0;
  std::int32_t shown = fromPercent;

  std::unique_ptr<mpq::TMPQ> recordArchive;  // the game archive of the last redirect used
  std::string recordArchiveName;
  FileListReader reader(list, listLength);
  std::string name;
  bool tooLong = false;
  for (std::size_t j = 0; j < lines && reader.next(name, tooLong); ++j) {
    const std::int32_t p = fromPercent + static_cast<std::int32_t>(static_cast<double>(j) * step);
    if (p != shown) {
      choices.showProgress(p, kPhaseLocalization);
      shown = p;
    }
    if (name.empty()) continue;  // an empty line, or a name too long to be one of ours

    bool written = false;
    std::unique_ptr<state::FileRedirect>* link = &s.fileList;
    while (*link && !equalsAsciiIgnoringCase((*link)->target.c_str(), name.c_str())) link = &(*link)->next;
    if (state::FileRedirect* record = link->get()) {
      if (patch) {
        patch->ReadFile(record->source.c_str(), nullptr);
        if (patch->status == 0) {
          handOver(*patch, *target, name.c_str());
          written = target->status == 0;
        } else if (patch->status != mpq::kNotFound) {
          // Held but not readable: taking the file from an older archive would be a guess.
          s.status = patch->status + state::status::kArchive;
          break;
        }
      }
      if (!written) {
        if (!recordArchive || !equalsAsciiIgnoringCase(recordArchiveName.c_str(), record->archive.c_str())) {
          recordArchive.reset();
          recordArchiveName.clear();
          const std::string path = state::SETUP::joinPath(s.gameDir, record->archive.c_str());
          auto opened = openArchive(path, false);
          if (opened->status == 0) {
            recordArchive = std::move(opened);
            recordArchiveName = record->archive.str();
          } else if (platform::probeFile(path) != platform::Presence::absent) {
            // There, but it does not open: the package's own copy would be a guess.
            s.status = opened->status + state::status::kArchive;
            break;
          }
        }
        if (recordArchive) {
          recordArchive->ReadFile(record->source.c_str(), nullptr);
          if (recordArchive->status == 0) {
            handOver(*recordArchive, *target, name.c_str());
            written = target->status == 0;
          } else if (recordArchive->status != mpq::kNotFound) {
            s.status = recordArchive->status + state::status::kArchive;
            break;
          }
        }
      }
      *link = std::move(record->next);  // the record is used up
    }
    if (!written) {
      // A listed file the package does not hold is skipped (packages list files that only some
      // of them carry); one it holds but cannot read whole fails the run.
      const std::string packaged = s.dirFiles.str() + name;
      if (s.package->FindFile(packaged.c_str()) == 0) continue;
      s.package->ReadFile(packaged.c_str(), nullptr);
      if (s.package->status != 0) {
        s.status = s.package->status + state::status::kArchive;
        break;
      }
      handOver(*s.package, *target, name.c_str());
      if (target->status != 0) s.status = target->status + state::status::kArchive;
    }
  }

  std::free(list);
  recordArchive.reset();
  patch.reset();
  if (target->file) std::fflush(target->file);
  choices.showProgress(toPercent, kPhaseLocalization);
}

void finishSubtitles(InstallChoices& choices, std::unique_ptr<mpq::TMPQ> subtitles, std::unique_ptr<mpq::TMPQ> target) {
  if (subtitles) subtitles->Close();
  if (target) target->Close();
  subtitles.reset();
  target.reset();
  choices.setup().refreshInstallState(nullptr);
  choices.setBusy(false);
  choices.processMessages();
}

namespace {
void subtitleRun(InstallChoices& choices);
}  // namespace

void installSubtitles(InstallChoices& choices) {
  try {
    subtitleRun(choices);
  } catch (const RunCancelled&) {
    // The archives are closed by now; the copy goes, the installed localization stays whole.
    state::SETUP& s = choices.setup();
    platform::removeEntry(deltaWorkPath(s));
    finishSubtitles(choices, nullptr, nullptr);
    reportCancelled(choices, true);
  }
}

namespace {

void subtitleRun(InstallChoices& choices) {
  state::SETUP& s = choices.setup();
  auto lock = state::lockGameFolder(s, [&](const char* text) { choices.showMessage(text); });
  if (!lock) return;
  choices.setBusy(true, kPhaseSubtitles);
  choices.processMessages();
  choices.showProgress(progress::kSubtitlesStart, kPhaseSubtitles);

  auto source = openArchive(s.subtitleArchivePath.str(), false);
  if (source->status != 0) {
    s.message.format("%s mpqopen %d", s.textInstallError.c_str(), source->status);
    choices.showMessage(s.message.c_str());
    return finishSubtitles(choices, std::move(source), nullptr);
  }

  // The videos go into a copy of the new archive; the archive in the game folder stays a
  // complete installation until the copy replaces it.
  const std::string finalPath = deltaPath(s);
  const std::string workPath = deltaWorkPath(s);
  std::unique_ptr<mpq::TMPQ> target;
  if (copyWholeFile(finalPath, workPath)) {
    target = openArchive(workPath, true);
  } else {
    target = std::make_unique<mpq::TMPQ>(nullptr, nullptr, 0);
    target->status = mpq::kFileFailed;
  }
  if (target->status != 0) {
    s.message.format("%s mpq-o%d!", s.textInstallError.c_str(), target->status);
    choices.showMessage(s.message.c_str());
    target->Close();
    platform::removeEntry(workPath);
    return finishSubtitles(choices, std::move(source), std::move(target));
  }

  struct Video {
    std::string from, to;
  };
  std::vector<Video> videos;
  for (const auto& movie : s.movieNames) {
    Video v{s.dirMovies.str() + movie.str() + ".bik", s.dirVideoUsa.str() + movie.str() + ".bik"};
    // A video the subtitle archive lacks is skipped; so is one the archive already holds
    // (a stream cannot be created over a name that is present).
    if (!source->FindFile(v.from.c_str()) || target->FindFile(v.from.c_str()) || target->FindFile(v.to.c_str()))
      continue;
    videos.push_back(std::move(v));
  }

  std::uint64_t total = 0;
  for (const Video& v : videos) {
    const std::uint32_t r = source->OpenReadStream(v.from.c_str());
    total += source->StreamUnitCount(r);
    source->CloseStream(r);
  }
  // Whole percents over the units; with fewer units than percents each unit is a percent.
  const std::uint64_t unitsPerPercent =
      std::max<std::uint64_t>(total / static_cast<std::uint64_t>(progress::kVideosEnd - progress::kVideos), 1);
  std::uint64_t pending = 0;
  std::int32_t percent = progress::kVideos;
  choices.showProgress(percent, kPhaseSubtitles);

  // A video that fails is taken out of the copy again and the others go on; the copy replaces
  // the archive with every good video, and the marker lists the subtitles only when all are in.
  std::int32_t failure = 0;  // the status of the first failed call
  bool copyBroken = false;   // the copy itself can no longer be trusted
  // Checked against the release's digests, which the installer's sealed package carries (never
  // against a list inside the subtitle archive, which proves nothing of it): a video without
  // its digest there fails as a damaged one does.
  const std::optional<std::vector<mpq::DigestEntry>> digests =
      s.releaseVideoDigests().value_or(std::vector<mpq::DigestEntry>{});
  for (const Video& v : videos) {
    bool failed = false;
    // Each video is checked as it is copied: a damaged download fails here, not in the game.
    std::optional<mpq::Digest> expected;
    if (digests) {
      for (const mpq::DigestEntry& e : *digests)
        if (e.name == v.from) expected = e.digest;
    }
    mpq::Sha256 digest;
    const std::uint32_t size = source->FileSize(v.from.c_str());
    const std::uint32_t r = source->OpenReadStream(v.from.c_str());
    if (r == 0) failure = failure ? failure : source->status;
    const std::uint32_t units = source->StreamUnitCount(r);
    const std::uint32_t w = r == 0 ? 0 : target->CreateWriteStream(v.to.c_str(), size, 0);
    if (r != 0 && w == 0) failure = failure ? failure : target->status;
    if (r == 0 || w == 0) failed = true;
    std::uint64_t written = 0;
    for (std::uint32_t done = 0; done < units && !failed; done += std::min<std::uint32_t>(4096, units - done)) {
      // Progress moves every 4096 units; the bytes go in smaller batches, whose buffer stays in
      // the processor's cache from the read to the write.
      const std::uint32_t step = std::min<std::uint32_t>(4096, units - done);
      for (std::uint32_t part = 0; part < step && !failed; part += mpq::kCopyUnits) {
        const std::uint32_t n = source->ReadStream(r, std::min(mpq::kCopyUnits, step - part));
        if (n == 0 && source->status != 0) {
          failed = true;
          failure = failure ? failure : source->status;
        }
        if (n != 0) {
          digest.update(source->fileData, n);
          written += target->WriteStreamFrom(*source, w, n);
          if (target->status != 0) {
            failed = true;
            failure = failure ? failure : target->status;
          }
        }
      }
      pending += step;
      if (pending >= unitsPerPercent) {
        const std::uint64_t k = pending / unitsPerPercent;
        percent = static_cast<std::int32_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(percent) + k, progress::kVideosEnd));
        choices.showProgress(percent, kPhaseSubtitles);
        pending -= k * unitsPerPercent;
      }
    }
    if (!failed && (written != size || (digests && (!expected || digest.finish() != *expected)))) {
      failed = true;
      failure = failure ? failure : mpq::kBadData;
    }
    source->CloseStream(r);
    target->CloseStream(w);
    if (failed && w != 0) {
      // A video cut short never stays.
      target->RemoveFile(v.to.c_str());
      if (target->status != 0) {
        copyBroken = true;
        break;
      }
    }
  }

  if (!copyBroken && failure == 0 && choices.chosen(kChoiceSubtitles)) {
    target->RemoveFile(s.nameInstalledMarker.c_str());
    addText(*target, s.nameInstalledMarker.c_str(), installedMarker(choices, true).c_str());
    if (target->status != 0) {
      copyBroken = true;
      failure = target->status;
    }
  }
  target->Close();
  if (copyBroken || !platform::renameFile(workPath, finalPath)) {
    platform::removeEntry(workPath);
    if (failure == 0) failure = mpq::kFileFailed;
  }
  if (failure != 0) {
    s.message.format("%s mpq-w-bik%d!", s.textInstallError.c_str(), failure);
    choices.showMessage(s.message.c_str());
    choices.installResult = failure;
  } else {
    choices.showProgress(progress::kDone, kPhaseSubtitles);
  }
  finishSubtitles(choices, std::move(source), std::move(target));
}

}  // namespace

}  // namespace install
