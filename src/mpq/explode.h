// The explode codec: unpacks data stored with the "implode" method, the compression of
// every sector of a block without per-sector type bytes and of sectors whose type byte is 0x08.
// Input and output pass through two callbacks, so the codec knows nothing of sectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpq {

// Results of ExplodeData.
inline constexpr int kExplodeOk = 0;              // the end code was reached
inline constexpr int kExplodeBadDictionary = 1;   // dictionary bits outside 4 to 6
inline constexpr int kExplodeBadLiteralMode = 2;  // literal mode above 1
inline constexpr int kExplodeShortInput = 3;      // first read gave exactly 4 bytes (or fewer than 3)
inline constexpr int kExplodeCorrupt = 4;         // decoding stopped on an error; what was decoded stands

// Fills `buffer` with up to `size` bytes; returns how many were placed (0 = no more input).
using ExplodeRead = std::uint16_t (*)(std::uint8_t* buffer, std::uint16_t size, void* param);
// Takes a run of output bytes (at most 4096 at a time).
using ExplodeWrite = void (*)(const std::uint8_t* buffer, std::uint16_t size, void* param);

// Constant tables of the format, shared read-only by every archive object.
extern const std::uint8_t kExplodeDistanceBits[64];
extern const std::uint8_t kExplodeDistanceCodes[64];
extern const std::uint8_t kExplodeExtraLengthBits[16];
extern const std::uint16_t kExplodeLengthBases[16];
extern const std::uint8_t kExplodeLengthBits[16];
extern const std::uint8_t kExplodeLengthCodes[16];
extern const std::uint8_t kExplodeAsciiBits[256];
extern const std::uint16_t kExplodeAsciiCodes[256];

inline constexpr std::size_t kExplodeWindowHistory = 4096;
inline constexpr std::size_t kExplodeLongestMatch = 518;

// The codec's work area. An archive object keeps one, so unpacking a sector allocates nothing.
struct ExplodeWork {
  std::uint16_t literalMode = 0;  // 0 = binary literals, 1 = ASCII-coded literals
  std::uint16_t windowPos = 0;    // next write position in `window`
  std::uint16_t dictBits = 0;     // 4, 5 or 6
  std::uint16_t dictMask = 0;
  std::uint16_t bitBuffer = 0;  // low bits of the bit reader when decoding stopped
  std::uint16_t extraBits = 0;  // valid bits above the lowest 8 when decoding stopped
  std::uint16_t inPos = 0;
  std::uint16_t inLen = 0;
  void* param = nullptr;
  ExplodeRead read = nullptr;
  ExplodeWrite write = nullptr;
  // 4096 bytes of history, 4096 of new output, room for one longest match and for the
  // 8-byte steps of the match copy.
  std::uint8_t window[2 * kExplodeWindowHistory + kExplodeLongestMatch + 16] = {};
  std::uint8_t input[2048] = {};
  std::uint8_t distDecode[256] = {};
  std::uint8_t lengthDecode[256] = {};
  std::uint8_t asciiDecode1[256] = {};
  std::uint8_t asciiDecode2[256] = {};
  std::uint8_t asciiDecode3[128] = {};
  std::uint8_t asciiDecode4[256] = {};
  std::uint8_t asciiBits[256] = {};
  std::uint8_t distBits[64] = {};
  std::uint8_t lengthBits[16] = {};
  std::uint8_t extraLengthBits[16] = {};
  std::uint16_t lengthBases[16] = {};
  std::uint16_t asciiShort[256] = {};  // low 8 bits -> byte value | its bit count << 8 (0: longer code)
  bool tablesBuilt = false;            // the length and distance tables above are built
  bool asciiTablesBuilt = false;       // the ASCII tables and asciiBits are built
};

// Unpacks one imploded stream. Returns one of the results above. Output is delivered to `write`
// in runs of 4096 bytes and a final shorter run; after an error the bytes decoded before it are
// still delivered. At most `outputLimit` bytes in all are delivered: a stream that would produce
// more stops with kExplodeCorrupt (the write callback never has to guard its target when the
// limit is its size).
int ExplodeData(ExplodeWork& work, ExplodeRead read, ExplodeWrite write, void* param,
                std::size_t outputLimit = static_cast<std::size_t>(-1));

// Convenience for tools and tests: explodes a whole buffer, never reading past inLen nor
// writing past outCap. Returns the bytes written; the result code goes to *result when given.
// A stream that holds more than outCap bytes fills `out` and reports kExplodeCorrupt.
std::size_t explodeBuffer(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap,
                          int* result = nullptr);

}  // namespace mpq
