#include "install/choices.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>

#include "mpq/tmpq.h"
#include "platform/files.h"
#include "platform/termination.h"
#include "platform/text.h"
#include "state/markers.h"
#include "state/setup.h"

using platform::operator""_cz;

namespace install {

void RunTables::reset() {
  for (auto* t : {&strCz, &strEn, &expCz, &expEn, &patchCz, &patchEn, &gameString, &gameExpansion, &gamePatch})
    t->reset();
}

std::string deltaPath(const state::SETUP& setup) {
  return state::SETUP::joinPath(setup.gameDir, setup.nameDelta.c_str());
}

std::string deltaWorkPath(const state::SETUP& setup) { return deltaPath(setup) + ".tmp"; }

InstallChoices::InstallChoices(state::SETUP& setup, InstallView* view) : setup_(setup), view_(view) {
  optionChosen.fill(1);
  optionChosen[0] = 0;
  for (int k = 0; k <= kDictionaryCount; ++k) dictName[k] = kDictionaryNames[k];
}

void parseInstalledMarker(const std::uint8_t* bytes, std::size_t length, std::array<std::uint8_t, 17>& out) {
  state::parseInstalledParts(bytes, length, out);
}

bool InstallChoices::loadInstalledChoices() {
  state::SETUP& s = setup_;
  const std::string path = deltaPath(s);
  if (!platform::fileExists(path)) return false;
  // About 800 KB of buffers: on the heap.
  auto holder = std::make_unique<mpq::TMPQ>(path.c_str(), nullptr, 0);
  mpq::TMPQ& archive = *holder;
  if (archive.status != 0) return false;
  if (archive.FindFile(s.nameInstalledMarker.c_str()) == 0) return false;
  archive.ReadFile(s.nameInstalledMarker.c_str(), nullptr);
  if (archive.status != 0 || !archive.fileData) return false;
  optionChosen.fill(0);
  parseInstalledMarker(archive.fileData, archive.fileLength, optionChosen);
  // Videos in the archive that the marker does not list are the rest of a subtitle run that did
  // not finish: the subtitles were chosen, and a new run (a repair) takes them again.
  for (const auto& movie : s.movieNames)
    if (archive.FindFile((s.dirVideoUsa.str() + movie.str() + ".bik").c_str()) != 0) optionChosen[kChoiceSubtitles] = 1;
  return true;
}

bool InstallChoices::toggleChoice(int k) {
  if (k < 1 || k > kChoiceCount) return false;
  if (k == kChoiceSubtitles && !setup_.subtitleArchiveFound) return false;
  const std::uint8_t next = optionChosen[k] ? 0 : 1;
  if (next == 0) {
    bool another = false;
    for (int j = 1; j <= kChoiceCount; ++j)
      if (j != k && optionChosen[j]) another = true;
    if (!another) return false;
  }
  optionChosen[k] = next;
  return true;
}

std::vector<int> InstallChoices::chooseAll() {
  std::vector<int> changed;
  for (int k = 1; k <= kDictionaryCount; ++k)
    if (!optionChosen[k]) {
      optionChosen[k] = 1;
      changed.push_back(k);
    }
  if (setup_.subtitleArchiveFound && !optionChosen[kChoiceSubtitles]) {
    optionChosen[kChoiceSubtitles] = 1;
    changed.push_back(kChoiceSubtitles);
  }
  return changed;
}

void InstallChoices::dropUnavailableChoices() {
  if (!setup_.subtitleArchiveFound) optionChosen[kChoiceSubtitles] = 0;
}

FixedText<16> InstallChoices::progressText(std::int32_t percent, std::int32_t phase) const {
  FixedText<16> text;
  const bool prefixed = setup_.subtitleArchiveFound && optionChosen[kChoiceSubtitles];
  if (prefixed && phase == kPhaseLocalization)
    text.format("%s%3d%%", "čeština"_cz.c_str(), percent);
  else if (prefixed && phase == kPhaseSubtitles)
    text.format("titulky%3d%%", percent);
  else
    text.format("%3d%%", percent);
  return text;
}

void InstallChoices::showProgress(std::int32_t percent, std::int32_t phase) {
  // Progress is shown between two steps of a run: the place where a run may end early. The end
  // of a run (100 %) is past the point where its archive took its place.
  const bool safePoint = busy_ && percent < 100;
  phase_ = phase;
  if (safePoint && platform::terminationRequested()) endRunOnRequest();
  if (safePoint && cancelRequested_) throw RunCancelled{};
  FixedText<16> text = progressText(percent, phase);
  if (view_) {
    view_->drawProgress(text.c_str(), percent);
    view_->processMessages();
  }
  // A request may have come while the window's messages ran, and so may the user's "Zrušit".
  if (safePoint && platform::terminationRequested()) endRunOnRequest();
  if (safePoint && cancelRequested_) throw RunCancelled{};
}

namespace {
void endRunFromOutside(void* choices) { static_cast<InstallChoices*>(choices)->endRunOnRequest(); }
}  // namespace

void InstallChoices::setBusy(bool busy, std::int32_t phase) {
  busy_ = busy;
  // An earlier run's phase says nothing of this one.
  if (busy) phase_ = phase;
  cancelRequested_ = false;  // a cancel belongs to the run it came in
  if (busy)
    platform::setEndRunNow(endRunFromOutside, this);
  else
    platform::setEndRunNow(nullptr, nullptr);
  if (view_) view_->busyChanged(busy);
}

InstallChoices::~InstallChoices() {
  if (busy_) platform::setEndRunNow(nullptr, nullptr);
}

void InstallChoices::endRunOnRequest() {
  const bool localization = phase_ != kPhaseSubtitles;  // only for the message
  if (view_) view_->close(1);                           // a terminal's progress bar ends its line
  const std::string text =
      localization
          ? std::string("Instalace přerušena: program byl požádán o ukončení. Hra zůstala, jak byla."_cz.c_str())
          : std::string(
                "Instalace titulků přerušena: program byl požádán o ukončení. Čeština zůstává "
                "nainstalována bez titulků."_cz.c_str());
  std::fprintf(stderr, "%s\n", platform::toUtf8(text).c_str());
  // Only a change of this run, not yet part of an installation in place (finishInstall), goes.
  setup_.undoLanguageDllChange(setup_.nameLangDll.c_str());
  // Best effort: one that stays (a file still open on Windows) is removed by the next run.
  platform::removeEntry(deltaWorkPath(setup_));
  platform::endProcess(platform::kExitEndedByRequest);
}

void InstallChoices::finishInstall(std::unique_ptr<mpq::TMPQ> archive, RunTables* tables, bool keep) {
  if (archive) {
    archive->Close();
    archive.reset();
  }
  if (tables) tables->reset();
  if (!keep) {
    // The unfinished archive goes (best effort); the one in the game folder is the earlier
    // installation, or nothing, and stays as it is.
    platform::removeEntry(deltaWorkPath(setup_));
  } else {
    // The library's change belongs to the installation now in place: nothing later in this
    // process (the subtitles, a run ended early) turns it back.
    setup_.languageDllChangedHere = false;
  }
  setup_.refreshInstallState(nullptr);
  showProgress(100, kPhaseLocalization);
  setBusy(false);
  processMessages();
}

}  // namespace install
