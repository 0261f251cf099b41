// The installer's own file, read through one stream for the whole run: the package in it is
// checked and read through the same stream, so what was checked is what is read.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The running program's own file, opened for reading. On Windows the handle refuses writers
// and deleters while it is open (no other process can change or replace the file under the
// run); on Linux it is the running program's own inode, whatever its name now leads to.
// Null when it cannot be opened.
std::FILE* openProgramFile();

// A file named by the user (a separate package given on the command line), opened for reading
// with the same sharing as the program's own file.
std::FILE* openHeldFile(const std::string& path);

}  // namespace platform
