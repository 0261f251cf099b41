// Executable images: any bytes, asked for their file version as the installer asks.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto block = platform::findVersionResource(platform::Bytes(data, size));
  if (!block) block = std::vector<std::uint8_t>(data, data + size);  // also treat the input as a bare block
  std::uint16_t language = 0, codePage = 0;
  if (platform::queryTranslation(*block, language, codePage)) {
    char sub[64];
    std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
    platform::queryVersionString(*block, sub);
  }
  platform::queryVersionValue(*block, "\\");
  platform::queryVersionValue(*block, "\\StringFileInfo\\040904b0\\ProductName");
  return 0;
}
