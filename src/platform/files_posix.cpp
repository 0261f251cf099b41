#include "platform/files.h"
#include "platform/files_internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/statvfs.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "64-bit file positions");

namespace platform {

using namespace detail;

// The name a path is shown by: the host's own, in UTF-8.
std::string detail::shownName(const std::string& path) { return hostPath(path); }

namespace {

bool existsOnHost(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Finds `name` in folder `dir` ignoring case; empty when there is none.
std::string findIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    // Host names are UTF-8 in practice; they are compared as Windows compares names.
    if (sameNameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}
}  // namespace

std::string hostPath(const std::string& path) {
  // A path is the host's own bytes: only its separators and its drive are mapped.
  std::string p = path;
  std::string root;  // host form, as the prefix is kept
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    char drive = static_cast<char>(p[0] | 0x20);
    root = winePrefix() + "/dosdevices/" + drive + ":";
    p = p.substr(2);
  }
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string direct = root + p;
  if (existsOnHost(direct)) return direct;

  // Walk the components, keeping each that exists and looking the others up ignoring case.
  std::string out = root;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    if (root.empty()) out = "/";
    i = 1;
  }
  bool lost = false;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    std::string base = out;
    if (!base.empty() && base.back() != '/') base += '/';
    std::string candidate = base + comp;
    if (!lost && comp != "." && comp != ".." && !existsOnHost(candidate)) {
      std::string real = findIgnoringCase(out, comp);
      if (!real.empty())
        candidate = base + real;
      else
        lost = true;  // the rest cannot exist; keep it as written
    }
    out = candidate;
  }
  return out;
}

namespace {}  // namespace

std::FILE* openFile(const std::string& path, const char* mode) {
  const ModeFlags m = parseMode(mode);
  // A file that is only looked for and is not there is routine, not a failure to report.
  auto failed = [&](bool missing) {
    if (m.writes || !missing) noteErrno(path);
    return nullptr;
  };
  if (gFileLayer) {
    errno = 0;
    if (std::FILE* f = gFileLayer->open(hostPath(path), mode)) return named(f, path);
    return failed(errno == ENOENT);
  }
  const std::string host = hostPath(path);
  if (!m.writes) {
    if (std::FILE* f = std::fopen(host.c_str(), mode)) return named(f, path);
    return failed(errno == ENOENT);
  }
  int flags = (m.read || m.plus ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC;
  if (!m.read && m.plus) flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  if (m.create) flags |= O_CREAT;
  if (m.truncate) flags |= O_TRUNC;
  if (m.append) flags |= O_APPEND;
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) return failed(false);
  struct stat st;
  // A folder is no file to write; a device (a terminal, /dev/null) is written as before.
  const bool statted = ::fstat(fd, &st) == 0;
  if (!statted || S_ISDIR(st.st_mode)) {
    const int error = statted ? EISDIR : errno;
    ::close(fd);
    errno = error;
    return failed(false);
  }
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    noteErrno(path);
    ::close(fd);
    return nullptr;
  }
  return named(f, path);
}

