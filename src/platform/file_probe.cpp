/*
 * Asks the system about a path and sorts the answer into present, absent or unreadable, noting a
 * reason only for the last. A fault set by a test is asked first and can settle the answer before
 * the system is called. The volume check notes nothing and answers false when its query fails.
 */
#include "platform/file_probe.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#endif

namespace platform {

namespace {

ProbeFault& probeFault() {
  static ProbeFault fault;
  return fault;
}

#ifdef _WIN32
std::wstring wideOf(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w.data(), n);
  // With length -1, n counts the terminating null, which is cut here: "ab" gives n = 3 and two
  // characters. A failed conversion ends up empty.
  w.resize(w.size() - 1);
  return w;
}
#endif

}  // namespace

std::string shownFileName(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  return hostPath(path);
#endif
}

void noteFailureAgain(const FileFailure& failure) {
  // noteFileProblem takes the program's own path (the host's, as shownFileName gave it) and
  // Windows-1250 words: the reason is turned back into those first.
  noteFileProblem(failure.file, forDisplay(failure.reason));
}

// An empty function removes the fault again, since probeFile tests it before calling.
void setProbeFault(ProbeFault fault) { probeFault() = std::move(fault); }

Presence probeFile(const std::string& path) {
  if (const ProbeFault& fault = probeFault()) {
    if (const int error = fault(hostPath(path)); error != 0) {
      if (error == ENOENT) return Presence::absent;
      noteFileProblem(path, std::strerror(error));
      return Presence::unreadable;
    }
  }
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(wideOf(path).c_str(), GetFileExInfoStandard, &data))
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Presence::absent : Presence::present;
  // Taken before any other system call can replace it.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
      error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_DRIVE)
    return Presence::absent;
  char reason[256];
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                                 sizeof reason, nullptr);
  std::string text = n > 0 ? std::string(reason, n) : "Windows error " + std::to_string(error);
  // System texts usually end in a full stop and line break: "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  noteFileProblem(path, text);
  return Presence::unreadable;
#else
  struct stat st;
  // stat follows links, so a link whose target is missing fails with ENOENT and counts as absent.
  if (::stat(hostPath(path).c_str(), &st) == 0) return S_ISREG(st.st_mode) ? Presence::present : Presence::absent;
  const int error = errno;
  // Nothing of that name, or a part of the path that is no folder: the file is not there.
  if (error == ENOENT || error == ENOTDIR) return Presence::absent;
  noteFileProblem(path, std::strerror(error));
  return Presence::unreadable;
#endif
}

bool onReadOnlyVolume(const std::string& dir) {
#ifdef _WIN32
  std::wstring w = wideOf(dir);
  // The empty test must come first, because back() on an empty string is undefined.
  if (w.empty() || w.back() != L'\\') w.push_back(L'\\');
  wchar_t root[MAX_PATH];
  DWORD flags = 0;
  if (!GetVolumePathNameW(w.c_str(), root, MAX_PATH)) return false;
  if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  return (flags & FILE_READ_ONLY_VOLUME) != 0;
#else
  struct statvfs vfs;
  // vfs is filled only when statvfs returns 0, so the flag is tested second.
  return ::statvfs(hostPath(dir).c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
#endif
}

}  // namespace platform
