#include "platform/registry.h"

#include <cstdio>
#include <cstring>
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

// Values are kept in UTF-8: the game's folder is a host path, whatever letters its name has.
void appendCodePoint(std::string& out, char32_t cp) { appendUtf8(out, cp); }

// Windows' own limit of a path, and so of any value the installer asks for; a longer value is no
// value a real registry holds, and its key is passed over whole.
constexpr std::size_t kMaxValueChars = 32767;

// The characters of a UTF-8 text: its bytes that begin one.
std::size_t charactersOf(std::string_view utf8, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < utf8.size(); ++i) n += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
  return n;
}
// A line that long holds any such value even with every character escaped (\xNNNN); a longer
// line is skipped without being kept.
constexpr std::size_t kMaxLineBytes = 6 * kMaxValueChars + 4096;

enum class Text { closed, open, tooLong };

// Reads a Wine-escaped text from s[i] up to the closing `close` character (not included), at
// most kMaxValueChars characters. Wine writes non-ASCII characters as \xNNNN escapes; plain
// UTF-8 bytes are accepted too.
Text unescape(std::string_view s, std::size_t& i, char close, std::string& out) {
  out.clear();
  std::size_t characters = 0, counted = 0;  // the characters of out[0, counted)
  while (i < s.size()) {
    characters += charactersOf(out, counted);
    counted = out.size();
    if (characters > kMaxValueChars) return Text::tooLong;
    char c = s[i];
    if (c == close) {
      ++i;
      return Text::closed;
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
          // Wine writes UTF-16 units: a character beyond U+FFFF comes as two escapes.
          if (digits > 0 && cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'x') {
            char32_t low = 0;
            int more = 0;
            std::size_t k = i + 2;
            while (more < 4 && k < s.size() && hexDigit(s[k]) >= 0)
              low = low * 16 + static_cast<char32_t>(hexDigit(s[k++])), ++more;
            if (more == 4 && low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i = k;
            }
          }
          if (digits == 0)
            out.push_back('x');
          else
            appendCodePoint(out, cp);
          break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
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
      appendCodePoint(out, cp == 0xFFFFFFFF ? U'\uFFFD' : cp);
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return characters + charactersOf(out, counted) > kMaxValueChars ? Text::tooLong : Text::open;
}

// The lines of a registry file, each without its line end; a line longer than kMaxLineBytes is
// given as `overlong` and empty.
class Lines {
 public:
  virtual ~Lines() = default;
  virtual bool next(std::string_view& line, bool& overlong) = 0;
};

class MemoryLines : public Lines {
 public:
  explicit MemoryLines(std::string_view file) : file_(file) {}
  bool next(std::string_view& line, bool& overlong) override {
    if (pos_ >= file_.size()) return false;
    std::size_t end = file_.find('\n', pos_);
    if (end == std::string_view::npos) end = file_.size();
    line = file_.substr(pos_, end - pos_);
    pos_ = end < file_.size() ? end + 1 : end;
    overlong = line.size() > kMaxLineBytes;
    if (overlong) line = {};
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view file_;
  std::size_t pos_ = 0;
};

#ifndef _WIN32
// A file read as a stream: the memory it costs is one block and one line, whatever its size.
class StreamLines : public Lines {
 public:
  explicit StreamLines(std::FILE* f) : f_(f), block_(1u << 16) {}
  bool next(std::string_view& out, bool& overlong) override {
    line_.clear();
    overlong = false;
    bool any = false;
    while (true) {
      if (at_ == filled_) {
        filled_ = std::fread(block_.data(), 1, block_.size(), f_);
        at_ = 0;
        if (filled_ == 0) break;
      }
      any = true;
      const char* start = block_.data() + at_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', filled_ - at_));
      const std::size_t n = nl ? static_cast<std::size_t>(nl - start) : filled_ - at_;
      if (!overlong && line_.size() + n <= kMaxLineBytes) {
        line_.append(start, n);
      } else {
        overlong = true;
        line_.clear();
      }
      at_ += n;
      if (nl) {
        ++at_;
        break;
      }
    }
    if (!any) return false;
    out = line_;
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return true;
  }
  bool failed() const { return std::ferror(f_) != 0; }

 private:
  std::FILE* f_;
  std::vector<char> block_;
  std::size_t at_ = 0, filled_ = 0;
  std::string line_;
};
#endif

// One pass over the file for `key` and, in a 64-bit prefix's view, its Wow6432Node twin.
// `wow64View`: whether the twin is asked for first; `archDecides`: the file's own "#arch=win64"
// line decides that instead.
std::optional<RegistryValue> lookup(Lines& lines, const std::string& key, const std::string& name, bool wow64View,
                                    bool archDecides) {
  constexpr std::string_view kSoftware = "software\\";
  std::string twin;
  if (key.size() > kSoftware.size() &&
      sameNameIgnoringCase(std::string_view(key).substr(0, kSoftware.size()), kSoftware))
    twin = key.substr(0, kSoftware.size()) + "Wow6432Node\\" + key.substr(kSoftware.size());

  std::optional<RegistryValue> found[2];  // the key, its twin
  int section = -1;                       // which of them the current key is
  bool malformed = false;
  std::optional<RegistryValue> candidate;
  auto endSection = [&] {
    if (section >= 0 && !malformed && candidate && !found[section]) found[section] = candidate;
    section = -1;
    malformed = false;
    candidate.reset();
  };

  std::string text, valueName;
  std::string_view line;
  bool overlong = false;
  while (lines.next(line, overlong)) {
    if (overlong) {
      malformed = true;  // whatever the line was, the key it stands in is not to be trusted
      continue;
    }
    if (line.empty()) continue;
    if (line[0] == '[') {
      endSection();
      std::size_t i = 1;
      if (unescape(line, i, ']', text) != Text::closed) continue;
      if (sameNameIgnoringCase(text, key))
        section = 0;
      else if (!twin.empty() && sameNameIgnoringCase(text, twin))
        section = 1;
      continue;
    }
    if (archDecides && line.substr(0, 11) == "#arch=win64") wow64View = true;
    if (section < 0) continue;
    std::size_t i = 0;
    if (line[0] == '@') {
      i = 1;
      valueName.clear();
    } else if (line[0] == '"') {
      i = 1;
      const Text t = unescape(line, i, '"', valueName);
      if (t == Text::tooLong) malformed = true;
      if (t != Text::closed) continue;
    } else {
      continue;  // comments (#time=…, ;;) and continuation lines
    }
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    std::string_view rest = line.substr(i);
    std::size_t start = 0;
    if (rest.substr(0, 1) == "\"")
      start = 1;
    else if (rest.substr(0, 8) == "str(2):\"")
      start = 8;
    const bool wanted = sameNameIgnoringCase(valueName, name);
    if (start == 0) {
      if (wanted && !candidate) candidate = RegistryValue{};  // a value of another type: no text
      continue;
    }
    std::size_t j = start;
    // A text value that is not closed on its line reads as far as it goes, as it always did.
    if (unescape(rest, j, '"', text) == Text::tooLong) {
      malformed = true;
      continue;
    }
    if (!wanted || candidate) continue;
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    candidate = RegistryValue{true, text};
  }
  endSection();
  if (wow64View && found[1]) return found[1];
  return found[0];
}

#ifndef _WIN32
// A value of a registry file of a prefix, by its host path. Only a regular file is read (a pipe
// or a device put in its place would block or never end), and as a stream.
std::optional<RegistryValue> readRegistryFileValue(const std::string& hostFile, const std::string& key,
                                                   const std::string& name, bool archDecides) {
  // Opened without waiting, so that a pipe cannot hold the program; then refused unless regular.
  int fd = ::open(hostFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return std::nullopt;
  }
  StreamLines lines(f);
  std::optional<RegistryValue> v = lookup(lines, key, name, false, archDecides);
  const bool failed = lines.failed();
  std::fclose(f);
  if (failed) return std::nullopt;
  return v;
}
#endif

}  // namespace

std::optional<RegistryValue> findRegValue(std::string_view regFile, const std::string& key, const std::string& name,
                                          bool wow64View) {
  MemoryLines lines(regFile);
  return lookup(lines, key, name, wow64View, false);
}

std::optional<RegistryValue> readRegistryValue(std::uint32_t root, const std::string& key, const std::string& name) {
#ifdef _WIN32
  HKEY rootKey = root == kHkeyCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  // Through the wide calls: the ANSI ones would hand over the letters of a folder name in
  // whatever the active code page makes of them. Keys, names and texts are UTF-8 on this side.
  auto toWide = [](const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
  };
  const std::wstring wideKey = toWide(key), wideName = toWide(name);
  HKEY h;
  // The game is a 32-bit program: its keys are where a 32-bit program sees them.
  if (RegOpenKeyExW(rootKey, wideKey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(h, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    RegCloseKey(h);
    return std::nullopt;
  }
  RegistryValue v;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, L'\0');
    DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(h, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) ==
        ERROR_SUCCESS) {
      v.isString = true;
      // Up to the first NUL.
      const int n = WideCharToMultiByte(CP_UTF8, 0, buf.data(), -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
      if (n > 0) WideCharToMultiByte(CP_UTF8, 0, buf.data(), -1, utf8.data(), n, nullptr, nullptr);
      utf8.resize(utf8.size() - 1);
      v.text = utf8;
    }
  }
  RegCloseKey(h);
  return v;
#else
  // A 64-bit prefix keeps a 32-bit program's view of HKLM\Software under Wow6432Node.
  return readRegistryFileValue(winePrefix() + (root == kHkeyCurrentUser ? "/user.reg" : "/system.reg"), key, name,
                               root == kHkeyLocalMachine);
#endif
}

}  // namespace platform
