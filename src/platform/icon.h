// The program's icon for its windows. On Windows the windows take it from the program's icon
// resource; elsewhere the program hands its pixels here at start and the window host puts them
// on every window it makes.
#pragma once

#include <cstdint>

namespace platform {

struct IconImage {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width x height pixels, red, green, blue, alpha
};

// The installer's icon, compiled into it from what the package builder painted (Linux build).
extern const IconImage kProgramIcon;

// The icon new windows get; null (the default) leaves the window system's own.
void setWindowIcon(const IconImage* icon);
const IconImage* windowIcon();

}  // namespace platform
