// What the main window and the terminal commands both show, ask and do: the installation report
// (fifteen lines about the installer, the game and the localization), the state lines, the
// start-up message, the questions before an installation, and the uninstall and repair
// procedures. The window draws these texts with its fonts; the terminal prints them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

#include "platform/fixed_text.h"
#include "platform/termination.h"
#include "state/setup.h"

namespace state {

using ReportLines = platform::FixedText<128>[15];

// ---- The main window's state lines ----

// "MOD": the game's patch archive carries all three string tables of an expansion game, or the
// expansion's loading screen. The report and the version line both say so.
bool gameIsModded(const SETUP& setup);
// "Datadisk: LoD" or "Datadisk: Ne".
const char* expansionLine(const SETUP& setup);
// "Verze: 1.11 NoCD CZ MOD": the game's version and what is known of it.
platform::FixedText<128> versionLine(const SETUP& setup);
// The subtitles' name when they are installed, else one blank (an empty text draws nothing).
const char* subtitlesLine(const SETUP& setup);
// "Verze: " and the installer's own version (the line at the bottom of the window).
platform::FixedText<160> installerVersionLine(const SETUP& setup);
// "Verze Instaleru: 2.1.0 FINAL (build5)": the installer's own file version, the report's first
// line (zeros when the program carries no version).
platform::FixedText<128> installerFileVersionLine(SETUP& setup);

// ---- Start-up ----

// The message for a nonzero SETUP status, composed into `message`: a broken game folder in two
// lines that name what is missing, any other code as "Chyba v inicializaci <code>!".
void composeStartupMessage(SETUP& setup);
// Whether the program goes on after the start-up (with its message shown): only a wrong
// launcher path lets it.
bool startupGoesOn(const SETUP& setup);

// ---- Questions (the confirmation dialog's five lines) ----

using Question = std::array<platform::FixedText<128>, 5>;
// The lines as the dialog and the terminal take them.
std::array<const char*, 5> questionLines(const Question& question);

// Asked before an installation, in this order; the installation goes on only when each one that
// is asked is answered yes. A game whose patch archive fixes its language may not show the Czech
// texts:
std::optional<Question> forcedLanguageQuestion(SETUP& setup);
// The copies in the player's VirtualStore (virtualStoreWarnings) will be deleted:
std::optional<Question> virtualStoreQuestion(const SETUP& setup);
// Asked before the uninstall.
Question uninstallQuestion();

// ---- The report ----

// Opens the localization archive, refreshes the installation state with it, composes the lines
// and closes the archive again.
void composeReport(SETUP& setup, ReportLines& lines);

// Linux: "Wine: " and the prefix the game was found in (the home folder written as "~");
// empty when the game was not found through a prefix, and always on Windows.
void composePrefixLine(const SETUP& setup, platform::FixedText<128>& line);

// One warning line (Windows-1250) for each stale copy in the player's VirtualStore that the game
// reads instead of the real file, and one for each entry of those names there that is no such
// copy (it leads elsewhere) and is left alone; none when there is none.
std::vector<std::string> virtualStoreWarnings(const SETUP& setup);

// A message the user must see (Windows-1250 text): a message box, or stderr on a terminal.
using ShowMessage = std::function<void(const char* text)>;

// Takes the localization out of the game: restores the language library and deletes the
// localization archive, showing a message for each step that fails; then refreshes the state.
void uninstallLocalization(SETUP& setup, const ShowMessage& show);

// The file and the system's reason behind a message: the last failed call on a file
// (platform::takeFileFailure), taken, as "file: reason" in Windows-1250; empty when none was
// noted (a file that is merely not there leaves none). The terminal prints the same line under
// its messages; a message box shows it under the message (withReasonLine).
std::string takeReasonLine();
// `text` with the reason line under it, when there is one that it does not already hold.
std::string withReasonLine(const char* text);
// A failure noted for a file that turned out not to be there (opened for writing, say) is no
// reason to show: forgotten.
void forgetAbsentFileFailure();

// When a game file was found there but could not be looked at or read (SETUP::gameFileFault):
// shows the message that names it with the system's reason and answers true; the command then
// stops, having changed nothing. False when there is no such fault.
bool stopOnGameFileFault(SETUP& setup, const ShowMessage& show);
// The message for it, in `setup.message`.
void composeGameFileFault(SETUP& setup);
// The same message for `fault` (Windows-1250).
platform::FixedText<1024> gameFileFaultMessage(const platform::FileFailure& fault);

// The repair command up to the installation: true when the archive is what must be made again
// (the library is already changed, or the archive does not open): the caller then runs the
// installation (the dialog, or the terminal's run). Otherwise the library is changed again here,
// after `beforeLibraryChange` (the window shows its hourglass), and a message shows when that
// fails.
bool repairNeedsInstallation(SETUP& setup, const ShowMessage& show,
                             const std::function<void()>& beforeLibraryChange = {});

// A game folder held by this process: the lock file, and (for a run that changes the folder)
// the mark that a run is going, so that a request to end the program waits for the run's safe
// point (platform/termination.h). Both go when the object goes, the lock first.
class GameFolderLock {
 public:
  GameFolderLock(std::unique_ptr<platform::FileLock> lock, bool run)
      : lock_(std::move(lock)), run_(run ? std::make_unique<platform::RunInProgress>() : nullptr) {}
  ~GameFolderLock() {
    lock_.reset();
    run_.reset();  // may end the program, when it was asked to end during the run
  }
  GameFolderLock(const GameFolderLock&) = delete;
  GameFolderLock& operator=(const GameFolderLock&) = delete;

 private:
  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<platform::RunInProgress> run_;
};

// One installation, uninstall or repair at a time per game folder: the lock is a file beside
// the localization archive, held while the object lives. Null (after showing why) when another
// run holds it, or when the folder takes no new files (a read-only drive, Program Files without
// administrator rights). `run`: the holder changes the folder now (an installation, uninstall
// or repair); false for a terminal command that holds the folder also while it asks questions.
std::unique_ptr<GameFolderLock> lockGameFolder(SETUP& setup, const ShowMessage& show, bool run = true);

// The message for a game folder the installer may not write into, in `setup.message`.
void composeFolderNotWritable(SETUP& setup);

// Removes what an interrupted run can leave in the game folder: the archive being built and a
// library being replaced. The kept original of the library is not a leftover.
void removeLeftovers(SETUP& setup);

}  // namespace state
