// The "installed" marker read back from the localization archive: the parts it lists. The
// dialog's reader and the state's must agree on every part, or the dialog would open with other
// choices than the state display shows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "install/choices.h"
#include "state/markers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 17> parts{};
  state::parseInstalledParts(data, size, parts);
  std::array<std::uint8_t, 17> chosen{};
  install::parseInstalledMarker(data, size, chosen);
  if (parts != chosen || parts[0] != 0) std::abort();
  if (size <= 0xFFFFFFFFu)
    for (int part = 0; part <= 17; ++part) {
      const bool listed = part >= 1 && part <= 16 && parts[static_cast<std::size_t>(part)] != 0;
      if (state::installedMarkerLists(data, static_cast<std::uint32_t>(size), part) != listed) std::abort();
    }
  return 0;
}
