// The font metric table ("Woo!") as stored on disk: read by DC6::loadMetrics (skin/font.cpp),
// written by the package builder (tools/pack/fonts.cpp). Little-endian, offsets in bytes.
//
//   header    12 bytes           signature, version, entry count, two bytes not read
//   entries   14 x entryCount    one per glyph, in any order; a later entry for a glyph wins
#pragma once

#include <cstddef>
#include <cstdint>

namespace skin::fontlayout {

inline constexpr std::uint8_t kSignature[4] = {'W', 'o', 'o', '!'};
inline constexpr std::uint32_t kVersion = 1;

// Header.
inline constexpr std::size_t kSignatureAt = 0;    // the four signature bytes
inline constexpr std::size_t kVersionAt = 4;      // 32-bit version, must be kVersion
inline constexpr std::size_t kEntryCountAt = 8;   // 16-bit number of entries
inline constexpr std::size_t kLineHeightAt = 10;  // not read (the builder stores the glyph cell's height)
inline constexpr std::size_t kBaselineAt = 11;    // not read (the builder stores the baseline row)
inline constexpr std::size_t kHeaderBytes = 12;

// One entry.
inline constexpr std::size_t kEntryCharacterAt = 0;  // not read (the builder stores the character code)
inline constexpr std::size_t kEntryAdvanceAt = 3;    // advance in pixels; 0 = draw with the image width
inline constexpr std::size_t kEntryExtraAt =
    4;  // second metric byte (the builder: the glyph's height); kept, never drawn with
inline constexpr std::size_t kEntryGlyphAt = 8;  // 16-bit glyph (image) number the entry describes
inline constexpr std::size_t kEntryBytes = 14;

}  // namespace skin::fontlayout
