// Builds small but valid 32-bit PE images with a version resource: the demo game's "Game.exe",
// launcher and "d2lang.dll", test fixtures, and the version block our Linux executable carries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pe {

struct VersionFields {
  std::uint16_t fileVersion[4] = {1, 0, 0, 0};  // VS_FIXEDFILEINFO numbers
  std::uint16_t productVersion[4] = {1, 0, 0, 0};
  std::uint16_t language = 0x0409;  // the first (and only) translation
  std::uint16_t codePage = 0x04B0;
  bool isDll = false;
  // StringFileInfo entries in order, e.g. {"FileVersion", "1, 0, 11, 1"}; ASCII or UTF-8.
  std::vector<std::pair<std::string, std::string>> strings;
  bool withTranslation = true;  // leave out VarFileInfo to make a block without it
};

// The VS_VERSIONINFO block (what GetFileVersionInfo returns).
std::vector<std::uint8_t> buildVersionBlock(const VersionFields& fields);

struct ImageLayout {
  bool isDll = false;
  std::vector<std::uint8_t> data;          // contents of the .data section
  const VersionFields* version = nullptr;  // no .rsrc section when null
};

// A complete PE32 file: headers, a .text section with a stub entry point, .data, .rsrc.
std::vector<std::uint8_t> buildImage(const ImageLayout& fields);

}  // namespace pe
