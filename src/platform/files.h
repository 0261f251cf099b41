// Files and paths. The installer names files the Windows way ("C:\Games\Diablo II\Game.exe",
// "Diablo II\d2data.mpq"); every open, test, delete, rename, listing and free-space query
// goes through here, so the rest of the program never sees the host's path rules.
// A path is the system's own: on Linux its bytes as given, on Windows UTF-8 (turned into UTF-16
// at each call). It is never converted to Windows-1250; a message shows it through
// platform::forDisplay.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The host path for a Windows-style path. On Windows it is the path itself. Elsewhere a drive
// letter goes through the dosdevices of the Wine prefix in use (platform/wine_prefixes.h),
// backslashes become slashes, and a component that does not exist as written is looked up
// ignoring case.
std::string hostPath(const std::string& path);

// fopen on the mapped path ("rb", "r+b", "wb", ...). Null when the file cannot be opened. A mode
// that writes never goes through a symbolic link (or other reparse point) of that name: the
// installer may run with more rights than whoever can put a link into the game folder.
std::FILE* openFile(const std::string& path, const char* mode);

// Creates `path` as a new, empty file open for reading and writing ("w+b"). A stale entry of
// that name (a file, a link, an empty folder) is removed first without following it; the file
// is then created only if the name is still free, never through a link. Null when it cannot be.
std::FILE* createNewFile(const std::string& path);

// Removes the entry itself: a file or a link (never what a link points at), or an empty
// folder. True when nothing of that name is left.
bool removeEntry(const std::string& path);

// The path through which the file at `path` is changed: `path` itself when it is no link, the
// file a link points at when that file lies inside `folder` (a host path then), and nothing
// when the link leads out of `folder` or nowhere.
std::optional<std::string> writablePathInside(const std::string& folder, const std::string& path);

// The size of the file at `path` when the name itself is a regular file: not a link (or other
// reparse point), a folder or a device. Nothing is read from it.
std::optional<std::uint64_t> plainFileSize(const std::string& path);

// Whether the two paths name one and the same file (device and inode, volume and file index),
// whatever their spelling and the links on the way. False when either cannot be looked at.
bool sameFile(const std::string& a, const std::string& b);

// Whether the name `path` is itself a regular file (not a link or other reparse point) whose
// folder, with every link and ".." on the way resolved, is `folder` or lies inside it. Folders
// are compared by device and inode, not by how they are spelled.
bool plainFileInside(const std::string& path, const std::string& folder);

// The flushes this process has asked of the system so far: of files' bytes and of folders'
// entries (what the benchmarks count).
struct FlushCount {
  std::uint64_t files = 0, folders = 0;
};
FlushCount flushesMade();

// Who a file is, whatever its names: device and inode, or volume and file index.
struct FileKey {
  std::uint64_t device = 0, index = 0;
  bool operator==(const FileKey&) const = default;
};
// The file `path` leads to (links followed); nothing when it cannot be looked at.
std::optional<FileKey> fileKey(const std::string& path);

// A folder opened once and held while the object lives. The path is followed when it is opened
// (a Wine prefix reaches its drives through links); after that every entry is looked at, renamed
// and removed relative to the held folder, and no link is followed: a folder on the way that is
// swapped for a link between a check and the change it allows redirects nothing.
class Folder {
 public:
  explicit Folder(const std::string& path);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  bool isOpen() const;
  const std::string& path() const { return path_; }
  // The held folder itself; nothing when it is not open.
  std::optional<FileKey> key() const;
  // Whether the held folder is the folder `root` or lies under it, going up from the held
  // folder itself (not from its path). False when either cannot be looked at.
  bool inside(const std::string& root) const;

  // The entry `name` removed itself: a file or a link (never what a link points at), or an empty
  // folder. True when nothing of that name is left.
  bool removeEntry(const std::string& name);
  enum class Removal { removed, absent, refused, failed };
  // `name` removed only when it is a regular file of its own (no link or other reparse point,
  // no folder, no device) and none of `keep`; the check is made on the very handle the entry is
  // removed through. `refused` names an entry that is not such a file.
  Removal removeOwnFile(const std::string& name, const std::vector<FileKey>& keep);
  // `from` renamed to `to`, both entries of this folder, once `from`'s bytes are on the disk;
  // the folder is flushed afterwards. Neither name is followed if it is a link.
  bool rename(const std::string& from, const std::string& to);
  // The folder's entries put on the disk (see syncFolderOf).
  bool sync();

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
  std::wstring final_;  // where the held folder really is, as the system names it
#else
  int fd_ = -1;
#endif
};

// A file's modification time in the host's own units; restoring it puts it back exactly.
std::optional<std::int64_t> modificationTime(const std::string& path);
bool setModificationTime(const std::string& path, std::int64_t time);

// Holds an exclusive lock on the file `path` (created when missing) while the object lives.
// Locks that the host keeps with the process: one left by a process that is gone is free again.
// Taking the same path again inside one process nests.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }
  // Why the lock could not be taken when that is not another holder: the entry of that name is
  // no regular file, or cannot be opened at all (in words, for the message). Empty otherwise.
  const std::string& problem() const { return problem_; }

 private:
  std::string key_;
  bool held_ = false;
  std::string problem_;
};

