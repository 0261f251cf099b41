// The language library as the game folder holds it: any bytes. The scans must stay inside them,
// keep their length, and the uninstall must turn back exactly the libraries that the state
// display calls changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "state/language_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::vector<std::uint8_t> changed, restored;
  state::langlib::applyChange(bytes, changed);
  if (changed.size() != size) std::abort();
  const bool isChanged = state::langlib::inChangedState(bytes);
  const bool turnsBack = state::langlib::turnBack(bytes, restored);
  state::langlib::cutShort(bytes);
  if (turnsBack != isChanged || (turnsBack && restored.size() != size)) std::abort();
  return 0;
}
