// The archive container: finding the header in a file of its own or behind a host file,
// loading and deciphering the two tables, looking names up, closing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mpq/cipher.h"
#include "mpq/fileio.h"
#include "mpq/tmpq.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace mpq {

namespace {

constexpr std::uint32_t kCountLimit = 1u << 24;  // a table count at or above this is no header

// The file-name part of a path: what follows its last separator.
const char* namePart(const char* path) {
  const char* out = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') out = p + 1;
  return out;
}

// The part of a path after its last separator, copied into `out` (cut to its size).
void copyNamePart(const char* path, char* out, std::size_t size) {
  std::size_t n = 0;
  const char* part = namePart(path);
  while (part[n] && n < size - 1) {
    out[n] = part[n];
    ++n;
  }
  out[n] = 0;
}

}  // namespace

TMPQ::TMPQ(AdoptStream, std::FILE* adopted, const char* name, std::optional<std::uint64_t> offset)
    : status(0),
      fileData(nullptr),
      writeCursor(nullptr),
      fileLength(0),
      file(adopted),
      archiveOffset(0),
      archiveName{},
      streams{},
      hashTableName{},
      blockTableName{},
      cryptTable{},
      sectorOffsets(nullptr),
      header{},
      hashTable(nullptr),
      blockTable(nullptr),
      explodeWork{} {
  BuildCryptTable();
  std::memcpy(hashTableName, kHashTableName, sizeof kHashTableName);
  std::memcpy(blockTableName, kBlockTableName, sizeof kBlockTableName);
  for (StreamSlot& s : streams) s.inUse = 0;
  if (!file) {
    status = kFileFailed;
    return;
  }
  std::setvbuf(file, fileBuffer_, _IOFBF, sizeof fileBuffer_);
  copyNamePart(name ? name : "", archiveName, sizeof archiveName);
  // A failure leaves the stream with the object, for Close.
  if (offset ? !HeaderAt(*offset) : !LocateHeader(name ? name : "")) return;
  LoadTable(true);
  if (status != 0) return;
  LoadTable(false);
}

TMPQ::TMPQ(const char* archivePath, const char* hostPath, std::uint8_t writable)
    : status(0),
      fileData(nullptr),
      writeCursor(nullptr),
      fileLength(0),
      file(nullptr),
      archiveOffset(0),
      archiveName{},
      streams{},
      hashTableName{},
      blockTableName{},
      cryptTable{},
      sectorOffsets(nullptr),
      header{},
      hashTable(nullptr),
      blockTable(nullptr),
      explodeWork{} {
  BuildCryptTable();
  static_assert(sizeof kHashTableName <= sizeof hashTableName && sizeof kBlockTableName <= sizeof blockTableName);
  std::memcpy(hashTableName, kHashTableName, sizeof kHashTableName);
  std::memcpy(blockTableName, kBlockTableName, sizeof kBlockTableName);
  for (StreamSlot& s : streams) s.inUse = 0;

  const char* mode = writable ? "r+b" : "rb";
  std::string sibling;  // setup.exe -> setup.mpq
  const char* candidates[3] = {archivePath, nullptr, nullptr};
  if (hostPath) {
    mode = "rb";
    candidates[1] = hostPath;
    std::size_t n = std::strlen(hostPath);
    if (n < 1024 && n >= 4 && hostPath[n - 4] == '.') {
      sibling.assign(hostPath, n - 3);
      sibling += "mpq";
      candidates[2] = sibling.c_str();
    }
  }

  for (const char* candidate : candidates) {
    if (!candidate) continue;
    if (file && status == 0) break;
    if (file) {
      std::fclose(file);
      file = nullptr;
    }
    file = platform::openFile(candidate, mode);
    // Sectors are read one after the other: in larger reads than stdio's default of a page.
    if (file) std::setvbuf(file, fileBuffer_, _IOFBF, sizeof fileBuffer_);
    if (file) LocateHeader(candidate);
  }
  if (!file || status != 0) {
    if (file) std::fclose(file);
    file = nullptr;
    if (status == 0) status = kFileFailed;
    return;
  }
  writable_ = mode[1] == '+';

  LoadTable(true);
  if (status != 0) return;
  LoadTable(false);
}

TMPQ::~TMPQ() { Close(); }

void TMPQ::Close() {
  std::free(hashTable);
  hashTable = nullptr;
  std::free(blockTable);
  blockTable = nullptr;
  for (std::uint32_t s = 1; s <= 4; ++s) CloseStream(s);
  if (file) {
    std::fflush(file);
    std::fclose(file);
    file = nullptr;
  }
  lengthKnown_ = false;
  std::free(fileData);
  fileData = nullptr;
  writeCursor = nullptr;
  std::free(sectorOffsets);
  sectorOffsets = nullptr;
}

