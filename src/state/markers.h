// The marker files the installation keeps in the localization archive, read back. Their bytes
// carry no NUL of their own; each parse reads them as a text that ends after the last byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace state {

struct VersionMarker {
  int items = 0;  // conversions of "%d%[.]%2d%[LoD]": 3 classic, 4 with the expansion
  int major = 0;
  int patch = 0;
};

// "data\version", e.g. "1.11LoD FINAL 2.1.0.b5".
VersionMarker parseVersionMarker(const std::uint8_t* bytes, std::uint32_t length);

// "data\patch": true when exactly one number was read.
bool parsePatchMarker(const std::uint8_t* bytes, std::uint32_t length, int& count);

// The number of the subtitles among the parts of the "installed" marker.
inline constexpr int kSubtitlesPart = 10;

// "installed": whether one of its lines names part `part` (blanks before the number skipped,
// lines beginning with '#' ignored, numbers 1 to 16 taken).
bool installedMarkerLists(const std::uint8_t* bytes, std::uint32_t length, int part);
// The same for every part: the numbers 1..16 found are set in `out`.
void parseInstalledParts(const std::uint8_t* bytes, std::size_t length, std::array<std::uint8_t, 17>& out);

}  // namespace state
