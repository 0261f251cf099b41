/*
 * Opens a short-lived X connection of its own, reads one density figure from it and closes it
 * again.
 */
#include "platform/host_sdl_x11.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace platform {

float x11DesktopDpi() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0.0f;
  float dpi = 0.0f;
  if (const char* xft = XGetDefault(display, "Xft", "dpi")) dpi = std::strtof(xft, nullptr);
  if (!(dpi > 0.0f)) {
    const int screen = DefaultScreen(display);
    const int millimetres = DisplayWidthMM(display, screen);
    // 1920 pixels across 508 mm give 96; a reported width of 0 mm skips the division.
    if (millimetres > 0)
      dpi = static_cast<float>(DisplayWidth(display, screen)) * 25.4f / static_cast<float>(millimetres);
  }
  XCloseDisplay(display);
  return dpi > 0.0f ? dpi : 0.0f;
}

}  // namespace platform
