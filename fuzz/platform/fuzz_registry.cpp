// Wine registry files: any bytes, looked up for the keys and values the installer asks for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool wow64 : {false, true}) {
    platform::findRegValue(text, "Software\\Blizzard Entertainment\\Diablo II", "InstallPath", wow64);
    platform::findRegValue(text, "Software\\Blizzard Entertainment\\Diablo II", "Program", wow64);
    platform::findRegValue(text, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", wow64);
    platform::findRegValue(text, "a", "", wow64);
  }
  return 0;
}
