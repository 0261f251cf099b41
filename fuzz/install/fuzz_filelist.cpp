// Any bytes as the package's file list: the reader gives exactly as many lines as are counted,
// and every name is one the format allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "install/filelist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const std::size_t lines = install::countFileListLines(bytes.get(), size);
  install::FileListReader reader(bytes.get(), size);
  std::string name;
  bool tooLong = false;
  std::size_t read = 0;
  while (reader.next(name, tooLong)) {
    ++read;
    if (name.size() > install::kFileListNameLimit) std::abort();
    if (tooLong && !name.empty()) std::abort();
    if (!name.empty() && (name[0] == ' ' || name[0] == '\t')) std::abort();
    for (char c : name)
      if (c == ' ' || c == '\r' || c == '\n') std::abort();
  }
  if (read != lines) std::abort();
  return 0;
}
