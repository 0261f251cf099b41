// The program's icon as Windows keeps it (an .ico file of 16, 32, 48 and 256 pixels, for the
// installer's icon resource) and as the Linux window shows it (the pixels compiled into the
// program). Both come from the same painting (art.h, programIcon).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources.h"

namespace pack {

constexpr int kIconSizes[] = {16, 32, 48, 256};
// The size the Linux program carries for its windows.
constexpr int kWindowIconSize = 48;

// The .ico file: 16, 32 and 48 pixels as 32-bit bitmaps with their masks, 256 as PNG.
std::vector<std::uint8_t> iconFile();

bool writeIcon(const std::string& path, Fault& fault);
// The sizes a desktop's icon theme gets: every size the menus and docks ask for, 16 to 256.
constexpr int kThemeIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The icon in the hicolor theme below `dir`: DIR/hicolor/NxN/apps/brevanta.png for each of
// kThemeIconSizes, each painted at its size as the Windows icon's images are (the 256 pixel
// one is the Windows icon's 256 pixel image).
bool writeIconTheme(const std::string& dir, Fault& fault);

// A C++ source defining platform::kProgramIcon (kWindowIconSize pixels a side, RGBA).
bool writeIconSource(const std::string& path, Fault& fault);

}  // namespace pack
