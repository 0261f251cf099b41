// The SDL host: one real top-level window per form, the frames copied to the window surface,
// the system arrow and wait cursors, SDL's simple message box and the SDL audio queue.
#pragma once

#include "platform/forms_host.h"

namespace platform {

// Its displayAvailable() opens the display (as open() does, and keeps it) and tells whether there
// is one at all (no X or Wayland server answers: no); `brevanta` without a command says so in one
// line and stops.
const HostDriver& sdlHost();

}  // namespace platform
