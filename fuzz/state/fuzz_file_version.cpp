// The version text of an executable's version resource ("1, 0, 11, 1"), which comes from a file
// in the game folder. A text that parses gives numbers that parse back the same when written
// out again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "state/setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends in a NUL
  std::int32_t n[4] = {0, 0, 0, 0};
  if (!state::parseFileVersion(text.c_str(), n)) return 0;
  char again[64];
  std::snprintf(again, sizeof again, "%d, %d, %d, %d", n[0], n[1], n[2], n[3]);
  std::int32_t m[4] = {0, 0, 0, 0};
  if (!state::parseFileVersion(again, m)) std::abort();
  for (int i = 0; i < 4; ++i)
    if (m[i] != n[i]) std::abort();
  return 0;
}
