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

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

using namespace detail;

// The name a path is shown by: the path itself, UTF-8 as the program keeps host paths.
std::string detail::shownName(const std::string& path) { return path; }

namespace {

std::string reasonOfWindowsError(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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

// Paths are UTF-8 inside the program (its manifest makes UTF-8 its code page); the system is
// asked in UTF-16.
std::wstring wide(const std::string& utf8) {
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
}  // namespace

std::string hostPath(const std::string& path) { return path; }

namespace {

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
}

namespace {}  // namespace

bool removeEntry(const std::string& path) {
  // Through the folder it lies in, and only when the opened entry is one of that folder: a
  // system that follows a link when it opens a name (Wine does) must not delete its target.
  const std::size_t cut = path.find_last_of("\\/");
  const std::string dir =
      cut == std::string::npos ? std::string(".") : path.substr(0, cut == 2 && path[1] == ':' ? 3 : cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  Folder folder(dir);
  if (!folder.isOpen()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    noteFailure(path, reasonOfWindowsError(error));
    return false;
  }
  return folder.removeEntry(name);
}

std::FILE* createNewFile(const std::string& path) {
  if (!removeEntry(path)) return nullptr;
  if (gFileLayer) {
    errno = 0;
    if (std::FILE* f = gFileLayer->open(hostPath(path), "w+b")) return named(f, path);
    noteErrno(path);
    return nullptr;
  }
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    noteFailure(path, reasonOfWindowsError(GetLastError()));
    return nullptr;
  }
  return named(streamOfHandle(h, "w+b", 0), path);
}

std::optional<std::string> writablePathInside(const std::string& folder, const std::string& path) {
  (void)folder;
  DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  return path;
}

std::optional<std::uint64_t> plainFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {
// A file or folder opened only to be looked at; `ownName` opens a link itself, not its target.
HANDLE openToLookAt(const std::wstring& path, bool ownName) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (ownName ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                     nullptr);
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
}  // namespace

namespace {
// FILE_DISPOSITION_INFO_EX as the system defines it (older headers lack it).
struct DispositionEx {
  ULONG flags;
};
constexpr ULONG kDispositionDelete = 0x1, kDispositionPosix = 0x2, kDispositionOnClose = 0x8,
                kDispositionIgnoreReadOnly = 0x10;
constexpr FILE_INFO_BY_HANDLE_CLASS kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Marks the opened entry for deletion: at once from the folder where the system can, else when
// the handle closes. A read-only file is deleted too.
bool deleteByHandle(HANDLE h) {
  DispositionEx ex{kDispositionDelete | kDispositionPosix | kDispositionIgnoreReadOnly};
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return true;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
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
  const DWORD n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= real.size()) return std::nullopt;
  real.resize(n);
  const std::size_t cut = real.rfind(L'\\');
  if (cut == std::wstring::npos) return std::nullopt;
  return identityOf(real.substr(0, cut), false);
}
}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  auto x = identityOf(wide(a), false), y = identityOf(wide(b), false);
  return x && y && *x == *y;
}

