/*
 * Keeps one shared icon pointer, uncopied, so the image must outlive its use.
 */
#include "platform/icon.h"

namespace platform {

namespace {
const IconImage* gIcon = nullptr;
}

void setWindowIcon(const IconImage* icon) { gIcon = icon; }
const IconImage* windowIcon() { return gIcon; }

}  // namespace platform
