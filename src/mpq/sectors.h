// The sectors of a compressed file, read the same way by ReadFile and by read streams.
#pragma once

#include <cstdint>

#include "mpq/tmpq.h"

namespace mpq {

// A sector is kept as it is when it did not shrink: a whole sector, or one as long as the bytes
// it stands for (`expected`: the sector size, less for a file's last sector).
inline bool storedWhole(std::uint64_t stored, std::uint64_t expected, std::uint64_t sectorSize) {
  return stored == sectorSize || stored == expected;
}

// The most bytes a sector of `stored` bytes can deliver, no more than `cap` when it is unpacked:
// a codec yields at most one 4096-byte sector or 256 bytes for every stored byte. Output
// buffers are sized by this rather than by a fileSize that may be hostile.
std::uint64_t mostDelivered(std::uint64_t stored, std::uint64_t expected, std::uint64_t sectorSize, std::uint64_t cap);

// The sector offset table of a compressed file: a word for each sector's start and one for the
// end, standing at `dataPos` in the archive file, in front of the sectors.
struct SectorTable {
  std::uint32_t* offsets = nullptr;  // sectors + 1 words in host order; std::malloc'ed, the caller frees it
  std::uint64_t sectors = 0;
  std::uint64_t bytes = 0;  // what the table takes in the archive file
};

// Loads the table of a file of `fileSize` bytes, deciphered with the key before its first
// sector's (`key` - 1) when `flags` say it is enciphered, and leaves the file's position behind
// it, where the first sector begins. kOk; kFileFailed for a table that does not lie whole
// before `available` (found before anything is allocated for it) or that cannot be read;
// kNoMemory.
std::int32_t loadSectorTable(TMPQ& archive, std::uint64_t dataPos, std::uint64_t available, std::uint32_t fileSize,
                             std::uint64_t sectorSize, std::uint32_t flags, std::uint32_t key, SectorTable& table);

// The next sector: `stored` bytes read from the archive file's position into sectorBuffer,
// deciphered with `key` when `flags` say so, and unpacked unless stored whole. kOk with `bytes`
// and `length` naming its content; kBadArgument for a sector larger than the sector buffer,
// kFileFailed for a short read, kBadData for one that does not unpack to `expected` bytes
// (every later byte would land at the wrong place).
std::int32_t nextSector(TMPQ& archive, std::uint32_t stored, std::uint64_t expected, std::uint64_t sectorSize,
                        std::uint32_t flags, std::uint32_t key, const std::uint8_t*& bytes, std::uint32_t& length);

}  // namespace mpq
