// Each archive object carries its own copy of the codec tables, as the format's original
// engine did; the codecs themselves read the shared constants.
#include <cstring>

#include "mpq/adpcm.h"
#include "mpq/explode.h"
#include "mpq/huffman.h"
#include "mpq/tmpq.h"
#include "platform/bytes.h"

namespace mpq {

void TMPQ::LoadCodecTables() {
  static_assert(sizeof(huffmanWeights) >= kHuffmanTypes * 258);
  for (int t = 0; t < kHuffmanTypes; ++t) std::memcpy(huffmanWeights + t * 258, kHuffmanWeights[t], 256);
  std::memcpy(adpcmStepTable, kAdpcmStepTable, sizeof(adpcmStepTable));
  std::memcpy(adpcmIndexTable, kAdpcmIndexTable, sizeof(adpcmIndexTable));

  std::uint8_t* p = explodeTables;
  auto bytes = [&p](const std::uint8_t* src, std::size_t n) {
    std::memcpy(p, src, n);
    p += n;
  };
  auto words = [&p](const std::uint16_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, p += 2) platform::storeU16(p, src[i]);
  };
  bytes(kExplodeDistanceBits, 64);
  bytes(kExplodeDistanceCodes, 64);
  bytes(kExplodeExtraLengthBits, 16);
  words(kExplodeLengthBases, 16);
  bytes(kExplodeLengthBits, 16);
  bytes(kExplodeLengthCodes, 16);
  bytes(kExplodeAsciiBits, 256);
  words(kExplodeAsciiCodes, 256);
}

}  // namespace mpq
