#include "platform/files.h"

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

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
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
#endif

namespace platform {

namespace {
FileLayer* gFileLayer = nullptr;

// The last failure and the names of the streams opened here (a stream's entry is dropped when it
// is closed through closeFile, or replaced when the C library hands out the same address again).
struct FailureRecord {
  std::mutex lock;
  std::optional<FileFailure> last;
  std::map<const std::FILE*, std::string> names;
  std::map<const std::FILE*, std::string> hosts;  // the same streams by host path
};
FailureRecord& failures() {
  static FailureRecord record;
  return record;
}

// The name a path is shown by: the host's own, in UTF-8.
std::string shownName(const std::string& path) {
#ifdef _WIN32
  return toUtf8(path);
#else
  return hostPath(path);
#endif
}

std::string reasonOfErrno(int error) {
  return error != 0 ? std::string(std::strerror(error)) : std::string("unknown error");
}

#ifdef _WIN32
std::string reasonOfWindowsError(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (n > 0 && text) {
    int len = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    utf8.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), utf8.data(), len, nullptr, nullptr);
  }
  if (text) LocalFree(text);
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
    utf8.pop_back();
  return utf8.empty() ? "Windows error " + std::to_string(error) : utf8;
}
#endif

void noteFailure(const std::string& path, std::string reason) {
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  r.last = FileFailure{shownName(path), std::move(reason)};
}

// errno as the failed call left it; kept before anything else can change it.
void noteErrno(const std::string& path) {
  const int error = errno;
  noteFailure(path, reasonOfErrno(error));
}

std::FILE* named(std::FILE* f, const std::string& path) {
  if (!f) return nullptr;
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  r.names[f] = shownName(path);
  r.hosts[f] = hostPath(path);
  return f;
}

#ifdef _WIN32
std::wstring wide(const std::string& cp1250Path) {
  std::string utf8 = toUtf8(cp1250Path);
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  // A path past the old limit of 260 characters is passed in its long form ("\\?\C:\...",
  // "\\?\UNC\server\share\..."), which the system takes as it stands: made whole first.
  constexpr std::size_t kShortPathLimit = 248;  // a folder must leave room for an 8.3 name
  if (w.size() >= kShortPathLimit && w.rfind(L"\\\\?\\", 0) != 0) {
    const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (need > 0) {
      std::wstring full(need, L'\0');
      const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
      if (got > 0 && got < need) {
        full.resize(got);
        if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
        if (full.size() >= 3 && full[1] == L':') return L"\\\\?\\" + full;
      }
    }
  }
  return w;
}
#else
bool existsOnHost(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Host names are UTF-8; they are compared as Windows compares names, letters of either case.
bool sameNameIgnoringCase(const std::string& hostA, const std::string& hostB) {
  auto a = fromUtf8(hostA);
  auto b = fromUtf8(hostB);
  if (a && b) return equalsIgnoringCase(*a, *b);
  return hostA.size() == hostB.size() && ::strcasecmp(hostA.c_str(), hostB.c_str()) == 0;
}

// Finds `name` in folder `dir` ignoring case; empty when there is none.
std::string findIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (sameNameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}
#endif
}  // namespace

std::string hostPath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  // Texts inside the program are Windows-1250; the host names files in UTF-8.
  std::string p = toUtf8(path);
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
#endif
}

namespace {

// What an fopen mode asks for.
struct ModeFlags {
  bool writes = false;
  bool read = false, plus = false, create = false, truncate = false, append = false;
};

ModeFlags parseMode(const char* mode) {
  ModeFlags m;
  switch (mode[0]) {
    case 'r': m.read = true; break;
    case 'w': m.create = m.truncate = true; break;
    case 'a': m.create = m.append = true; break;
    default: break;
  }
  m.plus = std::strchr(mode, '+') != nullptr;
  m.writes = !m.read || m.plus;
  return m;
}

#ifdef _WIN32
// A handle that writes turned into a stream; the handle is closed when that fails.
std::FILE* streamOfHandle(HANDLE h, const char* mode, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}

bool isReparsePoint(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}
#endif

}  // namespace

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
#ifdef _WIN32
  if (!m.writes) {
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    if (std::FILE* f = _wfopen(wide(path).c_str(), wmode.c_str())) return named(f, path);
    return failed(errno == ENOENT);
  }
  // The name itself is opened (FILE_FLAG_OPEN_REPARSE_POINT); a link found there is refused.
  const DWORD access = GENERIC_WRITE | (m.read || m.plus ? GENERIC_READ : 0);
  const DWORD disposition = m.truncate ? CREATE_ALWAYS : m.create ? OPEN_ALWAYS : OPEN_EXISTING;
  DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    errno = (a & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : ELOOP;
    return failed(false);
  }
  HANDLE h = CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    noteFailure(path, reasonOfWindowsError(GetLastError()));
    return nullptr;
  }
  if (isReparsePoint(h)) {
    CloseHandle(h);
    errno = ELOOP;
    return failed(false);
  }
  if (m.append) SetFilePointer(h, 0, nullptr, FILE_END);
  return named(streamOfHandle(h, mode, m.append ? _O_APPEND : 0), path);
