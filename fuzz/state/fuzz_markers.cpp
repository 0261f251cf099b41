// The texts the installer reads back from archives it does not control: the version and patch
// markers of an installed localization and the package's signature.
#include <cstddef>
#include <cstdint>

#include "state/markers.h"
#include "state/setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto length = static_cast<std::uint32_t>(size);
  state::parseVersionMarker(data, length);
  int count = 0;
  state::parsePatchMarker(data, length, count);
  state::SETUP::signatureNumber(data, length);
  return 0;
}
