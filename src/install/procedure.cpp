#include "install/procedure.h"

#include <algorithm>
#include <array>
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
#include "mpq/stream_copy.h"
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

// The status of the first failed call of a run: later failures never replace it.
struct FirstFailure {
  std::int32_t status = 0;
  void note(std::int32_t s) {
    if (status == 0) status = s;
  }
  explicit operator bool() const { return status != 0; }
};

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
constexpr std::int32_t kFileList = 80;      // up to kFileListEnd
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

// A run refused before anything changed: the message (null when it has been shown already),
// a failed result, and the dialog closes.
void refuse(InstallChoices& choices, const char* message = nullptr) {
  if (message) choices.showMessage(message);
  choices.installResult = 1;
  if (InstallView* view = choices.view()) view->close(1);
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
  if (state::stopOnGameFileFault(s, [&](const char* text) { choices.showMessage(text); })) return refuse(choices);
  if (libraryMissing) {
    s.message.format("%s\n          Soubor %s nenalezen!\nInstalace nic nezměnila."_cz.c_str(),
                     "Tato verze hry Diablo II není podporována!"_cz.c_str(), s.nameLangDll.c_str());
    return refuse(choices, s.message.c_str());
  }

  // A folder the installer may not write into (Program Files without administrator rights, a
  // read-only drive): say so before the run starts changing the game.
  if (!platform::canCreateFiles(s.gameDir)) {
    state::composeFolderNotWritable(s);
    return refuse(choices, s.message.c_str());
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
    return refuse(choices, s.message.c_str());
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
        platform::forDisplay(s.gameDir).c_str(), static_cast<unsigned long long>(required),
        static_cast<unsigned long long>(available));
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

// A step of the run that failed: the short name its message shows before the number, and the
// number.
struct StepFailure {
  const char* step;
  std::int32_t number;
};
using StepResult = std::optional<StepFailure>;

// One installation run, step by step. Each step does its part or says how it failed; the run
// stops at the first failure, and that one is what the user is shown.
class LocalizationRun {
 public:
  explicit LocalizationRun(InstallChoices& choices)
      : choices_(choices), s_(choices.setup()), finalPath_(deltaPath(s_)), workPath_(deltaWorkPath(s_)) {}

  void run() {
    using Step = StepResult (LocalizationRun::*)();
    static constexpr Step kSteps[] = {
        &LocalizationRun::checkLibrary,      &LocalizationRun::extractTemplate,   &LocalizationRun::openTarget,
        &LocalizationRun::addMarkers,        &LocalizationRun::addPatchCount,     &LocalizationRun::copyLoadingScreen,
        &LocalizationRun::readPackageTables, &LocalizationRun::applyDictionaries, &LocalizationRun::mergeGameTables,
        &LocalizationRun::writeTables,       &LocalizationRun::copyFiles,         &LocalizationRun::putInPlace,
    };
    for (Step step : kSteps)
      if (const StepResult failure = (this->*step)()) return fail(*failure);
    choices_.showProgress(progress::kDone, kPhaseLocalization);
    choices_.finishInstall(std::move(target_), &t_, true);
  }

 private:
  // Every failed step: its message, the number as the run's result, everything released, the
  // unfinished archive deleted. What the game folder held before stays: an earlier archive is
  // untouched, and a library this run changed gets its bytes back.
  void fail(const StepFailure& failure) {
    s_.message.format("%s %s%d!", s_.textInstallError.c_str(), failure.step, failure.number);
    const std::int32_t shownStatus = s_.status;
    s_.undoLanguageDllChange(s_.nameLangDll.c_str());
    s_.status = shownStatus;
    choices_.showMessage(s_.message.c_str());
    choices_.installResult = failure.number != 0 ? failure.number : -1;
    choices_.finishInstall(std::move(target_), &t_, false);
  }

  void showProgress(std::int32_t percent) { choices_.showProgress(percent, kPhaseLocalization); }

  // The language library: only looked at here. Its change is one of the two things the game
  // sees, and both come last, once everything else is built: a run stopped before them (killed,
  // or by a power cut) leaves the game as it was.
  StepResult checkLibrary() {
    s_.languageDllChangeable(s_.nameLangDll.c_str());
    showProgress(progress::kLibraryChecked);
    if (s_.status != 0) return StepFailure{"dll-", s_.status};
    return std::nullopt;
  }

  // The package's template archive, extracted under the working name.
  StepResult extractTemplate() {
    showProgress(progress::kTemplate);
    if (!s_.package) return StepFailure{"mpq-c", mpq::kNotFound};  // as a package without the template
    if (std::int32_t r = writeTemplate(s_, workPath_); r != 0) return StepFailure{"mpq-c", r};
    return std::nullopt;
  }

  // The new archive, opened writable.
  StepResult openTarget() {
    showProgress(progress::kArchiveOpened);
    target_ = openArchive(workPath_, true);
    if (target_->status != 0) return StepFailure{"mpq-o", target_->status};
    return std::nullopt;
  }

  // A marker the template already holds keeps the template's copy; any other failure to add
  // one fails the run, since a run without its markers would pass for a complete installation.
  StepResult addMarker(const char* name, const std::string& text) {
    addText(*target_, name, text.c_str());
    if (target_->status != 0 && target_->status != kNameAlreadyPresent)
      return StepFailure{"mpq-w-mark", target_->status};
    return std::nullopt;
  }

  // Markers: the version text and the chosen parts.
  StepResult addMarkers() {
    showProgress(progress::kMarkers);
    std::int32_t v[4] = {0, 0, 0, 0};
    s_.readFileVersion(s_.executablePath.c_str(), &v[0], &v[1], &v[2], &v[3]);
    const std::string own = s_.status == 0 ? state::markerInstallerVersion(v[0], v[1], v[2], v[3]) : std::string();
    const std::string version = state::composeVersionMarker(s_.gameVersionMajor, s_.gameVersionPatch, s_.hasExpansion,
                                                            s_.releaseTag.c_str(), own.c_str());
    if (StepResult failed = addMarker(s_.pathVersionFile.c_str(), version)) return failed;
    choices_.dropUnavailableChoices();
    return addMarker(s_.nameInstalledMarker.c_str(), installedMarker(choices_, false));
  }

  // The patch archive's file count; a version that could not be read above leaves status
  // set, and then there is no count either.
  StepResult addPatchCount() {
    showProgress(progress::kPatchCount);
    s_.gameFileFault.reset();
    const std::uint32_t count = s_.probePatchArchive();
    if (s_.gameFileFault) {
      // There but not readable: an installation without the count would never see the patch
      // archive change. The terminal names the file under the message.
      platform::noteFailureAgain(*s_.gameFileFault);
      return StepFailure{"mpq-r-patch", s_.status};
    }
    if (s_.status == 0) return addMarker(s_.pathPatchFile.c_str(), state::composePatchMarker(count));
    return std::nullopt;
  }

  // The loading screen of the patch archive.
  StepResult copyLoadingScreen() {
    showProgress(progress::kLoadingScreen);
    if (!s_.hasPatchArchive) return std::nullopt;
    auto patch = openArchive(state::SETUP::joinPath(s_.gameDir, s_.namePatchD2.c_str()), false);
    const std::string from = s_.dirGlobalLoading.str() + "\\" + s_.nameLoadingScreen.str();
    // The patch archive was there at start-up: one that no longer opens is a failure, not a
    // game without a loading screen of its own.
    if (patch->status != 0) return StepFailure{"mpq-w-load", patch->status + state::status::kArchive};
    if (!patch->FindFile(from.c_str())) return std::nullopt;
    patch->ReadFile(from.c_str(), nullptr);
    // A loading screen that cannot be read whole is not copied in part.
    if (patch->status != 0) return StepFailure{"mpq-w-load", patch->status + state::status::kArchive};
    showProgress(progress::kLoadingScreenCopied);
    const std::string to = s_.dirLocalUi.str() + "\\" + s_.nameLoadingScreen.str();
    target_->RemoveFile(to.c_str());
    handOver(*patch, *target_, to.c_str());
    if (target_->status != 0) return StepFailure{"mpq-w-load", target_->status};
    return std::nullopt;
  }

  // The three string tables, each through the same three stages: the package's Czech and
  // English tables read, the game's table read and merged with them, the result written.
  StepResult readPackageTables() {
    tables_ = {{
        {true,
         true,
         s_.nameStrCz.c_str(),
         s_.nameStrEn.c_str(),
         s_.nameStringTbl.c_str(),
         s_.patchHasStringTbl ? s_.namePatchD2.c_str() : s_.nameD2data.c_str(),
         &RunTables::strCz,
         &RunTables::strEn,
         &RunTables::gameString,
         {"mpq-r-tbls1", "mpq-r-tbls2", "mpq-r-tbls3", "coll-m-tbls", "mpq-w-tbls1"},
         progress::kStringTable},
        {s_.hasExpansion,
         s_.hasExpansion,
         s_.nameExpCz.c_str(),
         s_.nameExpEn.c_str(),
         s_.nameExpansionStringTbl.c_str(),
         s_.patchHasExpansionStringTbl ? s_.namePatchD2.c_str() : s_.nameD2exp.c_str(),
         &RunTables::expCz,
         &RunTables::expEn,
         &RunTables::gameExpansion,
         {"mpq-r-tble1", "mpq-r-tble2", "mpq-r-tble3", "coll-m-tble", "mpq-w-tble1"},
         progress::kExpansionTable},
        {true,
         s_.patchHasPatchStringTbl || s_.hasExpansion,
         s_.namePatchCz.c_str(),
         s_.namePatchEn.c_str(),
         s_.namePatchStringTbl.c_str(),
         s_.patchHasPatchStringTbl ? s_.namePatchD2.c_str() : s_.nameD2exp.c_str(),
         &RunTables::patchCz,
         &RunTables::patchEn,
         &RunTables::gamePatch,
         {"mpq-r-tblp1", "mpq-r-tblp2", "mpq-r-tblp3", "coll-m-tblp", "mpq-w-tblp3"},
         progress::kPatchTable},
    }};
    const std::string files = s_.dirFiles.str();
    for (const StringTable& table : tables_) {
      showProgress(table.at.readCzech);
      if (!table.inPackage) continue;
      if (!(t_.*table.czech = readPackageTable(s_, files.c_str(), table.czechName)))
        return StepFailure{table.step.readCzech, s_.status};
      showProgress(table.at.readEnglish);
      if (!(t_.*table.english = readPackageTable(s_, files.c_str(), table.englishName)))
        return StepFailure{table.step.readEnglish, s_.status};
    }
    return std::nullopt;
  }

  // The dictionaries of the parts not chosen turn their Czech texts back to English.
  StepResult applyDictionaries() {
    install::applyDictionaries(choices_, t_.strCz.get(), t_.strEn.get(), t_.expCz.get(), t_.expEn.get(),
                               t_.patchCz.get(), t_.patchEn.get(), progress::kDictionaries,
                               progress::kStringTable.readGame);
    if (choices_.installResult != 0) return StepFailure{"dict-m-tbl", choices_.installResult};
    return std::nullopt;
  }

  // The game's tables, each merged as soon as it is read.
  StepResult mergeGameTables() {
    const std::string eng = s_.dirLngEng.str();
    for (const StringTable& table : tables_) {
      showProgress(table.at.readGame);
      if (!table.inGame) continue;
      if (!(t_.*table.game = readGameTable(s_, eng.c_str(), table.gameName, table.gameArchive)))
        return StepFailure{table.step.readGame, s_.status};
      showProgress(table.at.merge);
      mergeByReference(s_, (t_.*table.czech).get(), (t_.*table.english).get(), (t_.*table.game).get(),
                       choices_.mergeObserver);
      if (s_.status != 0) return StepFailure{table.step.merge, s_.status};
    }
    return std::nullopt;
  }

  // Only now, with every table merged, is anything of them written.
  StepResult writeTables() {
    const std::string usa = s_.dirLngUsa.str();
    for (const StringTable& table : tables_) {
      showProgress(table.at.write);
      if (!table.inGame) continue;
      writeTable(s_, target_.get(), (t_.*table.game).get(), usa.c_str(), table.gameName);
      if (s_.status != 0) return StepFailure{table.step.write, s_.status};
    }
    return std::nullopt;
  }

  // The package's file list: the further files of the localization.
  StepResult copyFiles() {
    copyFileList(choices_, target_.get(), progress::kFileList, progress::kFileListEnd);
    if (s_.status != 0) return StepFailure{"fc-w-tabs", s_.status};
    return std::nullopt;
  }

  // The new archive is complete. Now the two changes the game sees, one right after the other,
  // in the order that never leaves a changed library without an archive: on a first
  // installation the archive comes first (a run stopped between them leaves it beside the
  // unchanged library, which the game runs with as before and repair completes; a library that
  // cannot be changed takes it away again); over an earlier installation the library comes
  // first (the earlier archive stands beside it until the new one replaces it).
  StepResult putInPlace() {
    constexpr StepFailure kNotWritten{"mpq-w-vur", mpq::kFileFailed};
    // Every byte of it handed to the system, or the run fails here; renameFile then puts them on
    // the disk before the archive takes its name.
    if (!target_->file || std::fflush(target_->file) != 0 || std::ferror(target_->file)) {
      if (target_->file) platform::noteStreamFailure(target_->file);
      return kNotWritten;
    }
    target_->Close();
    const platform::Presence earlier = platform::probeFile(finalPath_);
    if (earlier == platform::Presence::unreadable) return kNotWritten;
    if (earlier == platform::Presence::absent) {
      if (!platform::renameFile(workPath_, finalPath_)) {
        // The name may have changed before its flush failed: an archive this run put there goes.
        if (platform::fileExists(finalPath_)) platform::removeEntry(finalPath_);
        return kNotWritten;
      }
      s_.checkLanguageDll(s_.nameLangDll.c_str(), true);
      if (s_.status != 0) {
        platform::removeEntry(finalPath_);
        return StepFailure{"dll-", s_.status};
      }
      return std::nullopt;
    }
    s_.checkLanguageDll(s_.nameLangDll.c_str(), true);
    if (s_.status != 0) return StepFailure{"dll-", s_.status};
    if (!platform::renameFile(workPath_, finalPath_)) return kNotWritten;
    return std::nullopt;
  }

  InstallChoices& choices_;
  state::SETUP& s_;
  const std::string finalPath_;
  const std::string workPath_;
  std::unique_ptr<mpq::TMPQ> target_;
  RunTables t_;
  std::array<StringTable, 3> tables_{};
};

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
  LocalizationRun(choices).run();
}

}  // namespace