#else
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
#endif
}

namespace {

// A failed flush, as the system reported it: noted with the file it was made for.
bool flushFailed(const std::string& path) {
  noteErrno(path);
  return false;
}

// The flushes asked of the system, for flushesMade.
struct FlushCounters {
  std::atomic<std::uint64_t> files{0}, folders{0};
};
FlushCounters& flushCount() {
  static FlushCounters counters;
  return counters;
}

// What the test layer says of a flush; true when there is none.
bool layerFlushes(const std::string& hostName, bool folder) { return !gFileLayer || gFileLayer->flush(hostName, folder); }

#ifndef _WIN32
// A flush the file system cannot make (a pipe, a device, a folder on a file system that keeps no
// folder buffers) has nothing to put on the disk; any other refusal is a failure.
bool flushed(int fd, bool folder = false) {
  ++(folder ? flushCount().folders : flushCount().files);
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

int openFolder(const std::string& host) { return ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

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
              const std::string& toHostDir, const std::string& to, const std::string& shownFrom, const std::string& shownTo) {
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
#endif

}  // namespace

bool removeEntry(const std::string& path) {
#ifdef _WIN32
  const std::wstring w = wide(path);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    noteFailure(path, reasonOfWindowsError(error));
    return false;
  }
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // A link or junction to a folder is removed as a folder entry; neither call follows it.
  const bool removed = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) != 0 : DeleteFileW(w.c_str()) != 0;
  if (!removed) noteFailure(path, reasonOfWindowsError(GetLastError()));
  if (removed && gFileLayer) gFileLayer->nameChanged(hostPath(path), {});
  return removed;
#else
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
#endif
}

std::FILE* createNewFile(const std::string& path) {
  if (!removeEntry(path)) return nullptr;
  if (gFileLayer) {
    errno = 0;
    if (std::FILE* f = gFileLayer->open(hostPath(path), "w+b")) return named(f, path);
    noteErrno(path);
    return nullptr;
  }
#ifdef _WIN32
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    noteFailure(path, reasonOfWindowsError(GetLastError()));
    return nullptr;
  }
  return named(streamOfHandle(h, "w+b", 0), path);
#else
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
#endif
}

std::optional<std::string> writablePathInside(const std::string& folder, const std::string& path) {
#ifdef _WIN32
  (void)folder;
  DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  return path;
#else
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
  return fromUtf8(target.string());
#endif
}

