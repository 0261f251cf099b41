// How large the installer's windows are drawn on a desktop. The windows are pixel art of a fixed
// size (the main window is 602 x 441); on a high-density screen each of their pixels becomes a
// square of 2 x 2 or 3 x 3 screen pixels, never a fraction, so the art stays crisp.
#pragma once

namespace platform {

// The factor for a desktop of `dpi` dots per inch (0 or less: unknown) and `desktopWidth`
// pixels: 3 above 288 dpi; 2 from 192 dpi, or on a desktop wider than 2560 pixels; else 1.
// `forced` is the text of BREVANTA_SCALE (null when it is not set): "1", "2" or "3" is taken
// as it is; any other text is ignored.
int windowScale(const char* forced, float dpi, int desktopWidth);

// A window coordinate in pixels of the scaled window back to the pixel of the frame under it
// (rounding down, also left of or above the window, where a held button still reports).
int unscale(int coordinate, int factor);

}  // namespace platform