namespace {

// What became of a file asked of one archive.
enum class Taken {
  added,     // read and added to the target
  notAdded,  // the archive does not hold it, or the target did not take it
  stop,      // held but not readable whole: the list stops (SETUP's status says why)
};

// `source` of `from` read and handed to the target as `name`. With `held` the archive is known
// to hold it, so any failed read stops the list.
Taken copyOne(state::SETUP& s, mpq::TMPQ& from, const char* source, mpq::TMPQ& target, const char* name,
              bool held = false) {
  from.ReadFile(source, nullptr);
  if (from.status == mpq::kNotFound && !held) return Taken::notAdded;
  if (from.status != 0) {
    s.status = from.status + state::status::kArchive;
    return Taken::stop;
  }
  handOver(from, target, name);
  return target.status == 0 ? Taken::added : Taken::notAdded;
}

// The game archive of the last redirect used: one stays open while the records name it.
struct RecordArchive {
  std::unique_ptr<mpq::TMPQ> archive;
  std::string name;

  // The archive `wanted` open (or none when the game has no such file); false when it is there
  // but does not open (SETUP's status says why): the package's own copy would be a guess.
  bool open(state::SETUP& s, const char* wanted) {
    if (archive && equalsAsciiIgnoringCase(name.c_str(), wanted)) return true;
    archive.reset();
    name.clear();
    const std::string path = state::SETUP::joinPath(s.gameDir, wanted);
    auto opened = openArchive(path, false);
    if (opened->status == 0) {
      archive = std::move(opened);
      name = wanted;
    } else if (platform::probeFile(path) != platform::Presence::absent) {
      s.status = opened->status + state::status::kArchive;
      return false;
    }
    return true;
  }
};

// A redirected name, taken from the patch archive, else from the archive its record names; the
// record is used up. False when the list stops.
bool copyRedirected(state::SETUP& s, std::unique_ptr<state::FileRedirect>& link, mpq::TMPQ* patch, RecordArchive& games,
                    mpq::TMPQ& target, const std::string& name, bool& written) {
  state::FileRedirect& record = *link;
  Taken taken = patch ? copyOne(s, *patch, record.source.c_str(), target, name.c_str()) : Taken::notAdded;
  if (taken == Taken::notAdded) {
    if (!games.open(s, record.archive.c_str())) return false;
    if (games.archive) taken = copyOne(s, *games.archive, record.source.c_str(), target, name.c_str());
  }
  if (taken == Taken::stop) return false;
  written = taken == Taken::added;
  link = std::move(record.next);
  return true;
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

  RecordArchive games;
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
    if (*link && !copyRedirected(s, *link, patch.get(), games, *target, name, written)) break;
    if (written) continue;
    // A listed file the package does not hold is skipped (packages list files that only some
    // of them carry); one it holds but cannot read whole fails the run.
    const std::string packaged = s.dirFiles.str() + name;
    if (s.package->FindFile(packaged.c_str()) == 0) continue;
    if (copyOne(s, *s.package, packaged.c_str(), *target, name.c_str(), true) == Taken::stop) break;
    if (target->status != 0) s.status = target->status + state::status::kArchive;
  }

