// The Huffman codec of MPQ sectors (compression type low nibble 0x1): a tree built from one of
// nine weight tables, optionally adaptive (type 0), with an end symbol and a "new byte" symbol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpq {

inline constexpr int kHuffmanTypes = 9;
inline constexpr std::uint16_t kHuffmanEndSymbol = 256;
inline constexpr std::uint16_t kHuffmanNewByteSymbol = 257;

// Starting weight of each byte value for each table type (0 = not in the starting tree).
extern const std::uint8_t kHuffmanWeights[kHuffmanTypes][256];

// Decodes one Huffman stream (its first byte is the table type) into `out`. Stops at the end
// symbol, when `outLimit` bytes are stored, or when the input is used up; never reads past
// `inLen`. Returns the bytes stored. Bad input gives shorter output, never an error.
std::size_t HuffmanDecode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLimit);

}  // namespace mpq
