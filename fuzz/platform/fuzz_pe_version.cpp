// Executable images: any bytes, asked for their file version as the installer asks (in memory
// and through an open stream).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Through a stream, as the installer reads its own file: the PE headers, our ELF section, or
  // the whole file searched.
  if (size > 0) {
    if (std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb")) {
      platform::readVersionResource(f);
      std::fclose(f);
    }
  }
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