void TMPQ::BuildCryptTable() { buildCryptTable(cryptTable); }

bool TMPQ::HeaderAt(std::uint64_t offset) {
  std::uint64_t length = 0;
  std::uint8_t block[kHeaderSize];
  if (offset > 0xFFFFFFFFu || !io::length(file, length) || offset > length || length - offset < kHeaderSize ||
      !io::seekTo(file, offset) || io::read(file, block, kHeaderSize) != kHeaderSize) {
    status = kNotFound;
    return false;
  }
  const ArchiveHeader h = loadHeader(block);
  // The same test as the search's, against the bytes from the header on.
  const bool plausible =
      h.signature == kSignature && h.archiveSize <= length - offset && h.hashTableCount < kCountLimit &&
      h.blockTableCount < kCountLimit &&
      h.archiveSize > (static_cast<std::uint64_t>(h.hashTableCount) + h.blockTableCount) * kHashEntrySize;
  if (!plausible) {
    status = kNotFound;
    return false;
  }
  header = h;
  archiveOffset = static_cast<std::uint32_t>(offset);
  status = kOk;
  return true;
}

bool TMPQ::LocateHeader(const char* path) {
  std::size_t n = 0;
  const char* part = namePart(path);
  while (part[n] && n < sizeof(archiveName) - 1) {
    archiveName[n] = part[n];
    ++n;
  }
  archiveName[n] = 0;

  std::uint64_t length = 0;
  if (!io::length(file, length) || !io::seekTo(file, 0)) {
    status = kNotFound;
    return false;
  }

  // The header is searched for in consecutive header-sized blocks, at every word of each.
  constexpr int kWords = kHeaderSize / 4;
  std::uint8_t block[kHeaderSize];
  for (;;) {
    if (io::read(file, block, kHeaderSize) != kHeaderSize) break;
    int k = -1;
    for (int w = 0; w < kWords; ++w) {
      if (platform::loadU32(block + 4 * w) == kSignature) {
        k = w;
        break;
      }
    }
    if (k < 0) continue;
    if (k > 0) {
      std::size_t kept = kHeaderSize - 4 * static_cast<std::size_t>(k);
      std::memmove(block, block + 4 * k, kept);
      if (io::read(file, block + kept, kHeaderSize - kept) != kHeaderSize - kept) break;
    }
    const ArchiveHeader h = loadHeader(block);
    static_assert(kHashEntrySize == kBlockEntrySize);
    bool plausible =
        h.archiveSize <= length && h.hashTableCount < kCountLimit && h.blockTableCount < kCountLimit &&
        h.archiveSize > (static_cast<std::uint64_t>(h.hashTableCount) + h.blockTableCount) * kHashEntrySize;
    if (!plausible) continue;
    std::uint64_t end = 0;
    if (!io::tell(file, end) || end < kHeaderSize || end - kHeaderSize > 0xFFFFFFFFu) continue;
    header = h;
    archiveOffset = static_cast<std::uint32_t>(end - kHeaderSize);
    status = kOk;
    return true;
  }
  status = kNotFound;
  return false;
}

void TMPQ::LoadTable(bool hashTableWanted) {
  if (header.signature != kSignature) {
    status = kBadSignature;
    return;
  }
  std::uint32_t count = hashTableWanted ? header.hashTableCount : header.blockTableCount;
  std::uint64_t start =
      static_cast<std::uint64_t>(archiveOffset) + (hashTableWanted ? header.hashTablePos : header.blockTablePos);
  std::uint64_t bytes = static_cast<std::uint64_t>(count) * (hashTableWanted ? kHashEntrySize : kBlockEntrySize);
  // An empty table cannot be loaded; neither can one that runs past the end of the file
  // (found before allocating, so a hostile count costs nothing).
  std::uint64_t length = 0;
  if (count == 0 || !io::length(file, length) || start + bytes > length || !io::seekTo(file, start)) {
    status = kTableFailed;
    return;
  }
  auto* table = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
  if (!table) {
    status = kNoMemory;
    return;
  }
  if (io::read(file, table, static_cast<std::size_t>(bytes)) != bytes) {
    std::free(table);
    status = kTableFailed;
    return;
  }
  const std::uint64_t words = bytes / 4;
  DecryptTable(hashTableWanted ? hashTableName : blockTableName, table, static_cast<std::int32_t>(words));
  // The image is little-endian words; turn it into entries in place.
  static_assert(sizeof(HashEntry) == kHashEntrySize && sizeof(BlockEntry) == kBlockEntrySize);
  for (std::uint64_t w = 0; w < words; ++w) {
    std::uint32_t v = platform::loadU32(table + 4 * w);
    std::memcpy(table + 4 * w, &v, 4);
  }
  if (hashTableWanted)
    hashTable = reinterpret_cast<HashEntry*>(table);
  else
    blockTable = reinterpret_cast<BlockEntry*>(table);
}

