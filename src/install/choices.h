// The context of an installation run: which parts of the localization the user chose, the
// dictionary of each part, the result of the last run and the busy state, and the two calls
// through which the engine reports progress (showProgress) and ends a run (finishInstall).
//
// The window that shows all this (the custom-installation dialog) and the terminal both
// implement InstallView; the engine never draws or blocks itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/tbl.h"
#include "platform/files.h"
#include "platform/fixed_text.h"

namespace mpq {
class TMPQ;
}
namespace state {
class SETUP;
}

namespace install {

class MergeObserver;
using platform::FixedText;

inline constexpr int kChoiceCount = 10;      // the dialog's choice lines
inline constexpr int kChoiceSubtitles = 10;  // the videos' subtitles
inline constexpr int kDictionaryCount = 9;   // choices 1..9 have a dictionary
// The dictionary of each choice, 1 to 9, in the package's folder of dictionaries.
inline constexpr const char* kDictionaryNames[kDictionaryCount + 1] = {"",
                                                                       "1citydialogs.dict",
                                                                       "2locationnames.dict",
                                                                       "3quests.dict",
                                                                       "4itemnames.dict",
                                                                       "5itemproperties.dict",
                                                                       "6gamemenu.dict",
                                                                       "7battlenet.dict",
                                                                       "8errors.dict",
                                                                       "9skills.dict"};
inline constexpr int kPhaseLocalization = 0;
inline constexpr int kPhaseSubtitles = 1;

// What the engine asks of the window (or of the terminal) while it runs.
class InstallView {
 public:
  virtual ~InstallView() = default;
  // The progress text (Windows-1250, e.g. "čeština 37%") and the bar's percentage.
  virtual void drawProgress(const char* text, std::int32_t percent) = 0;
  // Let pending window messages run once, so the window repaints in the middle of a run.
  virtual void processMessages() {}
  // The busy state began or ended: the window shows or hides its hourglass.
  virtual void busyChanged(bool busy) {}
  // A message box (Windows-1250 text); returns when the user has read it.
  virtual void showMessage(const char* text) = 0;
  // The click sound of the install button.
  virtual void playClick() {}
  // The run is over: the dialog closes with this modal result.
  virtual void close(int modalResult) {}
};

// The nine string tables a run loads; finishInstall destroys them.
struct RunTables {
  std::unique_ptr<TBL> strCz, strEn, expCz, expEn, patchCz, patchEn;
  std::unique_ptr<TBL> gameString, gameExpansion, gamePatch;
  void reset();
};

class InstallChoices {
 public:
  InstallChoices(state::SETUP& setup, InstallView* view = nullptr);
  ~InstallChoices();
  InstallChoices(const InstallChoices&) = delete;
  InstallChoices& operator=(const InstallChoices&) = delete;

  state::SETUP& setup() { return setup_; }
  InstallView* view() const { return view_; }
  void setView(InstallView* view) { view_ = view; }

  // Replaces the choices by the "installed" marker of the localization archive; true when it
  // was read (false leaves the choices as they were).
  bool loadInstalledChoices();
  // Flips choice k (1..10) unless that would clear the last chosen one or the subtitle choice
  // has no subtitle archive; true when it changed.
  bool toggleChoice(int k);
  // Chooses every available choice; the numbers of those that changed, in rising order.
  std::vector<int> chooseAll();
  // What the dialog does when it draws its choices: without a subtitle archive, no choice 10.
  void dropUnavailableChoices();

  // The progress text for a percentage and phase ("čeština%3d%", "titulky%3d%" or "%3d%").
  FixedText<16> progressText(std::int32_t percent, std::int32_t phase) const;
  void showProgress(std::int32_t percent, std::int32_t phase);

  // Ends a run (or the dialog's cancel): closes and releases the archive and the tables; when
  // `keep` is false deletes the unfinished new archive (the one in the game folder stays); re-reads the
  // installed state; shows 100 %; ends the busy state.
  void finishInstall(std::unique_ptr<mpq::TMPQ> archive, RunTables* tables, bool keep);

  // A run starts (busy) or ends. A run starts in its own phase: the localization, or the
  // subtitles (what a run ended on request says it interrupted).
  void setBusy(bool busy, std::int32_t phase = kPhaseLocalization);
  bool busy() const { return busy_; }

  // The user's "Zrušit" while a run goes: the run ends at its next safe point as one that the
  // desktop asks to end does (the game folder as it was before the run; during the subtitles
  // the installed localization stays without them), but the program goes on. Nothing when no
  // run goes.
  void requestCancel() {
    if (busy_) cancelRequested_ = true;
  }
  bool cancelRequested() const { return cancelRequested_; }

  // The program was asked to end (platform/termination.h) while a run goes, at one of the run's
  // safe points: the step before is complete and the next has not begun. The run ends as a
  // failed one does (the library gets its bytes back, the unfinished archive goes; during the
  // subtitles the installed localization stays as it is), and so does the program, with
  // platform::kExitEndedByRequest.
  [[noreturn]] void endRunOnRequest();
  void processMessages() {
    if (view_) view_->processMessages();
  }
  void showMessage(const char* text) {
    if (view_) view_->showMessage(text);
  }

  bool chosen(int k) const { return k >= 1 && k <= 16 && optionChosen[k] != 0; }

  // Numbered 1..16 as the marker numbers them; [0] is not used.
  std::array<std::uint8_t, 17> optionChosen{};
  // The dictionary file of choices 1..9 in the package folder "installer\dict\"; [0] not used.
  std::array<FixedText<22>, kDictionaryCount + 1> dictName{};
  std::int32_t installResult = 0;

  // How the free-space check measures the game's drive (a test gives a full disk).
  platform::FreeSpaceProbe freeSpace = platform::freeBytes;
  // Told what the merge does; the installation runs without one (a test's makes a merge fail).
  MergeObserver* mergeObserver = nullptr;

 private:
  state::SETUP& setup_;
  InstallView* view_;
  bool busy_ = false;
  bool cancelRequested_ = false;
  std::int32_t phase_ = kPhaseLocalization;  // of the last progress shown
};

// How showProgress leaves a run that the user cancelled: thrown at a safe point and caught by
// the run itself (runInstallation, installSubtitles), so it never leaves this module. The stack
// it unwinds closes the archives and releases the folder's lock on its way.
struct RunCancelled {};

// The localization archive in the game folder, and the name under which a run builds its new
// copy before moving it there.
std::string deltaPath(const state::SETUP& setup);
std::string deltaWorkPath(const state::SETUP& setup);

// The "installed" marker's numbers: each line (up to a line feed) after leading blanks, unless
// it begins with '#', read as a decimal number; the numbers 1..16 are set in `out`.
void parseInstalledMarker(const std::uint8_t* bytes, std::size_t length, std::array<std::uint8_t, 17>& out);

}  // namespace install