  std::free(list);
  games.archive.reset();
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

// The subtitles' percentage: the videos' units cut into whole percents from kVideos on.
struct VideoProgress {
  InstallChoices& choices;
  std::uint64_t unitsPerPercent;
  std::uint64_t pending = 0;
  std::int32_t percent = progress::kVideos;

  void passed(std::uint32_t units) {
    pending += units;
    if (pending < unitsPerPercent) return;
    const std::uint64_t k = pending / unitsPerPercent;
    percent = static_cast<std::int32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(percent) + k, progress::kVideosEnd));
    choices.showProgress(percent, kPhaseSubtitles);
    pending -= k * unitsPerPercent;
  }
};

// One video on its way: its progress, and its bytes checked as they are copied, so that a
// damaged download fails here, not in the game.
class VideoCheck final : public mpq::CopyWatch {
 public:
  VideoCheck(VideoProgress& progress, const std::vector<mpq::DigestEntry>* digests, const std::string& name)
      : progress_(progress), digests_(digests) {
    if (digests_)
      for (const mpq::DigestEntry& e : *digests_)
        if (e.name == name) expected_ = e.digest;
  }
  void read(const std::uint8_t* bytes, std::uint32_t length) override { digest_.update(bytes, length); }
  void passed(std::uint32_t units) override { progress_.passed(units); }
  std::int32_t verdict() override {
    return digests_ && (!expected_ || digest_.finish() != *expected_) ? mpq::kBadData : 0;
  }

