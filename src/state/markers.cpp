#include "state/markers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace state {

namespace {
std::string asText(const std::uint8_t* bytes, std::uint32_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
  return std::string(text.c_str());  // a stray NUL ends the text, as it would in C
}

// A decimal number at the start of `text` (blanks before it skipped), as scanf's %d reads one,
// but one too large for an int is no number rather than undefined behaviour.
bool leadingNumber(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}
}  // namespace

std::string composeVersionMarker(int major, int patch, bool expansion, const char* releaseTag,
                                 const char* installerVersion) {
  char text[256];
  std::snprintf(text, sizeof text, "%1d.%02d%s %s %s", major, patch, expansion ? "LoD" : "", releaseTag,
                installerVersion);
  return text;
}

std::string markerInstallerVersion(int a, int b, int c, int d) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.b%d", a, b, c, d);
  return text;
}

std::string composePatchMarker(std::uint32_t count) { return std::to_string(count); }

std::string composeInstalledMarker(std::span<const int> parts) {
  std::string text;
  for (int part : parts) {
    char line[16];
    std::snprintf(line, sizeof line, "%02d\n", part);
    text += line;
  }
  return text;
}

VersionMarker parseVersionMarker(const std::uint8_t* bytes, std::uint32_t length) {
  VersionMarker m;
  std::string text = asText(bytes, length);
  char points[8], lod[8];
  // The major version is read 18 characters at most into a long long, which no such run
  // overflows; one that does not fit an int makes the text no version.
  long long major = 0;
  int items = std::sscanf(text.c_str(), "%18lld%7[.]%2d%7[LoD]", &major, points, &m.patch, lod);
  if (items < 1 || major < INT_MIN || major > INT_MAX) return VersionMarker{};
  m.major = static_cast<int>(major);
  m.items = items;
  return m;
}

bool parsePatchMarker(const std::uint8_t* bytes, std::uint32_t length, int& count) {
  std::string text = asText(bytes, length);
  return leadingNumber(text.c_str(), count);
}

void parseInstalledParts(const std::uint8_t* bytes, std::size_t length, std::array<std::uint8_t, 17>& out) {
  std::size_t pos = 0;
  std::string line;
  while (bytes && pos < length) {
    std::size_t end = pos;
    while (end < length && bytes[end] != '\n') ++end;
    std::size_t start = pos;
    while (start < end && bytes[start] == ' ') ++start;
    if (start < end && bytes[start] != '#') {
      // A NUL-terminated copy, so the number cannot run on past the line or the file.
      line.assign(reinterpret_cast<const char*>(bytes + start), end - start);
      int n = 0;
      if (leadingNumber(line.c_str(), n) && n >= 1 && n <= 16) out[static_cast<std::size_t>(n)] = 1;
    }
    pos = end + 1;
  }
}

bool installedMarkerLists(const std::uint8_t* bytes, std::uint32_t length, int part) {
  std::array<std::uint8_t, 17> parts{};
  parseInstalledParts(bytes, length, parts);
  return part >= 1 && part <= 16 && parts[static_cast<std::size_t>(part)] != 0;
}

}  // namespace state
