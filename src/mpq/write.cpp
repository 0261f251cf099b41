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
  if (header.blockTablePos != blockPos || header.archiveSize != end || CurrentFileLength() != end) return kNotWritable;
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
    EncryptDwords(key + n, data + static_cast<std::uint64_t>(n) * sectorSize,
                  static_cast<std::int32_t>(sectorSize / 4));
  std::uint32_t rest = length % sectorSize;
  EncryptDwords(key + whole, data + static_cast<std::uint64_t>(whole) * sectorSize,
                static_cast<std::int32_t>(rest / 4));
}

bool TMPQ::WriteLayout(const std::uint8_t* image, std::uint64_t imageSize) {
  return io::flush(file) && io::seekTo(file, header.hashTablePos) && io::write(file, image, imageSize) == imageSize &&
         io::flush(file) && WriteHeader() && platform::truncateFile(file, header.archiveSize) && io::flush(file);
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
  TableChange growth;
  if (!GrowTables(slot, name, {position, fileLength, fileLength, flags}, growth)) return;

  std::uint32_t key = fileKey(cryptTable, name, position, fileLength, adjust != 0);
  EncryptFileData(fileData, fileLength, key, static_cast<std::uint32_t>(sectorSize));

  // The data goes where the tables lay; they follow it.
  header.archiveSize += fileLength + kBlockEntrySize;
  header.hashTablePos += fileLength;
  header.blockTablePos += fileLength;
  const bool ok = io::seekTo(file, position) && io::write(file, fileData, fileLength) == fileLength &&
                  WriteLayout(growth.image, growth.imageSize);
  std::free(growth.image);
  if (ok) {
    KeepChange(growth);
  } else {
    UndoChange(growth);
    status = kFileFailed;
  }
}

bool TMPQ::BeginChange(std::uint32_t blockCount, TableChange& c) {
  c.imageSize = (header.hashTableCount + std::uint64_t{blockCount}) * kHashEntrySize;
  c.oldImageSize = TablesImageSize();
  c.image = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(c.imageSize)));
  c.oldImage = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(c.oldImageSize)));
  auto* blocks = static_cast<BlockEntry*>(
      std::malloc(std::max<std::size_t>(blockCount, 1) * sizeof(BlockEntry)));  // none is still a block
  if (!c.image || !c.oldImage || !blocks) {
    std::free(c.image);
    std::free(c.oldImage);
    std::free(blocks);
    c.image = c.oldImage = nullptr;
    status = kNoMemory;
    return false;
  }
  // What is on disk now, to put back if a write fails.
  FillTablesImage(c.oldImage);
  c.oldHeader = header;
  c.oldBlocks = blockTable;
  std::memcpy(blocks, blockTable, std::min(blockCount, header.blockTableCount) * sizeof(BlockEntry));
  blockTable = blocks;
  return true;
}

bool TMPQ::GrowTables(std::int64_t slot, const char* name, const BlockEntry& entry, TableChange& c) {
  if (!BeginChange(header.blockTableCount + 1, c)) return false;
  blockTable[header.blockTableCount] = entry;
  hashTable[slot] = {NameHash(name, kHashNameA), NameHash(name, kHashNameB), 0, header.blockTableCount};
  ++header.blockTableCount;
  FillTablesImage(c.image);
  return true;
}

bool TMPQ::DropBlock(std::uint32_t index, TableChange& c, BlockEntry& removed) {
  const std::uint32_t count = header.blockTableCount;
  if (!BeginChange(count - 1, c)) return false;
  removed = c.oldBlocks[index];
  std::memcpy(blockTable + index, c.oldBlocks + index + 1, (count - index - 1) * sizeof(BlockEntry));
  // Every entry naming the removed block is marked deleted (not free: a reader that stops at
  // the first free entry must still go on past it); those naming later blocks follow them down.
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i) {
    HashEntry& h = hashTable[i];
    if (isFreeEntry(h)) continue;
    if (h.blockIndex > index)
      --h.blockIndex;
    else if (h.blockIndex == index)
      h = {kFreeWord, kFreeWord, kFreeWord, kDeletedBlock};
  }
  header.blockTableCount = count - 1;
  header.archiveSize -= kBlockEntrySize;
  FillTablesImage(c.image);
  return true;
}

void TMPQ::KeepChange(TableChange& c) {
  std::free(c.oldBlocks);
  std::free(c.oldImage);
  c.oldBlocks = nullptr;
  c.oldImage = nullptr;
}

void TMPQ::UndoChange(TableChange& c) {
  std::free(blockTable);
  blockTable = c.oldBlocks;
  header = c.oldHeader;
  // The old tables lay where the new ones or the data went: they, the header and the length
  // go back.
  if (file) {
    std::clearerr(file);
    (void)WriteLayout(c.oldImage, c.oldImageSize);
  }
  // The hash entries as they were come back out of the image the file holds again.
  DecryptDwords(NameHash(hashTableName, kHashKey), c.oldImage,
                static_cast<std::int32_t>(header.hashTableCount * (kHashEntrySize / 4)));
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i) {
    const std::uint8_t* e = c.oldImage + static_cast<std::uint64_t>(i) * kHashEntrySize;
    hashTable[i] = {platform::loadU32(e), platform::loadU32(e + 4), platform::loadU32(e + 8),
                    platform::loadU32(e + 12)};
  }
  std::free(c.oldImage);
  c.oldBlocks = nullptr;
  c.oldImage = nullptr;
}