 private:
  VideoProgress& progress_;
  const std::vector<mpq::DigestEntry>* digests_;
  std::optional<mpq::Digest> expected_;
  mpq::Sha256 digest_;
};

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
  for (const Video& v : videos) total += mpq::StreamCopy(*source, v.from.c_str()).units();
  // Whole percents over the units; with fewer units than percents each unit is a percent.
  VideoProgress shown{choices, std::max<std::uint64_t>(
                                   total / static_cast<std::uint64_t>(progress::kVideosEnd - progress::kVideos), 1)};
  choices.showProgress(shown.percent, kPhaseSubtitles);

  // A video that fails is taken out of the copy again and the others go on; the copy replaces
  // the archive with every good video, and the marker lists the subtitles only when all are in.
  FirstFailure failure;
  bool copyBroken = false;  // the copy itself can no longer be trusted
  // Checked against the release's digests, which the installer's sealed package carries (never
  // against a list inside the subtitle archive, which proves nothing of it): a video without
  // its digest there fails as a damaged one does.
  const std::optional<std::vector<mpq::DigestEntry>> digests =
      s.releaseVideoDigests().value_or(std::vector<mpq::DigestEntry>{});
  for (const Video& v : videos) {
    mpq::StreamCopy copy(*source, v.from.c_str());
    if (!copy.opened()) {
      failure.note(copy.openStatus());
      continue;
    }
    VideoCheck check(shown, digests ? &*digests : nullptr, v.from);
    const mpq::CopyResult result = copy.into(*target, v.to.c_str(), 0, &check);
    failure.note(result.status);
    if (!result.targetWhole) {
      copyBroken = true;
      break;
    }
  }

  if (!copyBroken && !failure && choices.chosen(kChoiceSubtitles)) {
    target->RemoveFile(s.nameInstalledMarker.c_str());
    addText(*target, s.nameInstalledMarker.c_str(), installedMarker(choices, true).c_str());
    if (target->status != 0) {
      copyBroken = true;
      failure.note(target->status);
    }
  }
  target->Close();
  if (copyBroken || !platform::renameFile(workPath, finalPath)) {
    platform::removeEntry(workPath);
    failure.note(mpq::kFileFailed);
  }
  if (failure) {
    s.message.format("%s mpq-w-bik%d!", s.textInstallError.c_str(), failure.status);
    choices.showMessage(s.message.c_str());
    choices.installResult = failure.status;
  } else {
    choices.showProgress(progress::kDone, kPhaseSubtitles);
  }
  finishSubtitles(choices, std::move(source), std::move(target));
}

}  // namespace

}  // namespace install
