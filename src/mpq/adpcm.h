// The ADPCM codec of MPQ sound sectors (type high nibble 0x40 mono, 0x80 stereo): the common
// step-table ADPCM, with 4-to-7-bit codes for 16-bit samples, a per-stream shift and three
// control codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpq {

// The standard ADPCM step table (89 steps) and a trailing 0 that is never used.
extern const std::int32_t kAdpcmStepTable[90];
// Step-index adjustment by the low five bits of a code.
extern const std::int32_t kAdpcmIndexTable[32];

inline constexpr int kAdpcmInitialStepIndex = 44;

// Decodes an ADPCM stream of `channels` (1 or 2) interleaved channels into signed 16-bit
// little-endian samples. Stops when the input is used up or fewer than 2 bytes of `outLimit`
// remain. Returns the bytes written (always even). Bad input gives shorter output.
std::size_t AdpcmDecode(const std::uint8_t* in, std::size_t inLen, int channels, std::uint8_t* out,
                        std::size_t outLimit);

}  // namespace mpq
