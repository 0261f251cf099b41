// Whether a file is there, told apart from whether it could be looked at at all. A game folder
// on a network share, a USB stick or under a virus scanner answers a look at a file now and
// then with an error: that is no missing file, and whatever is decided from "missing" (no
// patch archive, no expansion) would be wrong.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"

namespace platform {

enum class Presence {
  absent,      // no regular file of that name (nothing there, or a folder)
  present,     // a regular file
  unreadable,  // the system could not say: the reason is noted (takeFileFailure)
};

// Looks at the entry `path` names (following links, as opening it would).
Presence probeFile(const std::string& path);

// Whether the volume holding the folder `dir` is mounted read-only: no rights would let
// anyone write there.
bool onReadOnlyVolume(const std::string& dir);

// The name a failed call on `path` is noted under (FileFailure::file).
std::string shownFileName(const std::string& path);
// Notes a failure taken with takeFileFailure again, as it was: one that turned out to belong to
// another file goes back for whoever shows it.
void noteFailureAgain(const FileFailure& failure);

// Tests stand between probeFile and the system: the stand-in answers an errno to fail the look
// at the host path with, or 0 to let it through.
using ProbeFault = std::function<int(const std::string& hostPath)>;
void setProbeFault(ProbeFault fault);

}  // namespace platform