std::uint64_t TMPQ::SectorSize() const {
  // A shift this large makes a sector bigger than any archive; keep the number finite.
  if (header.sectorShift > 32) return std::uint64_t{512} << 32;
  return std::uint64_t{512} << header.sectorShift;
}

std::uint32_t TMPQ::NameHash(const char* name, std::uint32_t type) const { return nameHash(cryptTable, name, type); }

void TMPQ::DecryptDwords(std::uint32_t key, void* words, std::int32_t count) const {
  if (words) decryptWords(cryptTable, key, words, count);
}

void TMPQ::EncryptDwords(std::uint32_t key, void* words, std::int32_t count) const {
  if (words) encryptWords(cryptTable, key, words, count);
}

void TMPQ::DecryptTable(const char* tableName, void* words, std::int32_t count) {
  if (!tableName || !words) {
    status = kBadArgument;
    return;
  }
  DecryptDwords(NameHash(tableName, kHashKey), words, count);
}

void TMPQ::EncryptTable(const char* tableName, void* words, std::int32_t count) {
  if (!tableName || !words) {
    status = kBadArgument;
    return;
  }
  EncryptDwords(NameHash(tableName, kHashKey), words, count);
}

// The home slot is the slot hash masked by count - 1. For a count that is not a power of two
// the mask still never exceeds count - 1, so every probe stays inside the table; such tables
// just use some slots as homes more often than others.
std::int64_t TMPQ::ProbeFind(const char* name) const {
  std::uint32_t count = header.hashTableCount;
  if (!hashTable || count == 0) return -1;
  std::uint32_t home = NameHash(name, kHashSlot) & (count - 1);
  std::uint32_t a = NameHash(name, kHashNameA), b = NameHash(name, kHashNameB);
  std::uint32_t i = home;
  do {
    ++probes_;
    if (Matches(hashTable[i], a, b)) return i;
    if (++i == count) i = 0;
  } while (i != home);
  return -1;
}

std::int64_t TMPQ::ProbeCounted(const char* name) const {
  std::uint32_t count = header.hashTableCount;
  if (!hashTable || count == 0) return -1;
  std::uint32_t i = NameHash(name, kHashSlot) & (count - 1);
  std::uint32_t a = NameHash(name, kHashNameA), b = NameHash(name, kHashNameB);
  for (std::uint32_t n = 0; n < count; ++n) {
    ++probes_;
    if (Matches(hashTable[i], a, b)) return i;
    if (++i == count) i = 0;
  }
  return -1;
}

std::int64_t TMPQ::FreeSlotFrom(const char* name) const {
  std::uint32_t count = header.hashTableCount;
  if (!hashTable || count == 0) return -1;
  std::uint32_t i = NameHash(name, kHashSlot) & (count - 1);
  for (std::uint32_t n = 0; n < count; ++n) {
    ++probes_;
    if (isFreeEntry(hashTable[i])) return i;
    if (++i == count) i = 0;
  }
  return -1;
}

std::uint32_t TMPQ::FindFile(const char* name) {
  status = kOk;
  if (!name) {
    status = kBadArgument;
    return 0;
  }
  std::int64_t slot = ProbeFind(name);
  // A removed file's entry (or a free one) names no block, whatever its name words.
  if (slot < 0 || hashTable[slot].blockIndex >= kDeletedBlock) return 0;
  return hashTable[slot].blockIndex + 1;
}

std::uint32_t TMPQ::CountFiles() {
  status = kOk;
  if (!hashTable) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < header.hashTableCount; ++i)
    if (hashTable[i].nameHashA != kFreeWord && hashTable[i].nameHashB != kFreeWord) ++n;
  return n;
}

std::uint32_t TMPQ::FileSize(const char* name) {
  status = kOk;
  if (!name) {
    status = kBadArgument;
    return 0;
  }
  std::int64_t slot = ProbeCounted(name);
  if (slot < 0) return 0;
  std::uint32_t b = hashTable[slot].blockIndex;
  return b < header.blockTableCount ? blockTable[b].fileSize : 0;
}

std::uint64_t TMPQ::CurrentFileLength() {
  // Nothing of this program changes an archive it holds open for reading: its length stays.
  if (!writable_ && lengthKnown_) return knownLength_;
  std::uint64_t n = 0;
  if (!io::length(file, n)) return 0;
  if (!writable_ && file) {
    knownLength_ = n;
    lengthKnown_ = true;
  }
  return n;
}

}  // namespace mpq
