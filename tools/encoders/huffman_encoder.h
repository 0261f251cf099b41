// The Huffman compressor of MPQ sectors: follows the same tree as the archive engine's decoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace encoders {

// Encodes `data` with table type 0 to 8 (0 is adaptive); the stream starts with the type and
// ends with the end symbol. Returns an empty vector for a type above 8. The engine's decoder
// stops after 4096 bytes, so an archive encodes one sector at a time.
std::vector<std::uint8_t> huffmanEncode(std::span<const std::uint8_t> data, unsigned type);

}  // namespace encoders
