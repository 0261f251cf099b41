// What the file layer's two system files (files_posix.cpp, files_win32.cpp) and its shared part
// (files.cpp) give each other. The shared part keeps the failure record, the test seam, the
// flush counts and the VirtualStore rules; each system file holds one body of everything that
// asks the system, and the few answers the shared part needs from it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/files.h"

namespace platform::detail {

// ---- given by files.cpp ----

extern FileLayer* gFileLayer;  // the test seam, when one is set

std::string reasonOfErrno(int error);
// Notes a failed call on `path` with the reason in words (UTF-8).
void noteFailure(const std::string& path, std::string reason);
// ... with the reason errno gives.
void noteErrno(const std::string& path);
// Notes a failure of a stream opened through the layer; nothing when it is not one of ours.
void noteStreamReason(std::FILE* file, std::string reason);
// Remembers the names of a stream just opened for `path`; the stream itself.
std::FILE* named(std::FILE* f, const std::string& path);
// The host path of a stream opened through the layer; empty when it is not one of ours.
std::string hostOfStream(std::FILE* file);

// What an fopen mode asks for.
struct ModeFlags {
  bool writes = false;
  bool read = false, plus = false, create = false, truncate = false, append = false;
};
ModeFlags parseMode(const char* mode);

// A failed flush, noted with the file it was made for (errno tells why); false.
bool flushFailed(const std::string& path);
// What the test seam says of a flush; true when there is none.
bool layerFlushes(const std::string& hostName, bool folder);
// One more flush asked of the system.
void countFlush(bool folder);

// ---- given by each system's file ----

// The name a path is shown by: the host's own, in UTF-8.
std::string shownName(const std::string& path);
unsigned long ownProcessId();
// Whether the process runs (or cannot be looked at: then it is taken to run).
bool processRuns(unsigned long id);
// Windows: the environment variable; elsewhere the Wine prefix's registry value.
std::string environmentOrRegistry(const char* variable, std::uint32_t root, const char* key, const char* value);

}  // namespace platform::detail
