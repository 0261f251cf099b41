// Version resources of executables: the answers GetFileVersionInfo and VerQueryValue would give,
// from our own reader on every host (Windows too), from the bytes of a PE file
// (.rsrc -> RT_VERSION -> first name -> first language) or of our own Linux executable, which
// carries the same VS_VERSIONINFO block the Windows build gets from its resource script.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace platform {

// The VS_VERSIONINFO block of a file, as GetFileVersionInfoA delivers it; nothing when the file
// has none (GetFileVersionInfoSizeA would answer 0).
std::optional<std::vector<std::uint8_t>> readVersionResource(const std::string& path);
// The same through a stream already open on the file (its position is left anywhere).
std::optional<std::vector<std::uint8_t>> readVersionResource(std::FILE* file);

// The same, from a file image in memory.
std::optional<std::vector<std::uint8_t>> findVersionResource(Bytes image);

// VerQueryValue on a version block: the value bytes of the block named by a path such as
// "\VarFileInfo\Translation" or "\StringFileInfo\040904b0\FileVersion" (keys compared ignoring
// ASCII case). Text values come back as their UTF-16 code units without the terminator.
std::optional<std::vector<std::uint8_t>> queryVersionValue(Bytes block, const std::string& subBlock);

// The first translation: language and code page.
bool queryTranslation(Bytes block, std::uint16_t& language, std::uint16_t& codePage);

// A text value converted to Windows-1250 (characters it lacks become '?').
std::optional<std::string> queryVersionString(Bytes block, const std::string& subBlock);

}  // namespace platform
