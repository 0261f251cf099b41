// The ADPCM compressor of MPQ sound sectors (lossy).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace encoders {

// Encodes signed 16-bit little-endian samples of `channels` (1 or 2) interleaved channels.
// `level` (1 to 6) is the shift byte of the stream: the number of magnitude bits in each code,
// so higher levels keep more detail and compress less. Returns an empty vector for other
// arguments or an odd number of bytes.
std::vector<std::uint8_t> adpcmEncode(std::span<const std::uint8_t> samples, unsigned channels, unsigned level);

}  // namespace encoders