bool plainFileInside(const std::string& path, const std::string& folder) {
  const auto root = identityOf(wide(folder), false);
  if (!root || !(root->attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE h = openToLookAt(wide(path), true);
  const auto self = identityOf(h);
  std::wstring real(32768, L'\0');
  DWORD n = 0;
  if (self && !(self->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (n == 0 || n >= real.size()) return false;
  real.resize(n);
  // Each folder above the file's real place, up to the drive, against the folder asked about.
  for (std::size_t cut = real.rfind(L'\\'); cut != std::wstring::npos && cut > 6; cut = real.rfind(L'\\', cut - 1)) {
    if (auto id = identityOf(real.substr(0, cut), false); id && *id == *root) return true;
  }
  return false;
}

std::optional<std::int64_t> modificationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime);
}

bool setModificationTime(const std::string& path, std::int64_t time) {
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
  CloseHandle(h);
  return ok;
}

namespace {
// Locks this process holds, by host path: each with its nesting count.
struct HeldLock {
  int count = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool deletable = false;  // the handle is known to be a file of the game folder itself
};
std::map<std::string, HeldLock>& heldLocks() {
  static std::map<std::string, HeldLock> locks;
  return locks;
}
}  // namespace

FileLock::FileLock(const std::string& path) {
  key_ = path;
  auto& locks = heldLocks();
  if (auto it = locks.find(key_); it != locks.end()) {
    ++it->second.count;
    held_ = true;
    return;
  }
  HeldLock lock;
  // The file goes when the last handle closes; a process that dies closes its handles, and the
  // system drops its lock with them.
  const std::wstring w = wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES &&
      (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    problem_ = (a & FILE_ATTRIBUTE_DIRECTORY) ? std::string("je to složka, ne soubor"_cz.c_str())
                                              : std::string("není to obyčejný soubor"_cz.c_str());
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
  // show as one) leads to elsewhere: the lock is deleted through this handle at its end. Where the
  // system cannot say where the file lies, it is locked but never deleted.
  const std::size_t cut = w.rfind(L'\\');
  const auto where = folderOfHandle(h);
  const auto folder = cut == std::wstring::npos ? std::nullopt : identityOf(w.substr(0, cut), false);
  if (where && folder && !(*where == *folder)) {
    problem_ = std::string("odkaz vede mimo adresář hry"_cz.c_str());
    CloseHandle(h);
    return;
  }
  lock.deletable = where && folder;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    CloseHandle(h);
    return;
  }
  // Checked: now the file goes when the last handle closes, also when the process is killed (where
  // the system can set that on an open handle; otherwise it goes when the lock is released).
  DispositionEx onClose{kDispositionDelete | kDispositionOnClose};
  if (lock.deletable) SetFileInformationByHandle(h, kFileDispositionInfoEx, &onClose, sizeof onClose);
  lock.handle = h;
  lock.count = 1;
  locks[key_] = lock;
  held_ = true;
}

FileLock::~FileLock() {
  if (!held_) return;
  auto& locks = heldLocks();
  auto it = locks.find(key_);
  if (it == locks.end() || --it->second.count > 0) return;
  // Deleted through the handle that was checked, while it still holds the lock. A run that was
  // killed leaves the file; the next run locks it again.
  OVERLAPPED ov{};
  if (it->second.deletable) deleteByHandle(it->second.handle);
  UnlockFileEx(it->second.handle, 0, 1, 0, &ov);
  CloseHandle(it->second.handle);
  locks.erase(it);
}

bool fileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool directoryExists(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool deleteFile(const std::string& path) {
  const DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return true;
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    noteFailure(path, reasonOfErrno(EISDIR));
    return false;
  }
  return removeEntry(path);
}

bool renameFile(const std::string& from, const std::string& to) {
  if (gFileLayer && !gFileLayer->allowRename()) {
    noteErrno(to);
    return false;
  }
  // The new file's bytes reach the disk before it takes the old one's name.
  if (!syncFile(from)) return false;
  // A read-only file is replaced too; the new file takes its attributes.
  const DWORD old = GetFileAttributesW(wide(to).c_str());
  const bool hadOld = old != INVALID_FILE_ATTRIBUTES && !(old & FILE_ATTRIBUTE_DIRECTORY);
  if (hadOld && (old & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(wide(to).c_str(), old & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // Written through: the call returns once the name change is on the disk.
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    noteFailure(to, reasonOfWindowsError(GetLastError()));
    if (hadOld) SetFileAttributesW(wide(to).c_str(), old);
    return false;
  }
  if (hadOld) SetFileAttributesW(wide(to).c_str(), old & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
  if (gFileLayer) gFileLayer->nameChanged(hostPath(from), hostPath(to));
  return true;
}

bool syncFile(const std::string& path) {
  if (!layerFlushes(hostPath(path), false)) return flushFailed(path);
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    noteFailure(path, reasonOfWindowsError(GetLastError()));
    return false;
  }
  countFlush(false);
  const bool synced = FlushFileBuffers(h) != 0;
  if (!synced) noteFailure(path, reasonOfWindowsError(GetLastError()));
  CloseHandle(h);
  return synced;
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
  const int fd = _fileno(file);
  if (fd < 0) return true;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return true;
  countFlush(false);
  if (FlushFileBuffers(h)) return true;
  const DWORD error = GetLastError();
  // A handle opened only for reading has nothing to flush.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE) return true;
  noteStreamReason(file, reasonOfWindowsError(error));
  return false;
}

bool syncFolderOf(const std::string& path) {
  (void)path;
  return true;
}

std::optional<FileKey> fileKey(const std::string& path) {
  auto id = identityOf(wide(path), false);
  if (!id) return std::nullopt;
  return FileKey{id->volume, (static_cast<std::uint64_t>(id->high) << 32) | id->low};
}

Folder::Folder(const std::string& path) : path_(path) {
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::wstring real(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  const auto id = identityOf(h);
  if (!id || !(id->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return;
  }
  // Where the system cannot name the folder's real place (Wine past 260 characters), its entries
  // are reached by the path it was opened by.
  real.resize(n == 0 || n >= real.size() ? 0 : n);
  final_ = real.empty() ? wide(path) : real;
  handle_ = h;
}

Folder::~Folder() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool Folder::isOpen() const { return handle_ != nullptr; }

std::optional<FileKey> Folder::key() const {
  if (!isOpen()) return std::nullopt;
  auto id = identityOf(static_cast<HANDLE>(handle_));
  if (!id) return std::nullopt;
  return FileKey{id->volume, (static_cast<std::uint64_t>(id->high) << 32) | id->low};
}

bool Folder::inside(const std::string& root) const {
  const auto top = fileKey(root);
  if (!top || !isOpen()) return false;
  // From the held folder's real place up to its drive.
  for (std::size_t cut = final_.size(); cut != std::wstring::npos && cut > 6; cut = final_.rfind(L'\\', cut - 1)) {
    auto id = identityOf(final_.substr(0, cut), false);
    if (id && FileKey{id->volume, (static_cast<std::uint64_t>(id->high) << 32) | id->low} == *top) return true;
  }
  return false;
}

bool Folder::removeEntry(const std::string& name) {
  const std::string shown = path_ + "\\" + name;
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
  // An entry known to lie elsewhere (a link the system followed) is not removed; one whose place
  // the system cannot name is taken to be the folder's own, as a plain delete would.
  if (where && held && !(*where == *held)) {
    noteFailure(shown, toUtf8("vede mimo svou složku (odkaz)"_cz.str()));
  } else if (!(removed = deleteByHandle(h))) {
    noteFailure(shown, reasonOfWindowsError(GetLastError()));
  }
  CloseHandle(h);
  if (removed && gFileLayer) gFileLayer->nameChanged(hostPath(shown), {});
  return removed;
}

Folder::Removal Folder::removeOwnFile(const std::string& name, const std::vector<FileKey>& keep) {
  const std::string shown = path_ + "\\" + name;
  auto kept = [&](const FileKey& k) { return std::find(keep.begin(), keep.end(), k) != keep.end(); };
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
  const bool plain =
      self && !(self->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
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
}

bool Folder::rename(const std::string& from, const std::string& to) {
  return renameFile(path_ + "\\" + from, path_ + "\\" + to);
}

bool Folder::sync() { return isOpen(); }

std::optional<std::uint64_t> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> names;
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
    names.push_back(utf8);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

bool seekStream(std::FILE* file, std::uint64_t position) {
  if (!file || position > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
}

std::optional<std::uint64_t> streamPosition(std::FILE* file) {
  if (!file) return std::nullopt;
  const __int64 n = _ftelli64(file);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> streamLength(std::FILE* file) {
  if (!file || _fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
  return streamPosition(file);
}

bool truncateFile(std::FILE* file, std::uint64_t size) {
  bool cut = false;
  if (gFileLayer)
    cut = gFileLayer->truncate(file, size);
  else if (file && std::fflush(file) == 0)
    cut = _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
  if (!cut && file) noteStreamFailure(file);
  return cut;
}

std::optional<std::uint64_t> copyFileRange(std::FILE* from, std::uint64_t offset, std::FILE* to, std::uint64_t length) {
  (void)from;
  (void)offset;
  (void)to;
  (void)length;
  return std::nullopt;
}

bool detail::processRuns(unsigned long id) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process; else not ours to see
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

unsigned long detail::ownProcessId() { return GetCurrentProcessId(); }

bool runsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

std::string reparsePointOnTheWay(const std::string& path) {
  // Each folder from the drive down: "C:\Games", "C:\Games\Diablo II", ...
  for (std::size_t cut = path.find('\\', 3);; cut = path.find('\\', cut + 1)) {
    const std::string part = path.substr(0, cut);
    const DWORD a = GetFileAttributesW(wide(part).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return part;
    if (cut == std::string::npos) return {};
  }
}

std::string detail::environmentOrRegistry(const char* variable, std::uint32_t root, const char* key,
                                          const char* value) {
  (void)root, (void)key, (void)value;
  // Through the wide call: the folder's name as the system holds it, whatever the code page.
  const std::wstring name = wide(variable);
  wchar_t buffer[1024];
  const DWORD n = GetEnvironmentVariableW(name.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
  if (n == 0 || n >= std::size(buffer)) return std::string();
  const int m = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(m > 0 ? m : 0), '\0');
  if (m > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), utf8.data(), m, nullptr, nullptr);
  return utf8;
}

std::optional<std::uint64_t> freeBytes(const std::string& path) {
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
}

std::string executablePath() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  int m = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), utf8.data(), m, nullptr, nullptr);
  return utf8;
}

}  // namespace platform