bool fileExists(const std::string& path);  // a regular file (not a folder) exists
bool directoryExists(const std::string& path);
bool deleteFile(const std::string& path);  // true when the file is gone afterwards
// Replaces `to` with `from` once `from`'s bytes are on the disk, and puts the name change itself
// on the disk (the folder is flushed): a power cut leaves either file whole. The name `to` is
// replaced, never what a link of that name points at; the new file takes the access rights of
// the file it replaces. False, with the file and the system's reason noted, when the rename or
// one of the flushes failed: a failed flush means the bytes may never reach the disk, and a
// step that goes on as if they had would leave the game a file of zeros.
bool renameFile(const std::string& from, const std::string& to);
// Puts the file's bytes on the disk now (fsync, FlushFileBuffers). False, and noted, when the
// system reports that it could not.
bool syncFile(const std::string& path);
// The same for an open stream: its buffer goes to the system, and the system's to the disk.
// A stream whose earlier writes failed fails here too.
bool syncStream(std::FILE* file);
// Puts the entries of the folder holding `path` (new names, renames, removals) on the disk.
// On Windows a name change is written through when it is made, and this does nothing.
bool syncFolderOf(const std::string& path);
std::optional<std::uint64_t> fileSize(const std::string& path);

// Names (not paths) of the regular files in a folder, in the host's order, as the system names
// them.
std::vector<std::string> listFiles(const std::string& dir);

// Positions of 64 bits on every system: Windows' long is 32 bits, so plain fseek and ftell
// would stop an archive (or the installer carrying one) at 2 GiB. Moves to `position` from the
// start; false when the stream cannot go there.
bool seekStream(std::FILE* file, std::uint64_t position);
// The stream's position; nothing when it cannot be told.
std::optional<std::uint64_t> streamPosition(std::FILE* file);
// The length of the file behind the stream; the position is left at its end.
std::optional<std::uint64_t> streamLength(std::FILE* file);

// Cuts an open stream's file to `size` bytes (after flushing it).
bool truncateFile(std::FILE* file, std::uint64_t size);

// Copies `length` bytes of `from`, starting at `offset`, to where `to` writes next, inside the
// system (the bytes never pass through the program's memory), as cp and cat do on Linux. `to`
// is flushed first and keeps writing behind the copy afterwards; `from`'s position is left
// alone. Nothing when the host offers no such copy for these two streams (another system, a
// stream of a test's file layer, a file opened for appending): then nothing was written and
// the caller copies the bytes itself. Otherwise the number of bytes copied: fewer than
// `length` means a failed write or a source that ended early (errno tells which).
std::optional<std::uint64_t> copyFileRange(std::FILE* from, std::uint64_t offset, std::FILE* to, std::uint64_t length);

// Whether a new file can be made in folder `dir` (a file is made there and deleted again).
bool canCreateFiles(const std::string& dir);
// Whether `name` is the name of canCreateFiles' file of a process that no longer runs (one
// killed between making and removing it): a leftover.
bool isStaleWriteProbe(const std::string& name);

// Whether the program runs with administrator rights (an elevated token on Windows). On Linux
// the installer runs with the player's own rights: false.
bool runsElevated();
// The first folder of `path`, from its drive down, that is a reparse point (a junction or a
// symbolic link), `path` itself included; empty when there is none. Always empty on Linux,
// where a Wine prefix reaches its drives through links.
std::string reparsePointOnTheWay(const std::string& path);

// Where Windows puts the files that a program without administrator rights (and without a
// manifest) wrote into a protected folder under Program Files: the user's
// %LOCALAPPDATA%\VirtualStore followed by the folder without its drive. Programs of that kind,
// the game among them, read those copies instead of the real files. Empty when `dir` lies under
// no Program Files folder. Elsewhere the Wine prefix's registry names the folders.
std::string virtualStoreFolder(const std::string& dir);
// The player's VirtualStore folder itself (%LOCALAPPDATA%\VirtualStore); empty when unknown.
std::string virtualStoreRoot();

// Free bytes on the volume holding `path`.
std::optional<std::uint64_t> freeBytes(const std::string& path);
// What asks for them: freeBytes, or a test's stand-in for a full disk.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// Tests stand between the program and its files with a layer of their own (one that makes a
// chosen call fail, say, or one that records what reaches the disk). While one is set, opening,
// cutting, renaming and flushing go through it, and it is told of every name that changes.
class FileLayer {
 public:
  virtual ~FileLayer() = default;
  virtual std::FILE* open(const std::string& hostPath, const char* mode) = 0;
  virtual bool truncate(std::FILE* file, std::uint64_t size) = 0;
  virtual bool allowRename() = 0;  // false: the rename fails and nothing changes
  // A flush of a file's bytes (`folder` false) or of a folder's entries (true), by host path:
  // false fails it with the errno the layer left, as a disk that cannot write would.
  virtual bool flush(const std::string& hostPath, bool folder) {
    (void)hostPath, (void)folder;
    return true;
  }
  // Told after a name changed: `from` renamed to `to`, or `from` removed (`to` empty).
  virtual void nameChanged(const std::string& from, const std::string& to) { (void)from, (void)to; }
};
void setFileLayer(FileLayer* layer);

// The last call on a file that failed for a reason the system gave, as the terminal shows it
// under an error message: the file (UTF-8, as the host names it) and the reason in words. Only
// calls made through this layer are seen, and a file that is merely missing when it is opened
// for reading is no failure here (looking for optional files is routine).
struct FileFailure {
  std::string file;
  std::string reason;
};
// The failure noted since the last call, and forgets it.
std::optional<FileFailure> takeFileFailure();
// Notes a problem with the file at `path` that no system call reported (a link that leads out
// of the game folder, say), with the reason in words (Windows-1250).
void noteFileProblem(const std::string& path, const std::string& reason);
// Notes a failed read, write, seek, flush or close of a stream opened through this layer, with
// the reason the C library left in errno.
void noteStreamFailure(std::FILE* file);
// Closes a stream opened through this layer; a failed close (data that never reached the disk)
// is noted and answered false.
bool closeFile(std::FILE* file);

// Path of the running executable.
std::string executablePath();

}  // namespace platform
