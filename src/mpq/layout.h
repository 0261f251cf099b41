// The archive's layout on disk, in one place: the 32-byte header, the hash and block table
// entries, the block flags and the hash-entry states. Everything is little-endian; positions
// are 32-bit and relative to the header's first byte. The structs hold the fields as the
// program uses them (no packing); the load and store helpers below are the only code that
// knows where each field lies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace mpq {

// ---- Archive header -------------------------------------------------------------------------

inline constexpr std::uint32_t kSignature = 0x1A51504D;  // "MPQ\x1A": the header's first word
inline constexpr std::uint32_t kHeaderSize = 32;         // bytes of the header this program writes

// Byte offsets of the header fields.
inline constexpr std::size_t kHeaderSignatureAt = 0;         // uint32 kSignature
inline constexpr std::size_t kHeaderSizeAt = 4;              // uint32 header size (32; not checked)
inline constexpr std::size_t kHeaderArchiveSizeAt = 8;       // uint32 bytes from the header to the archive's end
inline constexpr std::size_t kHeaderFormatVersionAt = 12;    // uint16 0 (not checked)
inline constexpr std::size_t kHeaderSectorShiftAt = 14;      // uint16 sector size = 512 << shift
inline constexpr std::size_t kHeaderHashTablePosAt = 16;     // uint32 position of the hash table
inline constexpr std::size_t kHeaderBlockTablePosAt = 20;    // uint32 position of the block table
inline constexpr std::size_t kHeaderHashTableCountAt = 24;   // uint32 hash entries (a power of two)
inline constexpr std::size_t kHeaderBlockTableCountAt = 28;  // uint32 block entries

struct ArchiveHeader {
  std::uint32_t signature;
  std::uint32_t headerSize;
  std::uint32_t archiveSize;
  std::uint16_t formatVersion;
  std::uint16_t sectorShift;
  std::uint32_t hashTablePos;
  std::uint32_t blockTablePos;
  std::uint32_t hashTableCount;
  std::uint32_t blockTableCount;
};

inline ArchiveHeader loadHeader(const std::uint8_t* b) {
  ArchiveHeader h;
  h.signature = platform::loadU32(b + kHeaderSignatureAt);
  h.headerSize = platform::loadU32(b + kHeaderSizeAt);
  h.archiveSize = platform::loadU32(b + kHeaderArchiveSizeAt);
  h.formatVersion = platform::loadU16(b + kHeaderFormatVersionAt);
  h.sectorShift = platform::loadU16(b + kHeaderSectorShiftAt);
  h.hashTablePos = platform::loadU32(b + kHeaderHashTablePosAt);
  h.blockTablePos = platform::loadU32(b + kHeaderBlockTablePosAt);
  h.hashTableCount = platform::loadU32(b + kHeaderHashTableCountAt);
  h.blockTableCount = platform::loadU32(b + kHeaderBlockTableCountAt);
  return h;
}

inline void storeHeader(std::uint8_t* b, const ArchiveHeader& h) {
  platform::storeU32(b + kHeaderSignatureAt, h.signature);
  platform::storeU32(b + kHeaderSizeAt, h.headerSize);
  platform::storeU32(b + kHeaderArchiveSizeAt, h.archiveSize);
  platform::storeU16(b + kHeaderFormatVersionAt, h.formatVersion);
  platform::storeU16(b + kHeaderSectorShiftAt, h.sectorShift);
  platform::storeU32(b + kHeaderHashTablePosAt, h.hashTablePos);
  platform::storeU32(b + kHeaderBlockTablePosAt, h.blockTablePos);
  platform::storeU32(b + kHeaderHashTableCountAt, h.hashTableCount);
  platform::storeU32(b + kHeaderBlockTableCountAt, h.blockTableCount);
}

// ---- Hash table -----------------------------------------------------------------------------
// hashTableCount entries at hashTablePos, enciphered as one run of words with the key
// NameHash(kHashTableName, 3).

inline constexpr std::uint32_t kHashEntrySize = 16;
inline constexpr char kHashTableName[] = "(hash table)";

struct HashEntry {
  std::uint32_t nameHashA;   // offset 0: NameHash(name, 1)
  std::uint32_t nameHashB;   // offset 4: NameHash(name, 2)
  std::uint32_t locale;      // offset 8: written as 0, never read
  std::uint32_t blockIndex;  // offset 12: index into the block table
};

// Hash-entry states, told by the words of the entry:
// - empty: nameHashA and nameHashB both kFreeWord (an entry never used);
// - deleted: a removed file's entry, all words kFreeWord but blockIndex kDeletedBlock;
// - used: anything else.
// Adding a name takes an empty or a deleted entry alike. A lookup that stops at the first empty
// entry (as the game's does) must go on past a deleted one, so that names further along the
// same probe chain stay visible.
inline constexpr std::uint32_t kFreeWord = 0xFFFFFFFF;
inline constexpr std::uint32_t kDeletedBlock = 0xFFFFFFFE;

inline bool isFreeEntry(const HashEntry& e) { return e.nameHashA == kFreeWord && e.nameHashB == kFreeWord; }

inline void storeHashEntry(std::uint8_t* b, const HashEntry& e) {
  platform::storeU32(b, e.nameHashA);
  platform::storeU32(b + 4, e.nameHashB);
  platform::storeU32(b + 8, e.locale);
  platform::storeU32(b + 12, e.blockIndex);
}

// ---- Block table ----------------------------------------------------------------------------
// blockTableCount entries at blockTablePos, enciphered as one run of words with the key
// NameHash(kBlockTableName, 3).

inline constexpr std::uint32_t kBlockEntrySize = 16;
inline constexpr char kBlockTableName[] = "(block table)";

struct BlockEntry {
  std::uint32_t position;    // offset 0: where the data lies, from the archive's start
  std::uint32_t storedSize;  // offset 4: bytes the data takes in the archive
  std::uint32_t fileSize;    // offset 8: bytes of the unpacked file
  std::uint32_t flags;       // offset 12: the kFlag bits below
};

inline void storeBlockEntry(std::uint8_t* b, const BlockEntry& e) {
  platform::storeU32(b, e.position);
  platform::storeU32(b + 4, e.storedSize);
  platform::storeU32(b + 8, e.fileSize);
  platform::storeU32(b + 12, e.flags);
}

// Block flags.
inline constexpr std::uint32_t kFlagFile = 0x80000000;        // the entry holds a file
inline constexpr std::uint32_t kFlagEncrypted = 0x00010000;   // the data is enciphered
inline constexpr std::uint32_t kFlagAdjusted = 0x00020000;    // the file key is adjusted by position and size
inline constexpr std::uint32_t kFlagSectorMask = 0x0000FF00;  // any of these: sectors behind an offset table
inline constexpr std::uint32_t kFlagImplode = 0x00000100;     // sectors are imploded data
inline constexpr std::uint32_t kFlagTypeByte = 0x00000200;    // every sector starts with a compression-type byte

}  // namespace mpq