std::optional<std::uint64_t> plainFileSize(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
  struct stat st;
  if (::lstat(hostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
#endif
}

namespace {
#ifdef _WIN32
// A file or folder opened only to be looked at; `ownName` opens a link itself, not its target.
HANDLE openToLookAt(const std::wstring& path, bool ownName) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (ownName ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0, attributes = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

std::optional<FileIdentity> identityOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.dwFileAttributes};
}

std::optional<FileIdentity> identityOf(const std::wstring& path, bool ownName) {
  HANDLE h = openToLookAt(path, ownName);
  auto id = identityOf(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
}
#else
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
#endif
}  // namespace

#ifdef _WIN32
namespace {
// FILE_DISPOSITION_INFO_EX as the system defines it (older headers lack it).
struct DispositionEx {
  ULONG flags;
};
constexpr ULONG kDispositionDelete = 0x1, kDispositionPosix = 0x2, kDispositionIgnoreReadOnly = 0x10;
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks the opened entry for deletion: at once from the folder where the system can, else when
// the handle closes. A read-only file is deleted too.
bool deleteByHandle(HANDLE h) {
  DispositionEx ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return true;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain) != 0;
}

// The folder an opened entry really lies in, by identity.
std::optional<FileIdentity> folderOfHandle(HANDLE h) {
  std::wstring real(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= real.size()) return std::nullopt;
  real.resize(n);
  const std::size_t cut = real.rfind(L'\\');
  if (cut == std::wstring::npos) return std::nullopt;
  return identityOf(real.substr(0, cut), false);
}
}  // namespace
#endif

bool sameFile(const std::string& a, const std::string& b) {
#ifdef _WIN32
  auto x = identityOf(wide(a), false), y = identityOf(wide(b), false);
#else
  auto x = identityOf(hostPath(a)), y = identityOf(hostPath(b));
#endif
  return x && y && *x == *y;
}

bool plainFileInside(const std::string& path, const std::string& folder) {
#ifdef _WIN32
  const auto root = identityOf(wide(folder), false);
  if (!root || !(root->attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE h = openToLookAt(wide(path), true);
  const auto self = identityOf(h);
  std::wstring real(32768, L'\0');
  DWORD n = 0;
  if (self && !(self->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (n == 0 || n >= real.size()) return false;
  real.resize(n);
  // Each folder above the file's real place, up to the drive, against the folder asked about.
  for (std::size_t cut = real.rfind(L'\\'); cut != std::wstring::npos && cut > 6; cut = real.rfind(L'\\', cut - 1)) {
    if (auto id = identityOf(real.substr(0, cut), false); id && *id == *root) return true;
  }
  return false;
#else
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
#endif
}

std::optional<std::int64_t> modificationTime(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime);
#else
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

bool setModificationTime(const std::string& path, std::int64_t time) {
#ifdef _WIN32
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
  CloseHandle(h);
  return ok;
#else
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time / 1000000000);
  times[1].tv_nsec = static_cast<long>(time % 1000000000);
  return ::utimensat(AT_FDCWD, hostPath(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

namespace {
// Locks this process holds, by host path: each with its nesting count.
struct HeldLock {
  int count = 0;
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
  pid_t owner = 0;  // a child made by fork inherits the table, not the lock
#endif
};
std::map<std::string, HeldLock>& heldLocks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}
}  // namespace

FileLock::FileLock(const std::string& path) {
#ifdef _WIN32
  key_ = path;
#else
  key_ = hostPath(path);
#endif
  auto& locks = heldLocks();
#ifndef _WIN32
  if (auto it = locks.find(key_); it != locks.end() && it->second.owner != ::getpid()) {
    ::close(it->second.fd);
    locks.erase(it);
  }
#endif
  if (auto it = locks.find(key_); it != locks.end()) {
    ++it->second.count;
    held_ = true;
    return;
  }
  HeldLock lock;
#ifdef _WIN32
  // The file goes when the last handle closes; a process that dies closes its handles, and the
  // system drops its lock with them.
  const std::wstring w = wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    problem_ = (a & FILE_ATTRIBUTE_DIRECTORY) ? std::string("je to složka, ne soubor"_cz.c_str()) : std::string("není to obyčejný soubor"_cz.c_str());
    return;
  }
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A lock file another user made (and may not be written by this one) is locked for reading:
  // the lock is on the file, whoever may write it.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    problem_ = fromUtf8(reasonOfWindowsError(GetLastError())).value_or(std::string("nelze otevřít"_cz.c_str()));
    return;
  }
  OVERLAPPED ov{};
  if (isReparsePoint(h)) {
    problem_ = std::string("není to obyčejný soubor"_cz.c_str());
    CloseHandle(h);
    return;
  }
  // What was opened must be a file of the folder itself, not one a link (that the system may not
  // show as one) leads to elsewhere: the lock is deleted through this handle at its end.
  const std::size_t cut = w.rfind(L'\\');
  const auto where = folderOfHandle(h);
  const auto folder = cut == std::wstring::npos ? std::nullopt : identityOf(w.substr(0, cut), false);
  if (!where || !folder || !(*where == *folder)) {
    problem_ = std::string("odkaz vede mimo adresář hry"_cz.c_str());
    CloseHandle(h);
    return;
  }
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    CloseHandle(h);
    return;
  }
  lock.handle = h;
#else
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
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      problem_ = S_ISDIR(held.st_mode) ? std::string("je to složka, ne soubor"_cz.c_str()) : std::string("není to obyčejný soubor"_cz.c_str());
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
#endif
  lock.count = 1;
  locks[key_] = lock;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  auto& locks = heldLocks();
  auto it = locks.find(key_);
  if (it == locks.end() || --it->second.count > 0) return;
#ifndef _WIN32
  if (it->second.owner != ::getpid()) {  // not this process's lock: it stays with its owner
    ::close(it->second.fd);
    locks.erase(it);
    return;
  }
#endif
#ifdef _WIN32
  // Deleted through the handle that was checked, while it still holds the lock. A run that was
  // killed leaves the file; the next run locks it again.
  OVERLAPPED ov{};
  deleteByHandle(it->second.handle);
  UnlockFileEx(it->second.handle, 0, 1, 0, &ov);
  CloseHandle(it->second.handle);
#else
  // The lock file goes while it is still locked, and only the lock file: a name that points
  // elsewhere by now (a link, another run's file) is left as it is.
  const std::string dir = parentOfHost(key_), name = baseOfHost(key_);
  if (const int folder = openFolder(dir); folder >= 0) {
    struct stat held {}, named {};
    if (::fstat(it->second.fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino && ::unlinkat(folder, name.c_str(), 0) == 0 &&
        gFileLayer)
      gFileLayer->nameChanged(key_, {});
    ::close(folder);
  }
  ::close(it->second.fd);
#endif
  locks.erase(it);
}

bool fileExists(const std::string& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat st;
  return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool directoryExists(const std::string& path) {
#ifdef _WIN32
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat st;
  return ::stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool deleteFile(const std::string& path) {
#ifdef _WIN32
  if (DeleteFileW(wide(path).c_str())) {
    if (gFileLayer) gFileLayer->nameChanged(hostPath(path), {});
    return true;
  }
  const std::string reason = reasonOfWindowsError(GetLastError());
  if (!fileExists(path)) return true;
  noteFailure(path, reason);
  return false;
#else
  // A folder of that name is no file: it stays, and the answer says so.
  if (directoryExists(path) && !fileExists(path)) {
    noteFailure(path, reasonOfErrno(EISDIR));
    return false;
  }
  return removeEntry(path);
#endif
}

bool renameFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (gFileLayer && !gFileLayer->allowRename()) {
    noteErrno(to);
    return false;
  }
  // The new file's bytes reach the disk before it takes the old one's name.
  if (!syncFile(from)) return false;
  // A read-only file is replaced too; the new file takes its attributes.
  const DWORD old = GetFileAttributesW(wide(to).c_str());
  const bool hadOld = old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY);
  if (hadOld && (old & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(wide(to).c_str(), old & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // Written through: the call returns once the name change is on the disk.
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    noteFailure(to, reasonOfWindowsError(GetLastError()));
    if (hadOld) SetFileAttributesW(wide(to).c_str(), old);
    return false;
  }
  if (hadOld) SetFileAttributesW(wide(to).c_str(), old & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
  if (gFileLayer) gFileLayer->nameChanged(hostPath(from), hostPath(to));
  return true;
#else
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
#endif
}

bool syncFile(const std::string& path) {
  if (!layerFlushes(hostPath(path), false)) return flushFailed(path);
#ifdef _WIN32
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    noteFailure(path, reasonOfWindowsError(GetLastError()));
    return false;
  }
  ++flushCount().files;
  const bool synced = FlushFileBuffers(h) != 0;
  if (!synced) noteFailure(path, reasonOfWindowsError(GetLastError()));
  CloseHandle(h);
  return synced;
#else
  const int fd = ::open(hostPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return flushFailed(path);
  const bool synced = flushed(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced || flushFailed(path);
#endif
}

bool syncStream(std::FILE* file) {
  if (!file) return false;
  if (std::fflush(file) != 0 || std::ferror(file)) {
    if (errno == 0) errno = EIO;
    noteStreamFailure(file);
    return false;
  }
  std::string host;
  {
    FailureRecord& r = failures();
    std::lock_guard<std::mutex> hold(r.lock);
    if (auto it = r.hosts.find(file); it != r.hosts.end()) host = it->second;
  }
  if (gFileLayer) {
    if (gFileLayer->flush(host, false)) return true;
    noteStreamFailure(file);
    return false;
  }
#ifdef _WIN32
  const int fd = _fileno(file);
  if (fd < 0) return true;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return true;
  ++flushCount().files;
  if (FlushFileBuffers(h)) return true;
  const DWORD error = GetLastError();
  // A handle opened only for reading has nothing to flush.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE) return true;
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  if (auto it = r.names.find(file); it != r.names.end()) r.last = FileFailure{it->second, reasonOfWindowsError(error)};
  return false;
#else
  const int fd = ::fileno(file);
  if (fd < 0 || flushed(fd)) return true;
  noteStreamFailure(file);
  return false;
#endif
}

bool syncFolderOf(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  const std::string dir = parentOfHost(hostPath(path));
  const int fd = openFolder(dir);
  if (fd < 0) return flushFailed(path);
  const bool synced = syncFolderFd(fd, dir, fromUtf8(dir).value_or(dir));
  ::close(fd);
  return synced;
#endif
}

FlushCount flushesMade() { return {flushCount().files.load(), flushCount().folders.load()}; }

std::optional<FileKey> fileKey(const std::string& path) {
#ifdef _WIN32
  auto id = identityOf(wide(path), false);
  if (!id) return std::nullopt;
  return FileKey{id->volume, (static_cast<std::uint64_t>(id->high) << 32) | id->low};
#else
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

Folder::Folder(const std::string& path) : path_(path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::wstring real(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  const auto id = identityOf(h);
  if (n == 0 || n >= real.size() || !id || !(id->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return;
  }
  real.resize(n);
  final_ = real;
  handle_ = h;
#else
  fd_ = openFolder(hostPath(path));
#endif
}

Folder::~Folder() {
#ifdef _WIN32
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

bool Folder::isOpen() const {
#ifdef _WIN32
  return handle_ != nullptr;
#else
  return fd_ >= 0;
#endif
}

std::optional<FileKey> Folder::key() const {
  if (!isOpen()) return std::nullopt;
#ifdef _WIN32
  auto id = identityOf(static_cast<HANDLE>(handle_));
  if (!id) return std::nullopt;
  return FileKey{id->volume, (static_cast<std::uint64_t>(id->high) << 32) | id->low};
#else
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
#endif
}

bool Folder::inside(const std::string& root) const {
  const auto top = fileKey(root);
  if (!top || !isOpen()) return false;
#ifdef _WIN32
  // From the held folder's real place up to its drive.
  for (std::size_t cut = final_.size(); cut != std::wstring::npos && cut > 6; cut = final_.rfind(L'\\', cut - 1)) {
    auto id = identityOf(final_.substr(0, cut), false);
    if (id && FileKey{id->volume, (static_cast<std::uint64_t>(id->high) << 32) | id->low} == *top) return true;
  }
  return false;
#else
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
#endif
}


bool Folder::removeEntry(const std::string& name) {
  const std::string shown = path_ + "\\" + name;
#ifdef _WIN32
  if (!isOpen()) return noteFailure(path_, reasonOfWindowsError(ERROR_PATH_NOT_FOUND)), false;
  const std::wstring entry = final_ + L"\\" + wide(name);
  HANDLE h = CreateFileW(entry.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    noteFailure(shown, reasonOfWindowsError(error));
    return false;
  }
  const auto where = folderOfHandle(h);
  const auto held = identityOf(static_cast<HANDLE>(handle_));
  bool removed = false;
  if (!where || !held || !(*where == *held)) {
    noteFailure(shown, reasonOfWindowsError(ERROR_ACCESS_DENIED));
  } else if (!(removed = deleteByHandle(h))) {
    noteFailure(shown, reasonOfWindowsError(GetLastError()));
  }
  CloseHandle(h);
  if (removed && gFileLayer) gFileLayer->nameChanged(hostPath(shown), {});
  return removed;
#else
  if (!isOpen()) return flushFailed(path_);
  return removeEntryAt(fd_, hostPath(path_), toUtf8(name), shown);
#endif
}

Folder::Removal Folder::removeOwnFile(const std::string& name, const std::vector<FileKey>& keep) {
  const std::string shown = path_ + "\\" + name;
  auto kept = [&](const FileKey& k) { return std::find(keep.begin(), keep.end(), k) != keep.end(); };
#ifdef _WIN32
  if (!isOpen()) return Removal::failed;
  const std::wstring entry = final_ + L"\\" + wide(name);
  HANDLE h = CreateFileW(entry.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Removal::absent;
    noteFailure(shown, reasonOfWindowsError(error));
    return Removal::failed;
  }
  Removal result = Removal::refused;
  const auto self = identityOf(h);
  const auto where = folderOfHandle(h);
  const auto held = identityOf(static_cast<HANDLE>(handle_));
  const bool plain = self && !(self->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
  if (plain && where && held && *where == *held &&
      !kept(FileKey{self->volume, (static_cast<std::uint64_t>(self->high) << 32) | self->low})) {
    if (deleteByHandle(h)) {
      result = Removal::removed;
    } else {
      noteFailure(shown, reasonOfWindowsError(GetLastError()));
      result = Removal::failed;
    }
  }
  CloseHandle(h);
  if (result == Removal::removed && gFileLayer) gFileLayer->nameChanged(hostPath(shown), {});
  return result;
#else
  if (!isOpen()) return Removal::failed;
  const std::string entry = entryName(fd_, toUtf8(name));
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
#endif
}

bool Folder::rename(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return renameFile(path_ + "\\" + from, path_ + "\\" + to);
#else
  if (!isOpen()) return flushFailed(path_);
  const std::string host = hostPath(path_);
  return renameAt(fd_, host, toUtf8(from), fd_, host, toUtf8(to), path_ + "\\" + from, path_ + "\\" + to);
#endif
}

bool Folder::sync() {
#ifdef _WIN32
  return isOpen();
#else
  if (!isOpen()) return flushFailed(path_);
  return syncFolderFd(fd_, hostPath(path_), path_);
#endif
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
  struct stat st;
  if (::stat(hostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
#endif
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAW fd;
  std::string pattern = dir.empty() ? std::string("*") : dir + "\\*";
  HANDLE h = FindFirstFileW(wide(pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    int n = WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    if (auto t = fromUtf8(utf8)) names.push_back(*t);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
#else
  std::string host = dir.empty() ? std::string(".") : hostPath(dir);
  DIR* d = ::opendir(host.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    std::string full = host + "/" + e->d_name;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A name the program's 8-bit texts cannot hold is not one it could have asked for.
    if (auto t = fromUtf8(e->d_name)) names.push_back(*t);
  }
  ::closedir(d);
#endif
  return names;
}

bool truncateFile(std::FILE* file, std::uint64_t size) {
  bool cut = false;
  if (gFileLayer)
    cut = gFileLayer->truncate(file, size);
  else if (file && std::fflush(file) == 0)
#ifdef _WIN32
    cut = _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
#else
    cut = ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
#endif
  if (!cut && file) noteStreamFailure(file);
  return cut;
}

std::optional<FileFailure> takeFileFailure() {
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  std::optional<FileFailure> last = std::move(r.last);
  r.last.reset();
  return last;
}

void noteFileProblem(const std::string& path, const std::string& reason) { noteFailure(path, toUtf8(reason)); }

void noteStreamFailure(std::FILE* file) {
  const int error = errno;
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.names.find(file);
  if (it == r.names.end()) return;  // not one of ours: nothing to name it by
  r.last = FileFailure{it->second, reasonOfErrno(error)};
}

bool closeFile(std::FILE* file) {
  if (!file) return true;
  // The stream's name is taken out before the close: once closed, its pointer names nothing
  // (the next stream opened may get the same one).
  std::optional<std::string> name;
  FailureRecord& r = failures();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.names.find(file);
    if (it != r.names.end()) {
      name = std::move(it->second);
      r.names.erase(it);
    }
    r.hosts.erase(file);
  }
  const bool closed = std::fclose(file) == 0;
  const int error = errno;
  if (!closed && name) {
    std::lock_guard<std::mutex> hold(r.lock);
    r.last = FileFailure{std::move(*name), reasonOfErrno(error)};
  }
  return closed;
}

std::optional<std::uint64_t> copyFileRange(std::FILE* from, std::uint64_t offset, std::FILE* to, std::uint64_t length) {
#if defined(__linux__)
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
#else
  (void)from;
  (void)offset;
  (void)to;
  (void)length;
  return std::nullopt;
#endif
}

void setFileLayer(FileLayer* layer) { gFileLayer = layer; }

namespace {
constexpr std::string_view kProbePrefix = "brevanta-write-test-", kProbeSuffix = ".tmp";

bool processRuns(unsigned long id) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process; else not ours to see
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

unsigned long ownProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}
}  // namespace

bool isStaleWriteProbe(const std::string& name) {
  if (name.size() <= kProbePrefix.size() + kProbeSuffix.size() || name.compare(0, kProbePrefix.size(), kProbePrefix) != 0 ||
      name.compare(name.size() - kProbeSuffix.size(), kProbeSuffix.size(), kProbeSuffix) != 0)
    return false;
  const std::string digits = name.substr(kProbePrefix.size(), name.size() - kProbePrefix.size() - kProbeSuffix.size());
  if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long id = std::stoul(digits);
  return id != ownProcessId() && !processRuns(id);
}

bool runsElevated() {
#ifdef _WIN32
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
#else
  return false;
#endif
}

std::string reparsePointOnTheWay(const std::string& path) {
#ifdef _WIN32
  // Each folder from the drive down: "C:\Games", "C:\Games\Diablo II", ...
  for (std::size_t cut = path.find('\\', 3); ; cut = path.find('\\', cut + 1)) {
    const std::string part = path.substr(0, cut);
    const DWORD a = GetFileAttributesW(wide(part).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return part;
    if (cut == std::string::npos) return {};
  }
#else
  (void)path;
  return {};
#endif
}

bool canCreateFiles(const std::string& dir) {
  // The probe's name is this process's own: two runs started together on one folder must not
  // take each other's probe away, or find it in the way, and call the folder read-only.
  const std::string probe = dir + "\\" + std::string(kProbePrefix) + std::to_string(ownProcessId()) + std::string(kProbeSuffix);
  // Made new and removed by its own name: an entry planted under that name redirects nothing.
  std::FILE* f = createNewFile(probe);
  if (!f) return false;
  const bool written = closeFile(f);
  return removeEntry(probe) && written;
}

namespace {
// `dir` with the folder `root` at its start (letters of either case); false when it is not.
bool startsWithFolder(const std::string& dir, std::string root) {
  while (!root.empty() && root.back() == '\\') root.pop_back();
  if (root.size() < 3 || dir.size() < root.size() || !equalsIgnoringCase(dir.substr(0, root.size()), root)) return false;
  return dir.size() == root.size() || dir[root.size()] == '\\';
}

std::string environmentOrRegistry(const char* variable, std::uint32_t root, const char* key, const char* value) {
#ifdef _WIN32
  (void)root, (void)key, (void)value;
  char buffer[1024];
  DWORD n = GetEnvironmentVariableA(variable, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
  (void)variable;
  auto v = readRegistryValue(root, key, value);
  return v && v->isString ? v->text : std::string();
#endif
}
}  // namespace

std::string virtualStoreFolder(const std::string& dir) {
  const char* const current = "Software\\Microsoft\\Windows\\CurrentVersion";
  const std::string roots[] = {
      environmentOrRegistry("ProgramFiles", kHkeyLocalMachine, current, "ProgramFilesDir"),
      environmentOrRegistry("ProgramFiles(x86)", kHkeyLocalMachine, current, "ProgramFilesDir (x86)"),
      environmentOrRegistry("ProgramW6432", kHkeyLocalMachine, current, "ProgramW6432Dir"),
  };
  bool protectedFolder = false;
  for (const std::string& root : roots) protectedFolder = protectedFolder || startsWithFolder(dir, root);
  if (!protectedFolder || dir.size() < 3 || dir[1] != ':') return {};
  const std::string root = virtualStoreRoot();
  if (root.empty()) return {};
  return root + dir.substr(2);
}

std::string virtualStoreRoot() {
  std::string local = environmentOrRegistry("LOCALAPPDATA", kHkeyCurrentUser,
                                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                            "Local AppData");
  if (local.empty()) return {};
  while (!local.empty() && local.back() == '\\') local.pop_back();
  return local + "\\VirtualStore";
}

std::optional<std::uint64_t> freeBytes(const std::string& path) {
#ifdef _WIN32
  // The drive's free clusters times their size, as the game's own tools measure a drive; a path
  // without a drive letter (a network share) asks for the volume that holds it.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    const char root[] = {path[0], ':', '\\', '\0'};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return std::nullopt;
    return std::uint64_t{freeClusters} * sectorsPerCluster * bytesPerSector;
  }
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExW(wide(path).c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return avail.QuadPart;
#else
  struct statvfs vfs;
  if (::statvfs(hostPath(path).c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
#endif
}

std::string executablePath() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  int m = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), utf8.data(), m, nullptr, nullptr);
  return fromUtf8(utf8).value_or(std::string());
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return fromUtf8(p.string()).value_or(std::string());
#endif
}

}  // namespace platform
