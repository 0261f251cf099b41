// Adding and removing files. The archive keeps the layout this program writes: file data,
// then the hash table, the block table directly behind it, and nothing after. Every call
// leaves header, tables and data on disk in step with the object.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpq/cipher.h"
#include "mpq/fileio.h"
#include "mpq/tmpq.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace mpq {

std::int32_t TMPQ::WritableCode() {
  if (!file || !hashTable || !blockTable || !writable_ || archiveOffset != 0) return kNotWritable;
  // New data goes where the hash table begins and the tables are rewritten behind it: any
  // other layout (an archive inside a host file, tables elsewhere, bytes after them or after
  // the archive) would be overwritten or cut away.
  std::uint64_t blockPos = static_cast<std::uint64_t>(header.hashTablePos) + header.hashTableCount * 16ull;
  std::uint64_t end = blockPos + header.blockTableCount * 16ull;
  if (header.blockTablePos != blockPos || header.archiveSize != end || CurrentFileLength() != end)
    return kNotWritable;
  for (const StreamSlot& s : streams)
    if (s.inUse && s.direction == 0) return kStreamWriting;
  return kOk;
}

bool TMPQ::WriteHeader() {
  std::uint8_t b[32];
  platform::storeU32(b, header.signature);
  platform::storeU32(b + 4, header.headerSize);
  platform::storeU32(b + 8, header.archiveSize);
  platform::storeU16(b + 12, header.formatVersion);
  platform::storeU16(b + 14, header.sectorShift);
  platform::storeU32(b + 16, header.hashTablePos);
  platform::storeU32(b + 20, header.blockTablePos);
  platform::storeU32(b + 24, header.hashTableCount);
  platform::storeU32(b + 28, header.blockTableCount);
  return io::seekTo(file, 0) && io::write(file, b, 32) == 32;
}

void TMPQ::FillTablesImage(std::uint8_t* image) const {
  std::uint8_t* p = image;
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i, p += 16) {
    platform::storeU32(p, hashTable[i].nameHashA);
    platform::storeU32(p + 4, hashTable[i].nameHashB);
    platform::storeU32(p + 8, hashTable[i].locale);
    platform::storeU32(p + 12, hashTable[i].blockIndex);
  }
  for (std::uint32_t i = 0; i < header.blockTableCount; ++i, p += 16) {
    platform::storeU32(p, blockTable[i].position);
    platform::storeU32(p + 4, blockTable[i].storedSize);
    platform::storeU32(p + 8, blockTable[i].fileSize);
    platform::storeU32(p + 12, blockTable[i].flags);
  }
  EncryptDwords(NameHash(hashTableName, kHashKey), image, static_cast<std::int32_t>(header.hashTableCount * 4));
  EncryptDwords(NameHash(blockTableName, kHashKey), image + header.hashTableCount * 16ull,
                static_cast<std::int32_t>(header.blockTableCount * 4));
}

void TMPQ::EncryptFileData(std::uint8_t* data, std::uint32_t length, std::uint32_t key,
                           std::uint32_t sectorSize) const {
  if (!data || sectorSize < 4) return;
  std::uint32_t whole = length / sectorSize;
  for (std::uint32_t n = 0; n < whole; ++n)
    EncryptDwords(key + n, data + static_cast<std::uint64_t>(n) * sectorSize, static_cast<std::int32_t>(sectorSize / 4));
  std::uint32_t rest = length % sectorSize;
  EncryptDwords(key + whole, data + static_cast<std::uint64_t>(whole) * sectorSize, static_cast<std::int32_t>(rest / 4));
}

void TMPQ::AddFile(const char* name, std::uint8_t adjust) {
  status = kOk;
  fileLength = BufferRoom();
  if (!name || fileLength == 0 || !fileData) {
    status = kBadArgument;
    return;
  }
  if (std::int32_t code = WritableCode()) {
    status = code;
    return;
  }
  if (HomeThenScan(name) >= 0) {
    status = kNotFound;
    return;
  }
  std::int64_t slot = FreeSlotFrom(name);
  if (slot < 0) {
    status = kBadArgument;
    return;
  }
  // The reader takes enciphered files sector by sector through its sector buffer.
  const std::uint64_t sectorSize = SectorSize();
  if (sectorSize > kBufferSize) {
    status = kTableFailed;
    return;
  }
  // Positions and sizes are 32-bit: an archive that would pass 4 GB cannot be described.
  if (static_cast<std::uint64_t>(header.archiveSize) + fileLength + 16 > 0xFFFFFFFFull) {
    status = kFileFailed;
    return;
  }

  const std::uint32_t newCount = header.blockTableCount + 1;
  auto* image = static_cast<std::uint8_t*>(std::malloc((header.hashTableCount + static_cast<std::size_t>(newCount)) * 16));
  auto* blocks = static_cast<BlockEntry*>(std::malloc(static_cast<std::size_t>(newCount) * sizeof(BlockEntry)));
  if (!image || !blocks) {
    std::free(image);
    std::free(blocks);
    status = kNoMemory;
    return;
  }

  const std::uint32_t position = header.hashTablePos;
  const std::uint32_t flags = kFlagFile | kFlagEncrypted | (adjust ? kFlagAdjusted : 0);
  std::memcpy(blocks, blockTable, header.blockTableCount * sizeof(BlockEntry));
  blocks[header.blockTableCount] = {position, fileLength, fileLength, flags};
  hashTable[slot] = {NameHash(name, kHashNameA), NameHash(name, kHashNameB), 0, header.blockTableCount};
  std::free(blockTable);
  blockTable = blocks;
  header.blockTableCount = newCount;

  std::uint32_t key = fileKey(cryptTable, name, position, fileLength, adjust != 0);
  EncryptFileData(fileData, fileLength, key, static_cast<std::uint32_t>(sectorSize));
  FillTablesImage(image);
  const std::uint64_t imageSize = TablesImageSize();

  if (!io::seekTo(file, position) || io::write(file, fileData, fileLength) != fileLength) status = kFileFailed;
  if (io::write(file, image, imageSize) != imageSize) status = kFileFailed;
  header.archiveSize += fileLength + 16;
  header.hashTablePos += fileLength;
  header.blockTablePos += fileLength;
  if (!WriteHeader()) status = kFileFailed;
  std::free(image);
  if (std::fflush(file) != 0) status = kFileFailed;
}

