#include "platform/registry.h"

#include <cstdio>
#include <vector>

#include "platform/text.h"
#include "platform/wine_prefixes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendCodePoint(std::string& out, char32_t cp) {
  int b = cp1250::byteFor(cp);
  out.push_back(static_cast<char>(b < 0 ? '?' : b));
}

// Reads a Wine-escaped text from s[i] up to the closing `close` character (not included).
// Returns false when the text is not closed on this line. Wine writes non-ASCII characters as
// \xNNNN escapes; plain UTF-8 bytes are accepted too.
bool unescape(std::string_view s, std::size_t& i, char close, std::string& out) {
  out.clear();
  while (i < s.size()) {
    char c = s[i];
    if (c == close) {
      ++i;
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'e': out.push_back('\x1b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case 'x': {
          char32_t cp = 0;
          int digits = 0;
          while (digits < 4 && i < s.size() && hexDigit(s[i]) >= 0) {
            cp = cp * 16 + static_cast<char32_t>(hexDigit(s[i]));
            ++i;
            ++digits;
          }
          if (digits == 0) out.push_back('x');
          else appendCodePoint(out, cp);
          break;
        }
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
          char32_t cp = static_cast<char32_t>(e - '0');
          int digits = 1;
          while (digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
            cp = cp * 8 + static_cast<char32_t>(s[i] - '0');
            ++i;
            ++digits;
          }
          appendCodePoint(out, cp);
          break;
        }
        default: out.push_back(e); break;  // \\ and \" and anything else stand for themselves
      }
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::size_t j = i;
      char32_t cp = cp1250::decodeUtf8(s.data(), s.size(), j);
      appendCodePoint(out, cp == 0xFFFFFFFF ? U'?' : cp);
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return false;
}

std::string_view nextLine(std::string_view file, std::size_t& pos) {
  std::size_t end = file.find('\n', pos);
  if (end == std::string_view::npos) end = file.size();
  std::string_view line = file.substr(pos, end - pos);
  pos = end < file.size() ? end + 1 : end;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<RegistryValue> lookup(std::string_view file, const std::string& key, const std::string& name) {
  std::size_t pos = 0;
  bool inKey = false;
  std::string text;
  while (pos < file.size()) {
    std::string_view line = nextLine(file, pos);
    if (line.empty()) continue;
    if (line[0] == '[') {
      std::size_t i = 1;
      inKey = unescape(line, i, ']', text) && equalsIgnoringCase(text, key);
      continue;
    }
    if (!inKey) continue;
    std::size_t i = 0;
    std::string valueName;
    if (line[0] == '@') {
      i = 1;
    } else if (line[0] == '"') {
      i = 1;
      if (!unescape(line, i, '"', valueName)) continue;
    } else {
      continue;  // comments (#time=…, ;;) and continuation lines
    }
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    if (!equalsIgnoringCase(valueName, name)) continue;
    RegistryValue v;
    std::string_view rest = line.substr(i);
    std::size_t start = 0;
    if (rest.substr(0, 1) == "\"") {
      start = 1;
    } else if (rest.substr(0, 8) == "str(2):\"") {
      start = 8;
    } else {
      return v;  // a value of another type: no text
    }
    std::size_t j = start;
    std::string s;
    unescape(rest, j, '"', s);
    std::size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    v.isString = true;
    v.text = s;
    return v;
  }
  return std::nullopt;
}

#ifndef _WIN32
// A registry file of a prefix, by its host path. Only a regular file is read (a pipe or a device
// put in its place would block or never end), and only up to a size no real registry reaches.
std::optional<std::string> readRegistryFile(const std::string& hostFile) {
  constexpr long kMaxRegistryBytes = 256L << 20;
  // Opened without waiting, so that a pipe cannot hold the program; then refused unless regular.
  int fd = ::open(hostFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRegistryBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && data.size() <= static_cast<std::size_t>(kMaxRegistryBytes))
    data.append(chunk, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || data.size() > static_cast<std::size_t>(kMaxRegistryBytes)) return std::nullopt;
  return data;
}
#endif

}  // namespace

std::optional<RegistryValue> findRegValue(std::string_view regFile, const std::string& key, const std::string& name,
                                          bool wow64View) {
  constexpr std::string_view kSoftware = "software\\";
  if (wow64View && key.size() > kSoftware.size() && equalsIgnoringCase(std::string_view(key).substr(0, kSoftware.size()), kSoftware)) {
    std::string redirected = key.substr(0, kSoftware.size()) + "Wow6432Node\\" + key.substr(kSoftware.size());
    if (auto v = lookup(regFile, redirected, name)) return v;
  }
  return lookup(regFile, key, name);
}

std::optional<RegistryValue> readRegistryValue(std::uint32_t root, const std::string& key, const std::string& name) {
#ifdef _WIN32
  HKEY rootKey = root == kHkeyCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  HKEY h;
  // The game is a 32-bit program: its keys are where a 32-bit program sees them.
  if (RegOpenKeyExA(rootKey, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(h, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    RegCloseKey(h);
    return std::nullopt;
  }
  RegistryValue v;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::vector<char> buf(size + 1, 0);
    DWORD got = size;
    if (RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) == ERROR_SUCCESS) {
      v.isString = true;
      v.text = buf.data();  // up to the first NUL
    }
  }
  RegCloseKey(h);
  return v;
#else
  auto text = readRegistryFile(winePrefix() + (root == kHkeyCurrentUser ? "/user.reg" : "/system.reg"));
  if (!text) return std::nullopt;
  // A 64-bit prefix keeps a 32-bit program's view of HKLM\Software under Wow6432Node.
  bool wow64 = root == kHkeyLocalMachine && text->find("#arch=win64") != std::string::npos;
  return findRegValue(*text, key, name, wow64);
#endif
}

}  // namespace platform