namespace {

// The gap a removed block leaves closes only when everything behind it may move: no
// position-adjusted key depends on where it lies. A damaged table is not trusted with a move
// either: the removed data must lie before the tables and no remaining block may share its
// bytes, or the move would overwrite them.
bool gapClosable(const TMPQ& a, const BlockEntry& removed) {
  const std::uint64_t d = removed.position;
  const std::uint64_t end = d + removed.storedSize;
  if (removed.storedSize == 0 || end > a.header.hashTablePos) return false;
  for (std::uint32_t i = 0; i < a.header.blockTableCount; ++i) {
    const BlockEntry& r = a.blockTable[i];
    if (r.position >= end && (r.flags & kFlagAdjusted)) return false;
    if (r.storedSize > 0 && r.position < end && r.position + static_cast<std::uint64_t>(r.storedSize) > d) return false;
  }
  return true;
}

// Bytes moved down, one buffer at a time, each piece flushed before the next: a piece counts
// as moved only once it is on the file. What was done is noted so that a failure can move it
// back up, last first.
struct Move {
  struct Piece {
    std::uint64_t from, to;
    std::size_t length;
  };
  std::vector<Piece> done;
  bool pending = false;  // `failed` is in the buffer: its write may have reached the file in part
  Piece failed{};
};

bool moveDown(std::FILE* f, std::uint8_t* buffer, std::uint64_t from, std::uint64_t to, std::uint64_t until, Move& m) {
  while (from < until) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, until - from));
    if (!io::seekTo(f, from) || io::read(f, buffer, n) != n) return false;
    if (!io::seekTo(f, to) || io::write(f, buffer, n) != n || !io::flush(f)) {
      m.pending = true;
      m.failed = {from, to, n};
      return false;
    }
    m.done.push_back({from, to, n});
    from += n;
    to += n;
  }
  return true;
}

bool moveBack(std::FILE* f, std::uint8_t* buffer, const Move& m) {
  std::clearerr(f);
  // A piece whose write failed part-way may have overwritten the start of its own source.
  if (m.pending &&
      !(io::seekTo(f, m.failed.from) && io::write(f, buffer, m.failed.length) == m.failed.length && io::flush(f)))
    return false;
  for (auto it = m.done.rbegin(); it != m.done.rend(); ++it)
    if (!(io::seekTo(f, it->to) && io::read(f, buffer, it->length) == it->length && io::seekTo(f, it->from) &&
          io::write(f, buffer, it->length) == it->length && io::flush(f)))
      return false;
  return true;
}

}  // namespace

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
  TableChange change;
  BlockEntry removed{};
  if (!DropBlock(hashTable[slot].blockIndex, change, removed)) return;

  // First the removal with the gap kept: the tables rewritten where they are, one entry
  // shorter. Nothing has moved, so a failure here can put everything back.
  if (!WriteLayout(change.image, change.imageSize)) {
    UndoChange(change);
    std::free(change.image);
    status = kFileFailed;
    return;
  }
  KeepChange(change);
  // The file is gone and the archive whole; closing the gap only gives its bytes back.
  if (gapClosable(*this, removed) && !CloseGap(removed, change.image)) status = kFileFailed;
  std::free(change.image);
}

bool TMPQ::CloseGap(const BlockEntry& removed, std::uint8_t* image) {
  const std::uint64_t end = static_cast<std::uint64_t>(removed.position) + removed.storedSize;
  const std::uint32_t e = removed.storedSize;
  const ArchiveHeader gapKept = header;
  std::vector<std::uint32_t> positions(header.blockTableCount);
  for (std::uint32_t i = 0; i < header.blockTableCount; ++i) positions[i] = blockTable[i].position;

  Move move;
  bool ok = moveDown(file, sectorBuffer, end, removed.position, header.hashTablePos, move);
  if (ok) {
    for (std::uint32_t i = 0; i < header.blockTableCount; ++i)
      if (blockTable[i].position >= end) blockTable[i].position -= e;
    header.archiveSize -= e;
    header.hashTablePos -= e;
    header.blockTablePos -= e;
    FillTablesImage(image);
    ok = WriteLayout(image, TablesImageSize());
  }
  if (ok) return true;

  // Back to the positions the data had, and the data with them; then the gap-kept tables
  // again, as the closed ones may have been written part-way into them.
  for (std::uint32_t i = 0; i < header.blockTableCount; ++i) blockTable[i].position = positions[i];
  header = gapKept;
  if (!moveBack(file, sectorBuffer, move)) return false;
  FillTablesImage(image);
  return WriteLayout(image, TablesImageSize());
}

}  // namespace mpq
