// The DC6 sprite file as stored on disk. The decoder (skin/dc6.cpp) and the writer of the
// toolkit (tools/dc6/dc6write.cpp) both lay it out from here. Little-endian 32-bit fields,
// offsets in bytes from the start of the file.
//
//   file header   24 bytes              version, two fields, terminator, a field, frame count
//   frame table   4 x frameCount        file offset of each frame's header, in frame order
//   per frame     32-byte header, then the frame's encoded rows (see the codes below)
#pragma once

#include <cstddef>
#include <cstdint>

namespace skin::dc6layout {

// File header.
inline constexpr std::size_t kVersionAt = 0;      // format version, must be kVersion
inline constexpr std::size_t kFlagsAt = 4;        // not read (the writer stores 1)
inline constexpr std::size_t kEncodingAt = 8;     // not read (the writer stores 0)
inline constexpr std::size_t kTerminatorAt = 12;  // one of the two terminator words
inline constexpr std::size_t kDirectionsAt = 16;  // not read (the writer stores 1)
inline constexpr std::size_t kFrameCountAt = 20;  // number of frames decoded
inline constexpr std::size_t kHeaderBytes = 24;   // the frame table follows
inline constexpr std::size_t kFrameTableEntryBytes = 4;

inline constexpr std::uint32_t kVersion = 6;
inline constexpr std::uint32_t kTerminatorEE = 0xEEEEEEEE;  // the game's usual terminator
inline constexpr std::uint32_t kTerminatorCD = 0xCDCDCDCD;  // also accepted

// Frame header, relative to the offset the frame table gives.
inline constexpr std::size_t kFrameFlipAt = 0;        // not read (the writer stores 0: not flipped)
inline constexpr std::size_t kFrameWidthAt = 4;       // width in pixels
inline constexpr std::size_t kFrameHeightAt = 8;      // height in pixels: rows decoded
inline constexpr std::size_t kFrameOffsetXAt = 12;    // not read
inline constexpr std::size_t kFrameOffsetYAt = 16;    // not read (the writer puts the baseline under the frame)
inline constexpr std::size_t kFrameUnknownAt = 20;    // not read
inline constexpr std::size_t kFrameNextBlockAt = 24;  // not read (the writer stores where the next block begins)
inline constexpr std::size_t kFrameLengthAt = 28;     // bytes of encoded rows; bounds the codes
inline constexpr std::size_t kFrameHeaderBytes = 32;  // the encoded rows follow
// The game's files close every frame's codes with three terminator bytes (not read).
inline constexpr std::size_t kFrameTrailerBytes = 3;

// Encoded rows: from the bottom row up, each row left to right.
inline constexpr std::uint8_t kEndOfRow = 0x80;  // continue at the left edge of the row above
inline constexpr std::uint8_t kSkipFlag = 0x80;  // 0x81..0xFF: skip (code & kRunMask) pixels
inline constexpr std::uint8_t kRunMask = 0x7F;   // 0x00..0x7F: that many literal palette indices follow
inline constexpr std::size_t kMaxRun = 127;

// A large picture is cut into tiles of at most this size that the decoder joins back.
inline constexpr std::uint32_t kTile = 256;

}  // namespace skin::dc6layout
