// The Windows host: one native window per form, the composed frames drawn with StretchDIBits,
// the system's arrow and hourglass cursors, MessageBox and PlaySoundA.
#pragma once

#include "platform/forms_host.h"

namespace platform {

const HostDriver& win32Host();

}  // namespace platform
