// The installation run: what the dialog's install button does.
//
// A run builds the localization archive "v2azadi.vur" afresh from the package's template:
// marker files, the loading screen of the game's patch archive, the three merged string tables
// and every file of the package's file list. It is built under a working name in the game folder
// and moved over "v2azadi.vur" only when the run has succeeded, so a run that is cut off (a
// killed process, a power cut) never leaves a half-written archive where the game loads it. A
// failed run deletes only the working copy: an earlier "v2azadi.vur" stays, and a language
// library the run changed gets its earlier bytes back. One run at a time holds the game folder.
//
// The subtitles follow a successful run the same way: they are streamed into a copy of the new
// archive, which replaces it only when every video arrived whole.
#pragma once

#include <cstdint>
#include <memory>

#include "install/choices.h"

namespace mpq {
class TMPQ;
}

namespace install {

inline constexpr std::uint64_t kRequiredKilobytes = 2800;

// The install button: free-space check, the run, the subtitles when chosen, then the dialog
// closes (modal result 1). Refused without a word while a run is going.
void ButtonClick(InstallChoices& choices);

// The run; a failure shows its message and leaves installResult nonzero.
void runInstallation(InstallChoices& choices);

// The package's file list into the target archive, with progress from..to. Reports through
// SETUP's status: -7 no target, -3 no file list, or the target's status - 128 of the last file
// that could not be added.
void copyFileList(InstallChoices& choices, mpq::TMPQ* target, std::int32_t fromPercent, std::int32_t toPercent);

// The six subtitled videos from the subtitle archive into the localization archive.
void installSubtitles(InstallChoices& choices);
void finishSubtitles(InstallChoices& choices, std::unique_ptr<mpq::TMPQ> subtitles, std::unique_ptr<mpq::TMPQ> target);

}  // namespace install