namespace {

// A flush the file system cannot make (a pipe, a device, a folder on a file system that keeps no
// folder buffers) has nothing to put on the disk; any other refusal is a failure.
bool flushed(int fd, bool folder = false) {
  countFlush(folder);
  if (::fsync(fd) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

std::string parentOfHost(const std::string& host) {
  const std::size_t cut = host.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : host.substr(0, cut);
}
std::string baseOfHost(const std::string& host) {
  const std::size_t cut = host.rfind('/');
  return cut == std::string::npos ? host : host.substr(cut + 1);
}

// The name `hostName` as the folder `dirFd` spells it: itself when an entry of that name is
// there, else one that differs only in case, else itself.
std::string entryName(int dirFd, const std::string& hostName) {
  struct stat st;
  if (::fstatat(dirFd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return hostName;
  const int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return hostName;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return hostName;
  }
  std::string found = hostName;
  while (dirent* e = ::readdir(d)) {
    if (sameNameIgnoringCase(e->d_name, hostName)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

int openFolder(const std::string& host) {
  return ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder `dirFd`'s entries on the disk; `shown` names it in a failure.
bool syncFolderFd(int dirFd, const std::string& hostDir, const std::string& shown) {
  if (!layerFlushes(hostDir, true)) return flushFailed(shown);
  if (!flushed(dirFd, true)) return flushFailed(shown);
  return true;
}

// The entry `name` of the folder `dirFd` removed itself (no link followed); true when nothing
// of that name is left.
bool removeEntryAt(int dirFd, const std::string& hostDir, const std::string& name, const std::string& shown) {
  const std::string entry = entryName(dirFd, name);
  struct stat st;
  if (::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    noteErrno(shown);
    return false;
  }
  if (::unlinkat(dirFd, entry.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    if (errno == ENOENT) return true;
    noteErrno(shown);
    return false;
  }
  if (gFileLayer) gFileLayer->nameChanged(hostDir + "/" + entry, {});
  return true;
}

// `from` of folder `fromDir` takes the name `to` of folder `toDir` once its bytes are on the
// disk; the name change is put on the disk too. Neither name is followed if it is a link.
bool renameAt(int fromDir, const std::string& fromHostDir, const std::string& from, int toDir,
              const std::string& toHostDir, const std::string& to, const std::string& shownFrom,
              const std::string& shownTo) {
  const std::string source = entryName(fromDir, from), target = entryName(toDir, to);
  struct stat old;
  const bool hadOld = ::fstatat(toDir, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const int fd = ::openat(fromDir, source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    noteErrno(shownTo);  // the file that was to be replaced, as a failed rename names it
    return false;
  }
  if (hadOld) (void)::fchmod(fd, old.st_mode & 07777);
  const bool synced = layerFlushes(fromHostDir + "/" + source, false) && flushed(fd);
  const int error = errno;
  ::close(fd);
  if (!synced) {
    errno = error;
    return flushFailed(shownFrom);
  }
  if (gFileLayer && !gFileLayer->allowRename()) return flushFailed(shownTo);
  if (::renameat(fromDir, source.c_str(), toDir, target.c_str()) != 0) {
    noteErrno(shownTo);
    return false;
  }
  if (gFileLayer) gFileLayer->nameChanged(fromHostDir + "/" + source, toHostDir + "/" + target);
  // The name change not yet on the disk: a power cut could still undo it.
  if (!syncFolderFd(toDir, toHostDir, shownTo)) return false;
  return fromDir == toDir || syncFolderFd(fromDir, fromHostDir, shownFrom);
}

}  // namespace

bool removeEntry(const std::string& path) {
  // Through the folder it lies in, held while the entry is looked at and removed.
  const std::string host = hostPath(path);
  const std::string dir = parentOfHost(host);
  const int fd = openFolder(dir);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    noteErrno(path);
    return false;
  }
  const bool removed = removeEntryAt(fd, dir, baseOfHost(host), path);
  ::close(fd);
  return removed;
}

std::FILE* createNewFile(const std::string& path) {
  if (!removeEntry(path)) return nullptr;
  if (gFileLayer) {
    errno = 0;
    if (std::FILE* f = gFileLayer->open(hostPath(path), "w+b")) return named(f, path);
    noteErrno(path);
    return nullptr;
  }
  int fd = ::open(hostPath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    noteErrno(path);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    noteErrno(path);
    ::close(fd);
  }
  return named(f, path);
}

std::optional<std::string> writablePathInside(const std::string& folder, const std::string& path) {
  const std::string host = hostPath(path);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(host, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path root = std::filesystem::canonical(hostPath(folder), ec);
  if (ec) return std::nullopt;
  const std::filesystem::path rel = target.lexically_relative(root);
  if (rel.empty() || rel.native().rfind("..", 0) == 0) return std::nullopt;
  return target.string();
}

std::optional<std::uint64_t> plainFileSize(const std::string& path) {
  struct stat st;
  if (::lstat(hostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

std::optional<FileIdentity> identityOf(const std::string& hostName) {
  struct stat st;
  if (::stat(hostName.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}
}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  auto x = identityOf(hostPath(a)), y = identityOf(hostPath(b));
  return x && y && *x == *y;
}

bool plainFileInside(const std::string& path, const std::string& folder) {
  const std::string host = hostPath(path);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto root = identityOf(hostPath(folder));
  if (!root) return false;
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(host).parent_path();
  if (parent.empty()) parent = ".";
  std::filesystem::path real = std::filesystem::canonical(parent, ec);
  if (ec) return false;
  // Each folder from the file's real one up to the root, against the folder asked about.
  for (;;) {
    if (auto id = identityOf(real.string()); id && *id == *root) return true;
    if (real == real.parent_path()) return false;
    real = real.parent_path();
  }
}

std::optional<std::int64_t> modificationTime(const std::string& path) {
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool setModificationTime(const std::string& path, std::int64_t time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time / 1000000000);
  times[1].tv_nsec = static_cast<long>(time % 1000000000);
  return ::utimensat(AT_FDCWD, hostPath(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {
// Locks this process holds, by host path: each with its nesting count.
struct HeldLock {
  int count = 0;
  int fd = -1;
  pid_t owner = 0;  // a child made by fork inherits the table, not the lock
};
std::map<std::string, HeldLock>& heldLocks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}
}  // namespace

FileLock::FileLock(const std::string& path) {
  key_ = hostPath(path);
  auto& locks = heldLocks();
  if (auto it = locks.find(key_); it != locks.end() && it->second.owner != ::getpid()) {
    ::close(it->second.fd);
    locks.erase(it);
  }
  if (auto it = locks.find(key_); it != locks.end()) {
    ++it->second.count;
    held_ = true;
    return;
  }
  HeldLock lock;
  // The lock goes with the process. A releasing holder removes the file while it still holds
  // the lock, so a lock is good only on the file that still has the name. O_NONBLOCK: a FIFO of
  // that name must not hold the run up while it is opened and looked at.
  for (int attempt = 0; attempt < 16 && lock.fd < 0; ++attempt) {
    int fd = ::open(key_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    // A lock file another user made (writable only by them), or a folder of that name, is opened
    // for reading: a lock is taken on a file whoever may write it, and a folder is named below.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EISDIR || errno == EROFS))
      fd = ::open(key_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP && removeEntry(path)) continue;  // a link in the lock's place is removed
      problem_ = fromUtf8(reasonOfErrno(error)).value_or(std::string("nelze otevřít"_cz.c_str()));
      return;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      problem_ = S_ISDIR(held.st_mode) ? std::string("je to složka, ne soubor"_cz.c_str())
                                       : std::string("není to obyčejný soubor"_cz.c_str());
      ::close(fd);
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return;
    }
    if (::lstat(key_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      lock.fd = fd;
    } else {
      ::close(fd);
    }
  }
  if (lock.fd < 0) return;
  lock.owner = ::getpid();
  lock.count = 1;
  locks[key_] = lock;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  auto& locks = heldLocks();
  auto it = locks.find(key_);
  if (it == locks.end() || --it->second.count > 0) return;
  if (it->second.owner != ::getpid()) {  // not this process's lock: it stays with its owner
    ::close(it->second.fd);
    locks.erase(it);
    return;
  }
  // The lock file goes while it is still locked, and only the lock file: a name that points
  // elsewhere by now (a link, another run's file) is left as it is.
  const std::string dir = parentOfHost(key_), name = baseOfHost(key_);
  if (const int folder = openFolder(dir); folder >= 0) {
    struct stat held {
    }, named{};
    if (::fstat(it->second.fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && ::unlinkat(folder, name.c_str(), 0) == 0 &&
        gFileLayer)
      gFileLayer->nameChanged(key_, {});
    ::close(folder);
  }
  ::close(it->second.fd);
  locks.erase(it);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path) {
  struct stat st;
  return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool deleteFile(const std::string& path) {
  // A folder of that name is no file: it stays, and the answer says so.
  if (directoryExists(path) && !fileExists(path)) {
    noteFailure(path, reasonOfErrno(EISDIR));
    return false;
  }
  return removeEntry(path);
}

bool renameFile(const std::string& from, const std::string& to) {
  const std::string source = hostPath(from), target = hostPath(to);
  const std::string fromDir = parentOfHost(source), toDir = parentOfHost(target);
  const int a = openFolder(fromDir);
  if (a < 0) return flushFailed(from);
  const int b = fromDir == toDir ? a : openFolder(toDir);
  if (b < 0) {
    ::close(a);
    return flushFailed(to);
  }
  const bool renamed = renameAt(a, fromDir, baseOfHost(source), b, toDir, baseOfHost(target), from, to);
  if (b != a) ::close(b);
  ::close(a);
  return renamed;
}

bool syncFile(const std::string& path) {
  if (!layerFlushes(hostPath(path), false)) return flushFailed(path);
  const int fd = ::open(hostPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return flushFailed(path);
  const bool synced = flushed(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced || flushFailed(path);
}

bool syncStream(std::FILE* file) {
  if (!file) return false;
  if (std::fflush(file) != 0 || std::ferror(file)) {
    if (errno == 0) errno = EIO;
    noteStreamFailure(file);
    return false;
  }
  const std::string host = hostOfStream(file);
  if (gFileLayer) {
    if (gFileLayer->flush(host, false)) return true;
    noteStreamFailure(file);
    return false;
  }
  const int fd = ::fileno(file);
  if (fd < 0 || flushed(fd)) return true;
  noteStreamFailure(file);
  return false;
}

bool syncFolderOf(const std::string& path) {
  const std::string dir = parentOfHost(hostPath(path));
  const int fd = openFolder(dir);
  if (fd < 0) return flushFailed(path);
  const bool synced = syncFolderFd(fd, dir, dir);
  ::close(fd);
  return synced;
}

std::optional<FileKey> fileKey(const std::string& path) {
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Folder::Folder(const std::string& path) : path_(path) { fd_ = openFolder(hostPath(path)); }

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

bool Folder::isOpen() const { return fd_ >= 0; }

std::optional<FileKey> Folder::key() const {
  if (!isOpen()) return std::nullopt;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool Folder::inside(const std::string& root) const {
  const auto top = fileKey(root);
  if (!top || !isOpen()) return false;
  // Up through "..", handle by handle: the path the folder was opened by plays no part.
  int at = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
    struct stat here, up;
    if (::fstat(at, &here) != 0) break;
    if (FileKey{static_cast<std::uint64_t>(here.st_dev), static_cast<std::uint64_t>(here.st_ino)} == *top) {
      ::close(at);
      return true;
    }
    const int parent = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = parent;
    if (at < 0 || ::fstat(at, &up) != 0) break;
    if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) break;  // the root of the file system
  }
  if (at >= 0) ::close(at);
  return false;
}

bool Folder::removeEntry(const std::string& name) {
  const std::string shown = path_ + "\\" + name;
  if (!isOpen()) return flushFailed(path_);
  return removeEntryAt(fd_, hostPath(path_), name, shown);
}

Folder::Removal Folder::removeOwnFile(const std::string& name, const std::vector<FileKey>& keep) {
  const std::string shown = path_ + "\\" + name;
  auto kept = [&](const FileKey& k) { return std::find(keep.begin(), keep.end(), k) != keep.end(); };
  if (!isOpen()) return Removal::failed;
  const std::string entry = entryName(fd_, name);
#ifdef O_PATH
  const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#endif
  const int fd = ::openat(fd_, entry.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return Removal::absent;
    if (errno == ELOOP) return Removal::refused;
    noteErrno(shown);
    return Removal::failed;
  }
  struct stat held, named;
  Removal result = Removal::refused;
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      !kept(FileKey{static_cast<std::uint64_t>(held.st_dev), static_cast<std::uint64_t>(held.st_ino)}) &&
      ::fstatat(fd_, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    // unlinkat removes the name in the held folder: whatever became of the path since, nothing
    // outside it is touched, and a name swapped for a link loses only the link.
    if (::unlinkat(fd_, entry.c_str(), 0) == 0) {
      result = Removal::removed;
      if (gFileLayer) gFileLayer->nameChanged(hostPath(path_) + "/" + entry, {});
    } else {
      noteErrno(shown);
      result = Removal::failed;
    }
  }
  ::close(fd);
  return result;
}

bool Folder::rename(const std::string& from, const std::string& to) {
  if (!isOpen()) return flushFailed(path_);
  const std::string host = hostPath(path_);
  return renameAt(fd_, host, from, fd_, host, to, path_ + "\\" + from, path_ + "\\" + to);
}

bool Folder::sync() {
  if (!isOpen()) return flushFailed(path_);
  return syncFolderFd(fd_, hostPath(path_), path_);
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::string host = dir.empty() ? std::string(".") : hostPath(dir);
  DIR* d = ::opendir(host.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    std::string full = host + "/" + e->d_name;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

bool seekStream(std::FILE* file, std::uint64_t position) {
  if (!file || position > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return ::fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

std::optional<std::uint64_t> streamPosition(std::FILE* file) {
  if (!file) return std::nullopt;
  const off_t n = ::ftello(file);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> streamLength(std::FILE* file) {
  if (!file || ::fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  return streamPosition(file);
}

bool truncateFile(std::FILE* file, std::uint64_t size) {
  bool cut = false;
  if (gFileLayer)
    cut = gFileLayer->truncate(file, size);
  else if (file && std::fflush(file) == 0)
    cut = ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
  if (!cut && file) noteStreamFailure(file);
  return cut;
}

std::optional<std::uint64_t> copyFileRange(std::FILE* from, std::uint64_t offset, std::FILE* to, std::uint64_t length) {
  if (gFileLayer || !from || !to || length == 0 || offset > static_cast<std::uint64_t>(INT64_MAX - length))
    return std::nullopt;
  const int in = ::fileno(from), out = ::fileno(to);
  if (in < 0 || out < 0) return std::nullopt;
  if (std::fflush(to) != 0) {
    noteStreamFailure(to);
    return std::uint64_t{0};
  }
  // copy_file_range between regular files; sendfile for a pipe, a terminal or a device.
  bool range = true;
  off_t at = static_cast<off_t>(offset);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 30));
    const ssize_t n = range ? ::copy_file_range(in, &at, out, nullptr, want, 0) : ::sendfile(out, in, &at, want);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the source ended
    if (errno == EINTR) continue;
    if (done == 0 && range &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      range = false;
      continue;
    }
    if (done == 0 && !range && (errno == EINVAL || errno == ENOSYS || errno == EBADF)) return std::nullopt;
    noteStreamFailure(to);  // most often the target's disk is full
    break;
  }
  // The stream's own idea of its position follows the descriptor again (a pipe has none).
  const int error = errno;
  (void)::fseeko(to, 0, SEEK_CUR);
  errno = error;
  return done;
}

bool detail::processRuns(unsigned long id) { return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH; }

unsigned long detail::ownProcessId() { return static_cast<unsigned long>(::getpid()); }

bool runsElevated() { return false; }

std::string reparsePointOnTheWay(const std::string& path) {
  (void)path;
  return {};
}

std::string detail::environmentOrRegistry(const char* variable, std::uint32_t root, const char* key,
                                          const char* value) {
  (void)variable;
  auto v = readRegistryValue(root, key, value);
  return v && v->isString ? v->text : std::string();
}

std::optional<std::uint64_t> freeBytes(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(hostPath(path).c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p.string();
}

}  // namespace platform
