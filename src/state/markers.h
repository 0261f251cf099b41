// The marker files the installation keeps in the localization archive, read back. Their bytes
// carry no NUL of their own; each parse reads them as a text that ends after the last byte.
#pragma once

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

}  // namespace state
