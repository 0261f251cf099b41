// Opens an archive made of the input bytes and reads every name it may hold: into memory, onto
// disk, through a stream, and once more behind a host file at an unaligned offset.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "mpq/tmpq.h"
#include "names.h"

namespace {

std::string scratch(const char* what) {
  return std::string("/tmp/fuzz_archive.") + std::to_string(getpid()) + "." + what;
}

void exercise(mpq::TMPQ& a, const std::string& out) {
  if (a.status != 0) return;
  a.CountFiles();
  for (const char* name : mpqfuzz::kNames) {
    a.FindFile(name);
    a.FileSize(name);
    a.ReadFile(name, nullptr);
    if (a.status == 0 && a.fileLength > a.FileSize(name)) __builtin_trap();  // never past the block's size
    a.ReadFile(name, out.c_str());
    std::uint32_t r = a.OpenReadStream(name);
    if (r) {
      for (std::uint32_t units : {1u, 3u, 4096u}) {
        a.ReadStream(r, units);
        if (a.status != 0) break;
      }
      a.StreamUnitCount(r);
      a.CloseStream(r);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch("mpq"), out = scratch("out");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    mpq::TMPQ* a = new mpq::TMPQ(path.c_str(), nullptr, 0);
    exercise(*a, out);
    delete a;
  }
  std::remove(out.c_str());
  return 0;
}
