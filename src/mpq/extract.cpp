// Reading a whole file out of the archive, into memory or onto disk, and unpacking sectors.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "mpq/adpcm.h"
#include "mpq/cipher.h"
#include "mpq/explode.h"
#include "mpq/fileio.h"
#include "mpq/huffman.h"
#include "mpq/sectors.h"
#include "mpq/tmpq.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace mpq {

namespace {

constexpr std::uint32_t kCodecOutputLimit = 4096;  // Huffman and ADPCM stop after one 4096-byte sector

// A sector's stored bytes can grow at most this much through explode (a longest match costs
// 22 bits).
constexpr std::uint64_t kMostGrowthPerByte = 256;

// stdio buffer of a file an extraction writes: sectors are gathered into writes of this size.
constexpr std::size_t kOutputBuffer = 1u << 18;

struct ExplodeParam {
  const std::uint8_t* in;
  const std::uint8_t* inEnd;
  std::uint8_t* out;
  std::uint8_t* outEnd;
  std::uint32_t count;
};

std::uint16_t explodeRead(std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* p = static_cast<ExplodeParam*>(param);
  std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(p->inEnd - p->in));
  std::memcpy(buffer, p->in, n);
  p->in += n;
  return static_cast<std::uint16_t>(n);
}

void explodeWrite(const std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* p = static_cast<ExplodeParam*>(param);
  std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(p->outEnd - p->out));
  std::memcpy(p->out, buffer, n);
  p->out += n;
  p->count += static_cast<std::uint32_t>(n);
}

}  // namespace

std::uint32_t TMPQ::DecompressSector(std::uint32_t stored, std::uint32_t flags) {
  // An empty sector carries nothing, not even its type byte.
  if (stored == 0 || stored > kBufferSize) return 0;
  const std::uint8_t* in = sectorBuffer;
  std::uint32_t inLength = stored;
  std::uint8_t type = 0x08;
  if (flags & kFlagTypeByte) {
    type = sectorBuffer[0];
    ++in;
    --inLength;
  }

  std::uint32_t result = 0;
  bool firstStage = true;
  switch (type & 0x0F) {
    case 0x1: result = static_cast<std::uint32_t>(HuffmanDecode(in, inLength, unpackBuffer, kCodecOutputLimit)); break;
    case 0x8: {
      // The codec reads only this sector's bytes: a truncated sector ends as an error of its
      // own instead of decoding whatever an earlier sector left in the buffer.
      ExplodeParam param{in, in + inLength, unpackBuffer, unpackBuffer + kBufferSize, 0};
      ExplodeData(explodeWork, explodeRead, explodeWrite, &param, kBufferSize);
      result = param.count;
      break;
    }
    default: firstStage = false; break;
  }

  if (firstStage && (type & 0xF0)) {
    std::memcpy(sectorBuffer, unpackBuffer, result);
    in = sectorBuffer;
    inLength = result;
  }
  switch (type & 0xF0) {
    case 0x40:
      result = static_cast<std::uint32_t>(AdpcmDecode(in, inLength, 1, unpackBuffer, kCodecOutputLimit));
      break;
    case 0x80:
      result = static_cast<std::uint32_t>(AdpcmDecode(in, inLength, 2, unpackBuffer, kCodecOutputLimit));
      break;
    default: break;
  }
  return result;
}

// Output never grows past `outputLimit_` (the block's fileSize, or less for memory when the
// archive cannot hold that much): a damaged file that unpacks to more is cut there, and the
// caller sees the shortfall as a failed emit.
std::uint32_t TMPQ::EmitOutput(const std::uint8_t* bytes, std::uint32_t length, std::FILE* out) {
  std::uint64_t room = outputLimit_ > fileLength ? outputLimit_ - fileLength : 0;
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, room));
  if (out) {
    std::uint32_t written = static_cast<std::uint32_t>(io::write(out, bytes, n));
    fileLength += written;
    return written;
  }
  if (sink_) {
    if (n && !sink_(bytes, n, sinkContext_)) return 0;
    fileLength += n;
    return n;
  }
  if (!fileData || !writeCursor || length == 0) return 0;
  std::memcpy(writeCursor, bytes, n);
  writeCursor += n;
  fileLength += n;
  return n;
}

