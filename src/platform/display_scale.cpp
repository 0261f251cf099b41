/*
 * Picks the whole-number window scale and maps scaled window coordinates back to frame pixels.
 */
#include "platform/display_scale.h"

#include <string_view>

namespace platform {

int windowScale(const char* forced, float dpi, int desktopWidth) {
  if (forced) {
    const std::string_view text(forced);
    if (text == "1" || text == "2" || text == "3") return text[0] - '0';
  }
  if (dpi > 288.0f) return 3;
  if (dpi >= 192.0f || desktopWidth > 2560) return 2;
  return 1;
}

int unscale(int coordinate, int factor) {
  if (factor <= 1) return coordinate;
  // Plain division rounds toward zero: with factor 2, -1 would give 0 instead of -1.
  return coordinate >= 0 ? coordinate / factor : -((-coordinate + factor - 1) / factor);
}

}  // namespace platform
