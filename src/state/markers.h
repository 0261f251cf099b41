// The marker files the installation keeps in the localization archive: their texts as the
// installation writes them, and read back. Their bytes carry no NUL of their own; each parse
// reads them as a text that ends after the last byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace state {

struct VersionMarker {
  int items = 0;  // conversions of "%d%[.]%2d%[LoD]": 3 classic, 4 with the expansion
  int major = 0;
  int patch = 0;
};

// "data\version", e.g. "1.11LoD FINAL 2.1.0.b5": the game's version, "LoD" for a game with the
// expansion, the release word, and the installer's own version (empty when it is unknown).
std::string composeVersionMarker(int major, int patch, bool expansion, const char* releaseTag,
                                 const char* installerVersion);
// The installer's own file version as the version marker holds it: "2.1.0.b5".
std::string markerInstallerVersion(int a, int b, int c, int d);
VersionMarker parseVersionMarker(const std::uint8_t* bytes, std::uint32_t length);

// "data\patch": the number of files in the game's patch archive.
std::string composePatchMarker(std::uint32_t count);
// True when a number that fits an int was read into `count`.
bool parsePatchMarker(const std::uint8_t* bytes, std::uint32_t length, int& count);

// The number of the subtitles among the parts of the "installed" marker.
inline constexpr int kSubtitlesPart = 10;

// "installed": the parts, one two-digit number a line ("01\n02\n10\n").
std::string composeInstalledMarker(std::span<const int> parts);
// "installed": whether one of its lines names part `part` (blanks before the number skipped,
// lines beginning with '#' ignored, numbers 1 to 16 taken).
bool installedMarkerLists(const std::uint8_t* bytes, std::uint32_t length, int part);
// The same for every part: the numbers 1..16 found are set in `out`.
void parseInstalledParts(const std::uint8_t* bytes, std::size_t length, std::array<std::uint8_t, 17>& out);

}  // namespace state