void TMPQ::RemoveFile(const char* name) {
  status = kOk;
  if (!name) {
    status = kBadArgument;
    return;
  }
  if (std::int32_t code = WritableCode()) {
    status = code;
    return;
  }
  std::int64_t slot = ProbeCounted(name);
  if (slot < 0 || hashTable[slot].blockIndex >= header.blockTableCount) {
    status = kNotFound;
    return;
  }
  const std::uint32_t b = hashTable[slot].blockIndex;
  const std::uint32_t newCount = header.blockTableCount - 1;
  auto* image = static_cast<std::uint8_t*>(
      std::malloc(std::max<std::size_t>((header.hashTableCount + static_cast<std::size_t>(newCount)) * 16, 1)));
  if (!image) {
    status = kNoMemory;
    return;
  }

  // Every entry naming the removed block becomes free; those naming later blocks follow them down.
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i) {
    HashEntry& h = hashTable[i];
    if (h.nameHashA == kFreeWord && h.nameHashB == kFreeWord) continue;
    if (h.blockIndex > b)
      --h.blockIndex;
    else if (h.blockIndex == b)
      h = {kFreeWord, kFreeWord, kFreeWord, kFreeWord};
  }

  const BlockEntry removed = blockTable[b];
  std::memmove(blockTable + b, blockTable + b + 1, (header.blockTableCount - b - 1) * sizeof(BlockEntry));
  header.blockTableCount = newCount;

  const std::uint64_t d = removed.position;
  const std::uint64_t e = removed.storedSize;
  const std::uint64_t end = d + e;
  const std::uint32_t oldHashPos = header.hashTablePos;
  // The gap closes only when everything behind it may move: no position-adjusted key depends on
  // where it lies. A damaged table is not trusted with a move either: the removed data must lie
  // before the tables and no remaining block may share its bytes, or the move would overwrite them.
  bool closable = end <= oldHashPos;
  for (std::uint32_t i = 0; i < newCount && closable; ++i) {
    const BlockEntry& r = blockTable[i];
    if (r.position >= end && (r.flags & kFlagAdjusted)) closable = false;
    if (e > 0 && r.storedSize > 0 && r.position < end && r.position + static_cast<std::uint64_t>(r.storedSize) > d)
      closable = false;
  }

  if (closable) {
    for (std::uint32_t i = 0; i < newCount; ++i)
      if (blockTable[i].position >= end) blockTable[i].position -= static_cast<std::uint32_t>(e);
    header.archiveSize -= static_cast<std::uint32_t>(e) + 16;
    header.hashTablePos -= static_cast<std::uint32_t>(e);
    header.blockTablePos -= static_cast<std::uint32_t>(e);
  } else {
    header.archiveSize -= 16;
  }
  FillTablesImage(image);
  const std::uint64_t imageSize = TablesImageSize();

  if (!WriteHeader()) status = kFileFailed;
  if (closable && e > 0) {
    std::uint64_t src = end, dst = d;
    while (src < oldHashPos) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, oldHashPos - src));
      if (!io::seekTo(file, src) || io::read(file, sectorBuffer, n) != n) status = kNotAFile;
      if (!io::seekTo(file, dst) || io::write(file, sectorBuffer, n) != n) status = kNotAFile;
      src += n;
      dst += n;
    }
  }
  if (!io::seekTo(file, header.hashTablePos) || io::write(file, image, imageSize) != imageSize) status = kFileFailed;
  std::free(image);
  if (!platform::truncateFile(file, header.archiveSize)) status = kFileFailed;
  if (std::fflush(file) != 0) status = kFileFailed;
}

}  // namespace mpq
