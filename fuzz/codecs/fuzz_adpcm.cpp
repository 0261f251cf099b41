// ADPCM-decodes arbitrary bytes as mono and as stereo, and round-trips them as samples through
// the encoder (lossy: only the sample count must come back).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoders/adpcm_encoder.h"
#include "mpq/adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[size + 1]);
  if (size > 0) std::memcpy(in.get(), data, size);
  std::vector<std::uint8_t> out(4096);
  for (int channels : {1, 2}) {
    const std::size_t n = mpq::AdpcmDecode(in.get(), size, channels, out.data(), out.size());
    if (n > out.size() || n % 2 != 0) std::abort();
  }

  const std::size_t even = size & ~std::size_t{1};
  const unsigned channels = 1 + static_cast<unsigned>((size / 2) % 2);
  const unsigned level = 1 + static_cast<unsigned>(size % 6);
  const std::vector<std::uint8_t> packed = encoders::adpcmEncode({data, even}, channels, level);
  std::vector<std::uint8_t> back(even + 2);
  const std::size_t n =
      mpq::AdpcmDecode(packed.data(), packed.size(), static_cast<int>(channels), back.data(), back.size());
  if (packed.size() < 2 || n != even) std::abort();
  return 0;
}
