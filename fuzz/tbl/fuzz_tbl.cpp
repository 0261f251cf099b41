// Any bytes as a string table: load, lay out, write, load again. A table that loads must
// write, and its reload must give back the same indexed strings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "install/tbl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy so that any read past the image is caught.
  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(image.get(), data, size);
  install::TBL table(image.get(), size);
  if (table.status != 0) return 0;

  table.buildLayout();
  if (table.status != 0) return 0;  // a table the format cannot hold
  std::size_t length = 0;
  std::uint8_t* written = table.serialize(length);
  if (!written) {
    if (table.status != -3) std::abort();  // only an empty table has nothing to write
    return 0;
  }
  install::TBL back(written, length);
  if (back.status != 0 || back.elementCount != table.elementCount || back.entryCount != table.entryCount) std::abort();
  for (std::int32_t i = 0; i < table.elementCount; ++i) {
    if (std::strcmp(back.keys[i], table.keys[i]) != 0 || std::strcmp(back.values[i], table.values[i]) != 0)
      std::abort();
  }
  std::free(written);
  return 0;
}
