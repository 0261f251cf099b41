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

}  // namespace state
