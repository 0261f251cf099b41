#include "platform/own_file.h"

#include "platform/files.h"
#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <vector>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
// Read access, shared with readers only: a writer or a deleter (or a rename) is refused by the
// system for as long as the handle is open.
std::FILE* openShareRead(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return f;
}

std::wstring wideOf(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}
#endif

}  // namespace

std::FILE* openProgramFile() {
#ifdef _WIN32
  // The module's own path as the system holds it, in UTF-16: no conversion can change it.
  std::vector<wchar_t> path(32768);
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return nullptr;
  return openShareRead(path.data());
#else
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
#endif
}

std::FILE* openHeldFile(const std::string& path) {
#ifdef _WIN32
  return openShareRead(wideOf(path).c_str());
#else
  return openFile(path, "rb");
#endif
}

}  // namespace platform