std::uint64_t mostDelivered(std::uint64_t stored, std::uint64_t expected, std::uint64_t sectorSize, std::uint64_t cap) {
  if (storedWhole(stored, expected, sectorSize)) return stored;
  if (stored == 0) return 0;
  return std::min(cap, kCodecOutputLimit + kMostGrowthPerByte * stored);
}

std::int32_t nextSector(TMPQ& archive, std::uint32_t stored, std::uint64_t expected, std::uint64_t sectorSize,
                        std::uint32_t flags, std::uint32_t key, const std::uint8_t*& bytes, std::uint32_t& length) {
  if (stored > kBufferSize) return kBadArgument;
  if (io::read(archive.file, archive.sectorBuffer, stored) != stored) return kFileFailed;
  if (flags & kFlagEncrypted) archive.DecryptDwords(key, archive.sectorBuffer, static_cast<std::int32_t>(stored / 4));
  if (storedWhole(stored, expected, sectorSize)) {
    bytes = archive.sectorBuffer;
    length = stored;
    return kOk;
  }
  // An unknown method, a damaged stream or a sector of the wrong length.
  length = archive.DecompressSector(stored, flags);
  bytes = archive.unpackBuffer;
  return length == expected ? kOk : kBadData;
}

std::int32_t loadSectorTable(TMPQ& archive, std::uint64_t dataPos, std::uint64_t available, std::uint32_t fileSize,
                             std::uint64_t sectorSize, std::uint32_t flags, std::uint32_t key, SectorTable& table) {
  table = SectorTable{};
  const std::uint64_t sectors = fileSize == 0 ? 1 : (fileSize - 1ull) / sectorSize + 1;
  const std::uint64_t entries = sectors + 1;
  const std::uint64_t bytes = entries * 4;
  // A table that cannot be in the file would only be a short read after a large allocation.
  if (dataPos > available || bytes > available - dataPos) return kFileFailed;
  auto* offsets = static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(bytes)));
  if (!offsets) return kNoMemory;
  if (!io::seekTo(archive.file, dataPos) || io::read(archive.file, offsets, bytes) != bytes) {
    std::free(offsets);
    return kFileFailed;
  }
  if (flags & kFlagEncrypted) archive.DecryptDwords(key - 1, offsets, static_cast<std::int32_t>(entries));
  for (std::uint64_t i = 0; i < entries; ++i)
    offsets[i] = platform::loadU32(reinterpret_cast<const std::uint8_t*>(offsets + i));
  table = {offsets, sectors, bytes};
  return kOk;
}

bool TMPQ::FindReadable(const char* name, BlockEntry& block) {
  if (!name) {
    status = kBadArgument;
    return false;
  }
  std::int64_t slot = ProbeFind(name);
  if (slot < 0 || hashTable[slot].blockIndex >= header.blockTableCount) {
    status = kNotFound;
    return false;
  }
  block = blockTable[hashTable[slot].blockIndex];
  if (!(block.flags & kFlagFile)) {
    status = kNotAFile;
    return false;
  }
  return true;
}

std::uint32_t TMPQ::ReadFile(const char* name, const char* outPath) {
  status = kOk;
  BlockEntry block{};
  if (!FindReadable(name, block)) return 0;
  if (!outPath) return ReadBlock(name, block, nullptr);

  std::FILE* out = platform::openFile(outPath, "wb");
  if (!out) {
    status = kFileFailed;
    return 0;
  }
  // Sectors are a few KB: gathered into larger writes, as the plain tools write.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kOutputBuffer]);
  if (buffer) std::setvbuf(out, buffer.get(), _IOFBF, kOutputBuffer);
  ReadBlock(name, block, out);
  // A close that fails (the last buffered bytes could not be written) is a failed read.
  const bool closed = platform::closeFile(out);
  if (status != kOk) return 0;
  if (!closed) {
    status = kFileFailed;
    return 0;
  }
  return fileLength;
}

