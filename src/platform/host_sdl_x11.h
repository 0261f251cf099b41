// What an X desktop says about its pixel density, for the SDL host's window scale.
#pragma once

namespace platform {

// The dots per inch the X desktop on $DISPLAY asks for: the Xft.dpi resource, which desktops
// set from their scaling setting (192 at 200 %), else the screen's own density from its size
// in millimetres. 0 when no X display answers or it tells nothing.
float x11DesktopDpi();

}  // namespace platform
