// The keyboard in the skinned windows: what a key asks for, and the walk over a window's
// commands that Tab and the arrows make. The walk lights a command through the window's own
// hover handler, so a key lights it exactly as the mouse does (red label, hover sound), and a
// key runs a command through its click handler, so the busy state stops both alike.
#pragma once

#include <functional>

#include "platform/forms.h"

namespace ui {

enum class KeyCommand {
  none,
  next,      // Tab, Down
  previous,  // Shift+Tab, Up
  left,      // Left: previous, or the neighbour in a window that sets commands side by side
  right,     // Right
  enter,     // Enter: the lit command, else the dialog's first one
  escape,    // Escape: the dialog's "Zrušit" or "Ne"
  space,     // Space: ticks or clears a lit choice
};

// What `key` asks for; none for other keys and for keys held with Ctrl or Alt.
KeyCommand keyCommand(platform::Key key, platform::ShiftState shift);

// The step a walk over commands in one row or column takes: +1 for next and right, -1 for
// previous and left, 0 for every other key.
int walkStep(KeyCommand command);

// The command after `current` (0 .. count-1; -1 for none lit) going `step` (+1 or -1) over the
// commands `offered` accepts, round from the last to the first; from none, the first (or the
// last going back). -1 when no command is offered.
int nextCommand(int current, int count, int step, const std::function<bool(int)>& offered);

}  // namespace ui
