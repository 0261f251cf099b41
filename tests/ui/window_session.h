// One session with the installer's real main window, the same on every host: the states the
// headless host composes (idle, the install label lit, the install dialog with its cancel button
// lit), and the user's way through them on a real display, compared pixel for pixel.
#pragma once

#include <string>

#include "harness.h"
#include "support/xscreen.h"

namespace uitest {

using namespace xscreen;

struct MainWindowStates {
  platform::Frame idle, lit, dialog;
  struct Point {
    int x = 0, y = 0;
  } install, exit, cancel;  // control centres in their windows' frames

  // Composed on the headless host from `h`'s game.
  static MainWindowStates compose(Harness& h);
};

// How far the window system may put the main window's client area below the screen's centre
// line: 0 where the installer's frame has no caption drawn by the host.
struct Placement {
  int captionAllowance = 0;
};

// Waits (10 s at most) until a window whose name holds `namePart` is shown, or is no longer.
bool waitShown(const std::string& display, const std::string& namePart, bool shown);

// Waits for the main window, checks its size and place and what it shows idle; lights
// "Instalovat", opens the install dialog, lights and clicks its cancel button; lights
// "Instalovat" again and opens the dialog with Enter, closes it with Escape; clicks "Ukončit"
// and expects the program to end with 0 and no localization written.
void runMainWindowSession(const std::string& display, Process& program, const MainWindowStates& states, Harness& h,
                          Placement placement);

}  // namespace uitest
