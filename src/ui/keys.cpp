/*
 * Turns a key press into a move over a window's commands: keyCommand names the request, walkStep
 * its direction, nextCommand the command to land on. Nothing is kept between calls, so the caller
 * passes the current position.
 */
#include "ui/keys.h"

namespace ui {

KeyCommand keyCommand(platform::Key key, platform::ShiftState shift) {
  if (shift & (platform::ssCtrl | platform::ssAlt)) return KeyCommand::none;
  switch (key) {
    case platform::vkTab: return shift & platform::ssShift ? KeyCommand::previous : KeyCommand::next;
    case platform::vkDown: return KeyCommand::next;
    case platform::vkUp: return KeyCommand::previous;
    case platform::vkLeft: return KeyCommand::left;
    case platform::vkRight: return KeyCommand::right;
    case platform::vkReturn: return KeyCommand::enter;
    case platform::vkEscape: return KeyCommand::escape;
    case platform::vkSpace: return KeyCommand::space;
    default: return KeyCommand::none;
  }
}

int walkStep(KeyCommand command) {
  switch (command) {
    case KeyCommand::next:
    case KeyCommand::right: return 1;
    case KeyCommand::previous:
    case KeyCommand::left: return -1;
    default: return 0;
  }
}

int nextCommand(int current, int count, int step, const std::function<bool(int)>& offered) {
  if (count <= 0) return -1;
  int k = current;
  // Starts just outside the range: with count 5 and none lit, +1 goes from -1 to 0, and -1 from 5
  // to 4.
  if (k < 0 || k >= count) k = step > 0 ? -1 : count;
  // From a valid current, the last try is current itself, so a sole offered command is found
  // again.
  for (int tried = 0; tried < count; ++tried) {
    k += step > 0 ? 1 : -1;
    if (k >= count) k = 0;
    if (k < 0) k = count - 1;
    if (offered(k)) return k;
  }
  return -1;
}

}  // namespace ui
