// The digests read from outside: the list a subtitle archive carries, the digest file beside a
// separate package, and the installer's record of its package.
#include <cstddef>
#include <cstdint>

#include "mpq/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mpq::parseDigestList(data, size);
  mpq::parseHexDigest(reinterpret_cast<const char*>(data), size);
  if (size >= mpq::kSealSize) mpq::readSeal(data);
  return 0;
}
