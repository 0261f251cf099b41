// The SDL host: one real top-level window per form, the frames copied to the window surface,
// the system arrow and wait cursors, SDL's simple message box and the SDL audio queue.
#pragma once

#include "platform/forms_host.h"

namespace platform {

// Its displayAvailable() tells whether there is a display at all (no X or Wayland server: no);
// `brevanta` without a command says so in one line and stops.
const HostDriver& sdlHost();

}  // namespace platform