std::uint32_t TMPQ::ReadFileTo(const char* name, std::FILE* out) {
  status = kOk;
  BlockEntry block{};
  if (!FindReadable(name, block)) return 0;
  if (!out) {
    status = kBadArgument;
    return 0;
  }
  ReadBlock(name, block, out);
  if (status != kOk) return 0;
  if (!io::flush(out)) {
    status = kFileFailed;
    return 0;
  }
  return fileLength;
}

std::uint32_t TMPQ::ReadFileWith(const char* name, ByteSink sink, void* context) {
  status = kOk;
  BlockEntry block{};
  if (!FindReadable(name, block)) return 0;
  if (!sink) {
    status = kBadArgument;
    return 0;
  }
  sink_ = sink;
  sinkContext_ = context;
  ReadBlock(name, block, nullptr);
  sink_ = nullptr;
  sinkContext_ = nullptr;
  return status == kOk ? fileLength : 0;
}

std::uint32_t TMPQ::ReadBlock(const char* name, const BlockEntry& block, std::FILE* out) {
  const std::uint64_t dataPos = static_cast<std::uint64_t>(archiveOffset) + block.position;
  const std::uint64_t sectorSize = SectorSize();
  const bool compressed = (block.flags & kFlagSectorMask) != 0;
  const bool enciphered = (block.flags & kFlagEncrypted) != 0;
  const std::uint8_t* dataBefore = fileData;
  const std::uint32_t roomBefore = BufferRoom();
  fileLength = 0;
  const bool memory = !out && !sink_;

  if (memory) {
    std::free(fileData);
    fileData = nullptr;
    writeCursor = nullptr;
    stale_ = false;
  }
  outputLimit_ = block.fileSize;

  // Onto a file, fileLength counts what went there; fileData keeps its own size.
  auto noteStale = [&]() {
    if (memory) return;
    stale_ = dataBefore != nullptr;
    staleLength_ = fileLength;
    staleRoom_ = roomBefore;
  };
  auto fail = [&](std::int32_t code) -> std::uint32_t {
    std::free(sectorOffsets);
    sectorOffsets = nullptr;
    noteStale();
    status = code;
    return 0;
  };
  // Everything read: the file must have come out at exactly its size. Anything shorter is a
  // failed read, never a smaller file.
  auto finish = [&]() -> std::uint32_t {
    if (fileLength != block.fileSize) return fail(kBadData);
    noteStale();
    status = kOk;
    return fileLength;
  };
  // The memory output: exactly `limit` bytes (at least one, so an empty file still has a block).
  auto allocate = [&](std::uint64_t limit) -> bool {
    if (!memory) return true;
    fileData = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(std::max<std::uint64_t>(limit, 1))));
    writeCursor = fileData;
    outputLimit_ = limit;
    return fileData != nullptr;
  };

  const std::uint64_t available = CurrentFileLength();
  std::uint32_t key = 0;
  if (enciphered) key = fileKey(cryptTable, name, block.position, block.fileSize, (block.flags & kFlagAdjusted) != 0);

  if (compressed) {
    SectorTable table;
    if (std::int32_t code =
            loadSectorTable(*this, dataPos, available, block.fileSize, sectorSize, block.flags, key, table))
      return fail(code);
    sectorOffsets = table.offsets;
    const std::uint64_t sectors = table.sectors;
    const std::uint64_t tableBytes = table.bytes;
    const std::uint64_t lastExpected = block.fileSize - (sectors - 1) * sectorSize;

    if (memory) {
      // Size the buffer by what the sectors present in the file can deliver, so a hostile
      // fileSize does not become a hostile allocation; for an intact file this is fileSize.
      std::uint64_t bound = 0, at = dataPos + tableBytes;
      for (std::uint64_t i = 0; i < sectors && bound < block.fileSize; ++i) {
        std::uint32_t stored = sectorOffsets[i + 1] - sectorOffsets[i];
        if (stored > kBufferSize || at + stored > available) break;
        at += stored;
        const std::uint64_t expected = i + 1 < sectors ? sectorSize : lastExpected;
        bound += mostDelivered(stored, expected, sectorSize, expected);
      }
      if (!allocate(std::min<std::uint64_t>(block.fileSize, bound))) return fail(kFileFailed);
    }

    for (std::uint64_t i = 0; i < sectors; ++i) {
      const std::uint32_t stored = sectorOffsets[i + 1] - sectorOffsets[i];
      const std::uint64_t expected = i + 1 < sectors ? sectorSize : lastExpected;
      const std::uint8_t* bytes = nullptr;
      std::uint32_t n = 0;
      if (std::int32_t code = nextSector(*this, stored, expected, sectorSize, block.flags,
                                         key + static_cast<std::uint32_t>(i), bytes, n))
        return fail(code);
      if (EmitOutput(bytes, n, out) < n) return fail(kFileFailed);
    }
    std::free(sectorOffsets);
    sectorOffsets = nullptr;
  } else {
    std::uint64_t chunk = enciphered ? sectorSize : kBufferSize;
    if (block.storedSize < chunk) chunk = block.storedSize;
    const std::uint64_t inFile = available > dataPos ? available - dataPos : 0;
    if (!allocate(std::min<std::uint64_t>({block.fileSize, block.storedSize, inFile}))) return fail(kFileFailed);
    if (chunk == 0) return finish();
    // Plain bytes onto a file: copied by the system, file to file, when it can.
    const std::uint64_t plain = std::min<std::uint64_t>(block.fileSize, block.storedSize);
    if (out && !enciphered && block.storedSize <= inFile) {
      if (auto copied = platform::copyFileRange(file, dataPos, out, plain)) {
        fileLength += static_cast<std::uint32_t>(*copied);
        if (*copied != plain) return fail(kFileFailed);
        return finish();
      }
    }
    // Enciphered chunks are sectors; one larger than the sector buffer cannot be read.
    if (chunk > kBufferSize) return fail(kBadArgument);
    const std::uint64_t full = block.storedSize / chunk;
    const std::uint32_t rest = static_cast<std::uint32_t>(block.storedSize % chunk);
    if (!io::seekTo(file, dataPos)) return fail(kFileFailed);
    auto piece = [&](std::uint32_t size) -> bool {
      // Straight into the output when it fits there whole; through sectorBuffer otherwise.
      bool direct = memory && fileData && fileLength + static_cast<std::uint64_t>(size) <= outputLimit_;
      std::uint8_t* target = direct ? writeCursor : sectorBuffer;
      if (io::read(file, target, size) != size) return false;
      if (enciphered) DecryptDwords(key, target, static_cast<std::int32_t>(size / 4));
      ++key;
      if (direct) {
        writeCursor += size;
        fileLength += size;
        return true;
      }
      return EmitOutput(target, size, out) == size;
    };
    for (std::uint64_t i = 0; i < full; ++i)
      if (!piece(static_cast<std::uint32_t>(chunk))) return fail(kFileFailed);
    if (rest > 0 && !piece(rest)) return fail(kFileFailed);
  }

  return finish();
}

std::uint8_t* TMPQ::TakeFileData(std::uint32_t& length) {
  length = BufferRoom();
  std::uint8_t* bytes = fileData;
  fileData = nullptr;
  writeCursor = nullptr;
  fileLength = 0;
  stale_ = false;
  return bytes;
}

void TMPQ::GiveFileData(std::uint8_t* bytes, std::uint32_t length) {
  if (bytes != fileData) std::free(fileData);
  fileData = bytes;
  writeCursor = nullptr;
  fileLength = bytes ? length : 0;
  stale_ = false;
}

std::uint32_t TMPQ::WriteStreamFrom(TMPQ& source, std::uint32_t stream, std::uint32_t length) {
  std::uint32_t capacity = 0;
  std::uint8_t* lent = source.TakeFileData(capacity);
  GiveFileData(lent, std::min(length, capacity));
  const std::uint32_t written = WriteStream(stream);
  std::uint32_t unused = 0;
  source.GiveFileData(TakeFileData(unused), capacity);
  return written;
}

std::uint32_t TMPQ::BufferRoom() const {
  if (!fileData) return 0;
  if (stale_ && fileLength == staleLength_ && staleRoom_ < fileLength) return staleRoom_;
  return fileLength;
}

}  // namespace mpq
