#include "state/markers.h"

#include <cstdio>
#include <string>

namespace state {

namespace {
std::string asText(const std::uint8_t* bytes, std::uint32_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
  return std::string(text.c_str());  // a stray NUL ends the text, as it would in C
}
}  // namespace

VersionMarker parseVersionMarker(const std::uint8_t* bytes, std::uint32_t length) {
  VersionMarker m;
  std::string text = asText(bytes, length);
  char points[8], lod[8];
  int items = std::sscanf(text.c_str(), "%d%7[.]%2d%7[LoD]", &m.major, points, &m.patch, lod);
  m.items = items < 0 ? 0 : items;
  return m;
}

bool parsePatchMarker(const std::uint8_t* bytes, std::uint32_t length, int& count) {
  std::string text = asText(bytes, length);
  return std::sscanf(text.c_str(), "%d", &count) == 1;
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
      if (std::sscanf(line.c_str(), "%d", &n) == 1 && n >= 1 && n <= 16) out[static_cast<std::size_t>(n)] = 1;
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
