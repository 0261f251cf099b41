// Files and paths. The installer names files the Windows way ("C:\Games\Diablo II\Game.exe",
// "Diablo II\d2data.mpq"); every open, test, delete, rename, listing and free-space query
// goes through here, so the rest of the program never sees the host's path rules.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The host path for a Windows-style path. On Windows it is the path itself. Elsewhere a drive
// letter goes through the Wine prefix's dosdevices, backslashes become slashes, and a component
// that does not exist as written is looked up ignoring case.
std::string hostPath(const std::string& path);

// fopen on the mapped path ("rb", "r+b", "wb", ...). Null when the file cannot be opened.
std::FILE* openFile(const std::string& path, const char* mode);

bool fileExists(const std::string& path);       // a regular file (not a folder) exists
bool directoryExists(const std::string& path);
bool deleteFile(const std::string& path);       // true when the file is gone afterwards
// Replaces `to` with `from` once `from`'s bytes are on the disk (a power cut leaves either file whole).
bool renameFile(const std::string& from, const std::string& to);
std::optional<std::uint64_t> fileSize(const std::string& path);

// Names (not paths) of the regular files in a folder, in the host's order.
std::vector<std::string> listFiles(const std::string& dir);

// Cuts an open stream's file to `size` bytes (after flushing it).
bool truncateFile(std::FILE* file, std::uint64_t size);

// Whether a new file can be made in folder `dir` (a file is made there and deleted again).
bool canCreateFiles(const std::string& dir);

// Where Windows puts the files that a program without administrator rights (and without a
// manifest) wrote into a protected folder under Program Files: the user's
// %LOCALAPPDATA%\VirtualStore followed by the folder without its drive. Programs of that kind,
// the game among them, read those copies instead of the real files. Empty when `dir` lies under
// no Program Files folder. Elsewhere the Wine prefix's registry names the folders.
std::string virtualStoreFolder(const std::string& dir);

// Free bytes on the volume holding `path`. Tests can replace the answer.
std::optional<std::uint64_t> freeBytes(const std::string& path);
void setFreeBytesOverride(std::optional<std::uint64_t> bytes);

// Path of the running executable.
std::string executablePath();

// The Wine prefix used for drive letters and the registry ($WINEPREFIX, else ~/.wine).
std::string winePrefix();

}  // namespace platform
