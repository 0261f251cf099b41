// Adding and removing files. The archive keeps the layout this program writes: file data,
// then the hash table, the block table directly behind it, and nothing after. Every call
// leaves header, tables and data on disk in step with the object.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void TMPQ::RewriteLayout(const std::uint8_t* image, std::uint64_t imageSize) {
  if (!file) return;
  std::clearerr(file);
  bool ok = io::seekTo(file, header.hashTablePos) && io::write(file, image, imageSize) == imageSize;
  ok = WriteHeader() && ok;
  ok = platform::truncateFile(file, header.archiveSize) && ok;
  if (!io::flush(file)) ok = false;
  (void)ok;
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
  const std::uint64_t oldImageSize = TablesImageSize();
  auto* image = static_cast<std::uint8_t*>(std::malloc((header.hashTableCount + static_cast<std::size_t>(newCount)) * 16));
  auto* oldImage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(oldImageSize)));
  auto* blocks = static_cast<BlockEntry*>(std::malloc(static_cast<std::size_t>(newCount) * sizeof(BlockEntry)));
  if (!image || !oldImage || !blocks) {
    std::free(image);
    std::free(oldImage);
    std::free(blocks);
    status = kNoMemory;
    return;
  }
  // What is on disk now, to put back if a write fails.
  FillTablesImage(oldImage);
  const ArchiveHeader oldHeader = header;
  const HashEntry oldEntry = hashTable[slot];
  BlockEntry* const oldBlocks = blockTable;

  const std::uint32_t position = header.hashTablePos;
  const std::uint32_t flags = kFlagFile | kFlagEncrypted | (adjust ? kFlagAdjusted : 0);
  std::memcpy(blocks, blockTable, header.blockTableCount * sizeof(BlockEntry));
  blocks[header.blockTableCount] = {position, fileLength, fileLength, flags};
  hashTable[slot] = {NameHash(name, kHashNameA), NameHash(name, kHashNameB), 0, header.blockTableCount};
  blockTable = blocks;
  header.blockTableCount = newCount;

  std::uint32_t key = fileKey(cryptTable, name, position, fileLength, adjust != 0);
  EncryptFileData(fileData, fileLength, key, static_cast<std::uint32_t>(sectorSize));
  FillTablesImage(image);
  const std::uint64_t imageSize = TablesImageSize();

  // Data and tables first; the header that describes them only once they are written.
  bool ok = io::seekTo(file, position) && io::write(file, fileData, fileLength) == fileLength &&
            io::write(file, image, imageSize) == imageSize;
  if (ok) {
    header.archiveSize += fileLength + 16;
    header.hashTablePos += fileLength;
    header.blockTablePos += fileLength;
    ok = WriteHeader() && io::flush(file);
  }
  std::free(image);
  if (ok) {
    std::free(oldBlocks);
  } else {
    // The old tables lay where the data went: put them, the header and the length back.
    std::free(blockTable);
    blockTable = oldBlocks;
    hashTable[slot] = oldEntry;
    header = oldHeader;
    RewriteLayout(oldImage, oldImageSize);
    status = kFileFailed;
  }
  std::free(oldImage);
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
  const std::uint64_t oldImageSize = TablesImageSize();
  auto* image = static_cast<std::uint8_t*>(
      std::malloc(std::max<std::size_t>((header.hashTableCount + static_cast<std::size_t>(newCount)) * 16, 1)));
  auto* oldImage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(oldImageSize)));
  auto* oldHash = static_cast<HashEntry*>(std::malloc(header.hashTableCount * sizeof(HashEntry)));
  auto* oldBlocks = static_cast<BlockEntry*>(std::malloc(header.blockTableCount * sizeof(BlockEntry)));
  auto release = [&] {
    std::free(image);
    std::free(oldImage);
    std::free(oldHash);
    std::free(oldBlocks);
  };
  if (!image || !oldImage || !oldHash || !oldBlocks) {
    release();
    status = kNoMemory;
    return;
  }
  FillTablesImage(oldImage);
  const ArchiveHeader oldHeader = header;
  std::memcpy(oldHash, hashTable, header.hashTableCount * sizeof(HashEntry));
  std::memcpy(oldBlocks, blockTable, header.blockTableCount * sizeof(BlockEntry));

  // Every entry naming the removed block is marked deleted (not free: a reader that stops at
  // the first free entry must still go on past it); those naming later blocks follow them down.
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i) {
    HashEntry& h = hashTable[i];
    if (h.nameHashA == kFreeWord && h.nameHashB == kFreeWord) continue;
    if (h.blockIndex > b)
      --h.blockIndex;
    else if (h.blockIndex == b)
      h = {kFreeWord, kFreeWord, kFreeWord, kDeletedBlock};
  }

  const BlockEntry removed = blockTable[b];
  std::memmove(blockTable + b, blockTable + b + 1, (header.blockTableCount - b - 1) * sizeof(BlockEntry));
  header.blockTableCount = newCount;
  header.archiveSize -= 16;

  const std::uint64_t d = removed.position;
  const std::uint64_t e = removed.storedSize;
  const std::uint64_t end = d + e;
  const std::uint32_t oldHashPos = header.hashTablePos;
  // The gap closes only when everything behind it may move: no position-adjusted key depends on
  // where it lies. A damaged table is not trusted with a move either: the removed data must lie
  // before the tables and no remaining block may share its bytes, or the move would overwrite them.
  bool closable = end <= oldHashPos && e > 0;
  for (std::uint32_t i = 0; i < newCount && closable; ++i) {
    const BlockEntry& r = blockTable[i];
    if (r.position >= end && (r.flags & kFlagAdjusted)) closable = false;
    if (r.storedSize > 0 && r.position < end && r.position + static_cast<std::uint64_t>(r.storedSize) > d)
      closable = false;
  }

  // The removal with the gap kept: the tables rewritten where they are, 16 bytes shorter. It is
  // also where a failed move falls back to.
  auto keepGap = [&]() -> bool {
    FillTablesImage(image);
    const std::uint64_t imageSize = TablesImageSize();
    return io::seekTo(file, header.hashTablePos) && io::write(file, image, imageSize) == imageSize && WriteHeader() &&
           platform::truncateFile(file, header.archiveSize) && io::flush(file);
  };

  bool ok = true;
  if (!closable) {
    ok = keepGap();
  } else {
    // Everything behind the gap moves down by e, piece by piece; the pieces done are noted so
    // that a failure can move them back up (last first) before falling back to keeping the gap.
    struct Piece {
      std::uint64_t src, dst;
      std::size_t n;
    };
    std::vector<Piece> done;
    bool inBuffer = false;  // the failed piece's bytes are in sectorBuffer
    Piece failed{};
    for (std::uint64_t src = end, dst = d; src < oldHashPos && ok;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, oldHashPos - src));
      if (!io::seekTo(file, src) || io::read(file, sectorBuffer, n) != n) {
        ok = false;
        break;
      }
      // Flushed piece by piece: a piece counts as moved only once it is on the file.
      if (!io::seekTo(file, dst) || io::write(file, sectorBuffer, n) != n || !io::flush(file)) {
        ok = false;
        inBuffer = true;
        failed = {src, dst, n};
        break;
      }
      done.push_back({src, dst, n});
      src += n;
      dst += n;
    }
    if (ok) {
      std::vector<std::uint32_t> positions(newCount);
      for (std::uint32_t i = 0; i < newCount; ++i) {
        positions[i] = blockTable[i].position;
        if (blockTable[i].position >= end) blockTable[i].position -= static_cast<std::uint32_t>(e);
      }
      header.archiveSize -= static_cast<std::uint32_t>(e);
      header.hashTablePos -= static_cast<std::uint32_t>(e);
      header.blockTablePos -= static_cast<std::uint32_t>(e);
      FillTablesImage(image);
      const std::uint64_t imageSize = TablesImageSize();
      ok = io::seekTo(file, header.hashTablePos) && io::write(file, image, imageSize) == imageSize && WriteHeader() &&
           platform::truncateFile(file, header.archiveSize) && io::flush(file);
      if (!ok) {
        // Back to the positions the data had.
        for (std::uint32_t i = 0; i < newCount; ++i) blockTable[i].position = positions[i];
        header.archiveSize += static_cast<std::uint32_t>(e);
        header.hashTablePos = oldHashPos;
        header.blockTablePos += static_cast<std::uint32_t>(e);
      }
    }
    if (!ok) {
      std::clearerr(file);
      bool back = true;
      // A piece whose write failed part-way may have overwritten the start of its own source.
      if (inBuffer)
        back = io::seekTo(file, failed.src) && io::write(file, sectorBuffer, failed.n) == failed.n &&
               io::flush(file);
      for (auto it = done.rbegin(); it != done.rend() && back; ++it)
        back = io::seekTo(file, it->dst) && io::read(file, sectorBuffer, it->n) == it->n &&
               io::seekTo(file, it->src) && io::write(file, sectorBuffer, it->n) == it->n && io::flush(file);
      // With the data where it was, the removal can still be completed with the gap kept.
      if (back && keepGap()) {
        release();
        status = kFileFailed;
        return;
      }
    }
  }

  if (!ok) {
    std::memcpy(hashTable, oldHash, oldHeader.hashTableCount * sizeof(HashEntry));
    std::memcpy(blockTable, oldBlocks, oldHeader.blockTableCount * sizeof(BlockEntry));
    header = oldHeader;
    RewriteLayout(oldImage, oldImageSize);
    status = kFileFailed;
  }
  release();
}

}  // namespace mpq
