// The installation report: fifteen lines about the installer, the game and the localization,
// and the uninstall procedure, shared by the main window and the terminal commands.
#pragma once

#include <functional>
#include <memory>

#include "platform/files.h"
#include <string>
#include <vector>

#include "platform/fixed_text.h"
#include "state/setup.h"

namespace state {

using ReportLines = platform::FixedText<128>[15];

// Opens the localization archive, refreshes the installation state with it, composes the lines
// and closes the archive again.
void composeReport(SETUP& setup, ReportLines& lines);

// Linux: "Wine: " and the prefix the game was found in (the home folder written as "~");
// empty when the game was not found through a prefix, and always on Windows.
void composePrefixLine(const SETUP& setup, platform::FixedText<128>& line);

// One warning line (Windows-1250) for each stale copy in the player's VirtualStore that the game
// reads instead of the real file; none when there is none.
std::vector<std::string> virtualStoreWarnings(const SETUP& setup);

// The question asked before an installation that will delete such copies (five lines).
extern const char* const kVirtualStoreQuestion[5];

// A message the user must see (Windows-1250 text): a message box, or stderr on a terminal.
using ShowMessage = std::function<void(const char* text)>;

// Takes the localization out of the game: restores the language library and deletes the
// localization archive, showing a message for each step that fails; then refreshes the state.
void uninstallLocalization(SETUP& setup, const ShowMessage& show);

// The part of the repair command that needs no dialog: true when the library is already
// changed (so the archive is what must be installed again, through the installation dialog);
// otherwise the library is changed again here (a message shows when that fails).
bool repairNeedsInstallation(SETUP& setup, const ShowMessage& show);

// One installation, uninstall or repair at a time per game folder: the lock is a file beside
// the localization archive, held while the object lives. Null (after showing why) when another
// run holds it, or when the folder takes no new files (a read-only drive, Program Files without
// administrator rights).
std::unique_ptr<platform::FileLock> lockGameFolder(SETUP& setup, const ShowMessage& show);

// The message for a game folder the installer may not write into, in `setup.message`.
void composeFolderNotWritable(SETUP& setup);

// Removes what an interrupted run can leave in the game folder: the archive being built and a
// library being replaced. The kept original of the library is not a leftover.
void removeLeftovers(SETUP& setup);

}  // namespace state
