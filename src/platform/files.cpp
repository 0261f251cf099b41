#include "platform/files.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/registry.h"
#include "platform/text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace platform {

namespace {
std::optional<std::uint64_t> gFreeBytesOverride;

#ifdef _WIN32
std::wstring wide(const std::string& cp1250Path) {
  std::string utf8 = toUtf8(cp1250Path);
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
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

std::string winePrefix() {
#ifdef _WIN32
  return {};
#else
  if (const char* p = std::getenv("WINEPREFIX"); p && *p) return fromUtf8(p).value_or(p);
  const char* home = std::getenv("HOME");
  return fromUtf8(std::string(home ? home : "") + "/.wine").value_or(std::string());
#endif
}

std::string hostPath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  // Texts inside the program are Windows-1250; the host names files in UTF-8.
  std::string p = toUtf8(path);
  std::string root;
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

std::FILE* openFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(wide(path).c_str(), wmode.c_str());
#else
  return std::fopen(hostPath(path).c_str(), mode);
#endif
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
  if (DeleteFileW(wide(path).c_str())) return true;
#else
  if (::unlink(hostPath(path).c_str()) == 0) return true;
#endif
  return !fileExists(path);
}

bool renameFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // The new file's bytes reach the disk before it takes the old one's name.
  HANDLE h = CreateFileW(wide(from).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(h);
    CloseHandle(h);
  }
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  // The new file's bytes reach the disk before it takes the old one's name, and the name change
  // itself is written out: after a power cut the old file or the whole new one is there.
  const std::string source = hostPath(from), target = hostPath(to);
  if (int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (std::rename(source.c_str(), target.c_str()) != 0) return false;
  const std::string dir = std::filesystem::path(target).parent_path().string();
  if (int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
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
  if (!file || std::fflush(file) != 0) return false;
#ifdef _WIN32
  return _chsize_s(_fileno(file), static_cast<long long>(size)) == 0;
#else
  return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
#endif
}

bool canCreateFiles(const std::string& dir) {
  const std::string probe = dir + "\\brevanta-write-test.tmp";
  std::FILE* f = openFile(probe, "wb");
  if (!f) return false;
  const bool written = std::fclose(f) == 0;
  return deleteFile(probe) && written;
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
  std::string local = environmentOrRegistry("LOCALAPPDATA", kHkeyCurrentUser,
                                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                                            "Local AppData");
  if (local.empty()) return {};
  while (!local.empty() && local.back() == '\\') local.pop_back();
  return local + "\\VirtualStore" + dir.substr(2);
}

void setFreeBytesOverride(std::optional<std::uint64_t> bytes) { gFreeBytesOverride = bytes; }

std::optional<std::uint64_t> freeBytes(const std::string& path) {
  if (gFreeBytesOverride) return gFreeBytesOverride;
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
