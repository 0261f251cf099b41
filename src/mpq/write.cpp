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
  std::uint8_t b[kHeaderSize];
  storeHeader(b, header);
  return io::seekTo(file, 0) && io::write(file, b, kHeaderSize) == kHeaderSize;
}

void TMPQ::FillTablesImage(std::uint8_t* image) const {
  std::uint8_t* p = image;
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i, p += kHashEntrySize) storeHashEntry(p, hashTable[i]);
  for (std::uint32_t i = 0; i < header.blockTableCount; ++i, p += kBlockEntrySize) storeBlockEntry(p, blockTable[i]);
  EncryptDwords(NameHash(hashTableName, kHashKey), image,
                static_cast<std::int32_t>(header.hashTableCount * (kHashEntrySize / 4)));
  EncryptDwords(NameHash(blockTableName, kHashKey), image + header.hashTableCount * std::uint64_t{kHashEntrySize},
                static_cast<std::int32_t>(header.blockTableCount * (kBlockEntrySize / 4)));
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
  if (ProbeFind(name) >= 0) {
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
  if (static_cast<std::uint64_t>(header.archiveSize) + fileLength + kBlockEntrySize > 0xFFFFFFFFull) {
    status = kFileFailed;
    return;
  }

  const std::uint32_t position = header.hashTablePos;
  const std::uint32_t flags = kFlagFile | kFlagEncrypted | (adjust ? kFlagAdjusted : 0);
  TableGrowth growth;
  if (!GrowTables(slot, name, {position, fileLength, fileLength, flags}, growth)) return;

  std::uint32_t key = fileKey(cryptTable, name, position, fileLength, adjust != 0);
  EncryptFileData(fileData, fileLength, key, static_cast<std::uint32_t>(sectorSize));

  // Data and tables first; the header that describes them only once they are written.
  bool ok = io::seekTo(file, position) && io::write(file, fileData, fileLength) == fileLength &&
            io::write(file, growth.image, growth.imageSize) == growth.imageSize;
  if (ok) {
    header.archiveSize += fileLength + kBlockEntrySize;
    header.hashTablePos += fileLength;
    header.blockTablePos += fileLength;
    ok = WriteHeader() && io::flush(file);
  }
  std::free(growth.image);
  if (ok) {
    KeepGrowth(growth);
  } else {
    // The old tables lay where the data went: put them, the header and the length back.
    UndoGrowth(growth);
    status = kFileFailed;
  }
}

bool TMPQ::GrowTables(std::int64_t slot, const char* name, const BlockEntry& entry, TableGrowth& g) {
  const std::uint32_t newCount = header.blockTableCount + 1;
  g.imageSize = (header.hashTableCount + std::uint64_t{newCount}) * kHashEntrySize;
  g.oldImageSize = TablesImageSize();
  g.image = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(g.imageSize)));
  g.oldImage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(g.oldImageSize)));
  auto* blocks = static_cast<BlockEntry*>(std::malloc(static_cast<std::size_t>(newCount) * sizeof(BlockEntry)));
  if (!g.image || !g.oldImage || !blocks) {
    std::free(g.image);
    std::free(g.oldImage);
    std::free(blocks);
    g.image = g.oldImage = nullptr;
    status = kNoMemory;
    return false;
  }
  // What is on disk now, to put back if a write fails.
  FillTablesImage(g.oldImage);
  g.oldHeader = header;
  g.slot = slot;
  g.oldEntry = hashTable[slot];
  g.oldBlocks = blockTable;

  std::memcpy(blocks, blockTable, header.blockTableCount * sizeof(BlockEntry));
  blocks[header.blockTableCount] = entry;
  hashTable[slot] = {NameHash(name, kHashNameA), NameHash(name, kHashNameB), 0, header.blockTableCount};
  blockTable = blocks;
  header.blockTableCount = newCount;
  FillTablesImage(g.image);
  return true;
}

void TMPQ::KeepGrowth(TableGrowth& g) {
  std::free(g.oldBlocks);
  std::free(g.oldImage);
  g.oldBlocks = nullptr;
  g.oldImage = nullptr;
}

void TMPQ::UndoGrowth(TableGrowth& g) {
  std::free(blockTable);
  blockTable = g.oldBlocks;
  hashTable[g.slot] = g.oldEntry;
  header = g.oldHeader;
  RewriteLayout(g.oldImage, g.oldImageSize);
  std::free(g.oldImage);
  g.oldBlocks = nullptr;
  g.oldImage = nullptr;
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
      std::malloc(std::max<std::size_t>((header.hashTableCount + static_cast<std::size_t>(newCount)) * kHashEntrySize, 1)));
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
    if (isFreeEntry(h)) continue;
    if (h.blockIndex > b)
      --h.blockIndex;
    else if (h.blockIndex == b)
      h = {kFreeWord, kFreeWord, kFreeWord, kDeletedBlock};
  }

  const BlockEntry removed = blockTable[b];
  std::memmove(blockTable + b, blockTable + b + 1, (header.blockTableCount - b - 1) * sizeof(BlockEntry));
  header.blockTableCount = newCount;
  header.archiveSize -= kBlockEntrySize;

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
