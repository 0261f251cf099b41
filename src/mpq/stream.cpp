// Numbered streams: a file moved a number of units at a time, read out of one archive and
// written into another, for files too large to hold in memory at once.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpq/cipher.h"
#include "mpq/fileio.h"
#include "mpq/sectors.h"
#include "mpq/tmpq.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace mpq {

namespace {
constexpr std::uint8_t kRead = 1;
constexpr std::uint8_t kWrite = 0;

bool validNumber(std::uint32_t stream) { return stream >= 1 && stream <= 4; }

// The open stream `stream` of `archive` when it goes the wanted way; null otherwise, with the
// archive's status saying why (a stream not in use is no failure: there is nothing to move).
StreamSlot* streamFor(TMPQ& archive, std::uint32_t stream, std::uint8_t direction) {
  if (!validNumber(stream)) {
    archive.status = kBadStream;
    return nullptr;
  }
  StreamSlot& s = archive.streams[stream - 1];
  if (!s.inUse) return nullptr;
  if (s.direction != direction) {
    archive.status = kWrongDirection;
    return nullptr;
  }
  return &s;
}
}  // namespace

std::uint32_t TMPQ::AppendToBuffer(const std::uint8_t* bytes, std::uint32_t length) {
  if (!fileData || !writeCursor || writeCursor < fileData) return 0;
  std::uint64_t used = static_cast<std::uint64_t>(writeCursor - fileData);
  std::uint64_t room = BufferRoom() > used ? BufferRoom() - used : 0;
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, room));
  if (n) std::memcpy(writeCursor, bytes, n);
  writeCursor += n;
  return n;
}

std::uint32_t TMPQ::OpenReadStream(const char* name) {
  status = kOk;
  BlockEntry block{};
  if (!FindReadable(name, block)) return 0;

  StreamSlot s{};
  s.position = static_cast<std::uint64_t>(archiveOffset) + block.position;
  if (block.flags & kFlagEncrypted)
    s.key = fileKey(cryptTable, name, block.position, block.fileSize, (block.flags & kFlagAdjusted) != 0);
  s.storedSize = block.storedSize;
  s.fileSize = block.fileSize;
  s.flags = block.flags;
  const std::uint64_t sectorSize = SectorSize();
  s.sectorSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectorSize, 0xFFFFFFFFu));

  if (block.flags & kFlagSectorMask) {
    SectorTable table;
    const std::uint64_t available = CurrentFileLength();
    if (std::int32_t code =
            loadSectorTable(*this, s.position, available, block.fileSize, sectorSize, block.flags, s.key, table)) {
      status = code == kNoMemory ? kStreamNoMemory : kStreamTableShort;
      return 0;
    }
    s.table = table.offsets;
    s.position += table.bytes;
    s.unitCount = static_cast<std::uint32_t>(table.sectors + 1);
  } else {
    std::uint64_t chunk = std::min<std::uint64_t>({sectorSize, kBufferSize, block.storedSize});
    if (chunk == 0) {
      status = kWrongDirection;
      return 0;
    }
    s.chunk = static_cast<std::uint32_t>(chunk);
    s.unitCount = static_cast<std::uint32_t>(block.storedSize / chunk);
    s.remainder = static_cast<std::uint32_t>(block.storedSize % chunk);
  }

  for (std::uint32_t i = 0; i < 4; ++i) {
    if (streams[i].inUse) continue;
    s.current = 0;
    s.inUse = 1;
    s.direction = kRead;
    streams[i] = s;
    return i + 1;
  }
  std::free(s.table);
  status = kBadStream;
  return 0;
}

std::uint32_t TMPQ::StreamUnitCount(std::uint32_t stream) {
  if (!validNumber(stream) || !streams[stream - 1].inUse) return 0;
  const StreamSlot& s = streams[stream - 1];
  return (s.flags & kFlagSectorMask) ? s.unitCount - 1 : s.unitCount + 1;
}

std::uint32_t TMPQ::ReadStream(std::uint32_t stream, std::uint32_t maxUnits) {
  status = kOk;
  StreamSlot* const slot = streamFor(*this, stream, kRead);
  if (!slot) return 0;
  StreamSlot& s = *slot;
  const bool compressed = (s.flags & kFlagSectorMask) != 0;
  const bool enciphered = (s.flags & kFlagEncrypted) != 0;
  std::uint32_t n;
  if (compressed) {
    if (s.current > s.unitCount - 1) return 0;
    n = std::min(maxUnits, s.unitCount - 1 - s.current);
    if (!s.table) {
      status = kNoOffsetTable;
      return 0;
    }
  } else {
    if (s.current > s.unitCount) return 0;
    if (maxUnits > s.unitCount - s.current)
      n = s.unitCount - s.current + (s.remainder != 0 ? 1 : 0);
    else
      n = maxUnits;
  }
  if (n == 0) return 0;

  const auto* table = static_cast<const std::uint32_t*>(s.table);
  const std::uint64_t last = s.current + static_cast<std::uint64_t>(n);
  // What this call will read, checked against the file before any buffer is made for it; the
  // failures come in the order the reads themselves would meet them.
  const std::uint64_t available = CurrentFileLength();
  const std::uint64_t unitSize = compressed ? std::min<std::uint64_t>(s.sectorSize, kBufferSize) : s.chunk;
  const std::uint64_t lastSector = compressed ? s.unitCount - 2 : 0;
  const std::uint64_t lastExpected =
      compressed ? s.fileSize - lastSector * static_cast<std::uint64_t>(s.sectorSize) : 0;
  // The buffer is sized by what these units can deliver from the bytes the file holds, not by
  // their count: a unit unpacks to at most its sector, and to no more than its stored bytes
  // can grow to.
  std::uint64_t total = 0, needed = 0;
  for (std::uint64_t i = s.current; i < last; ++i) {
    std::uint64_t size;
    if (compressed) {
      size = table[i + 1] - table[i];
      if (size > kBufferSize) {
        status = kBadArgument;
        return 0;
      }
      const std::uint64_t expected = i == lastSector ? lastExpected : s.sectorSize;
      needed += mostDelivered(size, expected, s.sectorSize, unitSize);
    } else {
      size = i < s.unitCount ? s.chunk : s.remainder;
      needed += size;
    }
    total += size;
    if (s.position + total > available) {
      status = kFileFailed;
      return 0;
    }
  }

  fileLength = BufferRoom();
  if (!fileData || fileLength < needed) {
    std::free(fileData);
    fileData = nullptr;
    fileLength = 0;
    if (needed + 4 > 0xFFFFFFFFull) {
      status = kNoMemory;
      return 0;
    }
    fileData = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(needed + 4)));
    if (!fileData) {
      status = kNoMemory;
      return 0;
    }
    fileLength = static_cast<std::uint32_t>(needed);
    stale_ = false;
  }
  writeCursor = fileData;
  if (!io::seekTo(file, s.position)) {
    status = kFileFailed;
    return 0;
  }

  std::uint32_t key = s.key;
  if (compressed) {
    for (std::uint64_t i = s.current; i < last; ++i, ++key) {
      const std::uint32_t stored = table[i + 1] - table[i];
      const std::uint64_t expected = i == lastSector ? lastExpected : s.sectorSize;
      const std::uint8_t* bytes = nullptr;
      std::uint32_t count = 0;
      if (std::int32_t code = nextSector(*this, stored, expected, s.sectorSize, s.flags, key, bytes, count)) {
        status = code;
        return 0;
      }
      if (AppendToBuffer(bytes, count) < count) {
        status = kFileFailed;
        return 0;
      }
    }
  } else {
    // Whole units go straight into the buffer; each is deciphered in place with its own key.
    if (io::read(file, writeCursor, total) != total) {
      status = kFileFailed;
      return 0;
    }
    for (std::uint64_t i = s.current; i < last; ++i, ++key) {
      std::uint32_t size = i < s.unitCount ? s.chunk : s.remainder;
      if (enciphered) DecryptDwords(key, writeCursor, static_cast<std::int32_t>(size / 4));
      writeCursor += size;
    }
  }

  s.position += total;
  s.current = static_cast<std::uint32_t>(last);
  s.key = key;
  return static_cast<std::uint32_t>(writeCursor - fileData);
}

std::uint32_t TMPQ::CreateWriteStream(const char* name, std::uint32_t size, std::uint8_t adjust) {
  return OpenWriteStream(name, size, kFlagFile | (adjust ? kFlagEncrypted | kFlagAdjusted : 0));
}

std::uint32_t TMPQ::CreateFileStream(const char* name, std::uint32_t size, std::uint8_t adjust) {
  return OpenWriteStream(name, size, kFlagFile | kFlagEncrypted | (adjust ? kFlagAdjusted : 0));
}

std::uint32_t TMPQ::OpenWriteStream(const char* name, std::uint32_t size, std::uint32_t flags) {
  status = kOk;
  if (!name) {
    status = kBadArgument;
    return 0;
  }
  if (std::int32_t code = WritableCode()) {
    status = code;
    return 0;
  }
  if (ProbeFind(name) >= 0) {
    status = kNotFound;
    return 0;
  }
  std::int64_t slot = FreeSlotFrom(name);
  if (slot < 0) {
    status = kBadArgument;
    return 0;
  }
  const std::uint32_t position = header.hashTablePos;
  const std::uint64_t sectorSize = SectorSize();
  if (sectorSize > kBufferSize) {
    status = kTableFailed;
    return 0;
  }
  // The finished archive must still be describable with 32-bit positions.
  if (static_cast<std::uint64_t>(header.archiveSize) + size + kBlockEntrySize > 0xFFFFFFFFull) {
    status = kFileFailed;
    return 0;
  }
  const std::uint32_t key =
      (flags & kFlagEncrypted) ? fileKey(cryptTable, name, position, size, (flags & kFlagAdjusted) != 0) : 0;

  std::uint32_t index = 4;
  for (std::uint32_t i = 0; i < 4 && index == 4; ++i)
    if (!streams[i].inUse) index = i;
  if (index == 4) {
    status = kBadStream;
    return 0;
  }

  TableChange growth;
  if (!GrowTables(slot, name, {position, size, size, flags}, growth)) return 0;

  // The file is announced at its full size where the tables lie now; the archive stays whole.
  header.archiveSize += kBlockEntrySize;
  if (!WriteLayout(growth.image, growth.imageSize)) {
    UndoChange(growth);
    std::free(growth.image);
    status = kFileFailed;
    return 0;
  }
  KeepChange(growth);

  StreamSlot& s = streams[index];
  s = StreamSlot{};
  s.key = key;
  s.storedSize = size;
  s.fileSize = size;
  s.chunk = 0;
  s.sectorSize = static_cast<std::uint32_t>(sectorSize);
  s.flags = flags;
  s.position = position;
  s.unitCount = static_cast<std::uint32_t>(size / sectorSize);
  s.remainder = static_cast<std::uint32_t>(size % sectorSize);
  s.table = growth.image;
  s.tableLength = static_cast<std::uint32_t>(growth.imageSize);
  s.current = 0;
  s.inUse = 1;
  s.direction = kWrite;
  return index + 1;
}

std::uint32_t TMPQ::WriteStream(std::uint32_t stream) {
  status = kOk;
  StreamSlot* const slot = streamFor(*this, stream, kWrite);
  if (!slot) return 0;
  StreamSlot& s = *slot;
  fileLength = BufferRoom();
  if (s.current > static_cast<std::uint64_t>(s.unitCount) + 1 || fileLength == 0 || !fileData) return 0;
  if (s.sectorSize > kBufferSize) {
    status = kTableFailed;
    return 0;
  }

  const std::uint64_t sectorSize = s.sectorSize;
  const std::uint64_t fill = s.chunk < sectorSize ? s.chunk : 0;
  const std::uint64_t room = fill ? sectorSize - fill : 0;
  const std::int64_t writtenSoFar = static_cast<std::int64_t>(s.current * sectorSize) - static_cast<std::int64_t>(room);
  if (writtenSoFar + static_cast<std::int64_t>(fileLength) > static_cast<std::int64_t>(s.storedSize)) {
    std::int64_t fits = static_cast<std::int64_t>(s.storedSize) - writtenSoFar;
    if (fits <= 0 || fits > static_cast<std::int64_t>(fileLength)) {
      status = kBadSignature;
      return 0;
    }
    fileLength = static_cast<std::uint32_t>(fits);
  }

  const bool enciphered = (s.flags & kFlagEncrypted) != 0;
  const std::uint64_t length = fileLength;
  const std::uint8_t* src = fileData;
  std::uint64_t left = length;
  std::uint64_t position = s.position;
  std::uint32_t key = s.key;
  std::uint32_t current = s.current;
  std::uint64_t newFill = fill;

  // After any failed write the stream stops: the tables go back where they were (the data
  // overwrote them) and the header, written only after data and tables, still describes them.
  bool ok = true;
  bool restoreFill = false;  // sectorBuffer holds the partly written sector as it was on disk
  if (fill > 0) {
    // The last sector was written in part: complete it in place as one piece under the key it
    // was first written with (the stream's key has moved on by one since).
    const std::uint64_t take = std::min(room, left);
    if (enciphered) {
      // A piece that cannot be read back is not written over: nothing rather than garbage.
      ok = io::seekTo(file, position - fill) && io::read(file, unpackBuffer, fill) == fill;
      if (ok) {
        std::memcpy(sectorBuffer, unpackBuffer, fill);  // as it is on disk, for a failure below
        restoreFill = true;
        DecryptDwords(key - 1, unpackBuffer, static_cast<std::int32_t>(fill / 4));
        std::memcpy(unpackBuffer + fill, src, take);
        EncryptDwords(key - 1, unpackBuffer, static_cast<std::int32_t>((fill + take) / 4));
        ok = io::seekTo(file, position - fill) && io::write(file, unpackBuffer, fill + take) == fill + take;
      }
    } else {
      ok = io::seekTo(file, position) && io::write(file, src, take) == take;
    }
    position += take;
    src += take;
    left -= take;
    newFill = fill + take == sectorSize ? 0 : fill + take;
  }

  if (left > 0 && ok) {
    ok = io::seekTo(file, position);
    const std::uint64_t pieces = (left + sectorSize - 1) / sectorSize;
    if (!enciphered) {
      ok = ok && io::write(file, src, left) == left;
    } else {
      for (std::uint64_t p = 0; p < pieces && ok; ++p) {
        std::uint64_t piece = std::min(sectorSize, left - p * sectorSize);
        std::memcpy(unpackBuffer, src + p * sectorSize, piece);
        EncryptDwords(key + static_cast<std::uint32_t>(p), unpackBuffer, static_cast<std::int32_t>(piece / 4));
        ok = io::write(file, unpackBuffer, piece) == piece;
      }
    }
    position += left;
    key += static_cast<std::uint32_t>(pieces);
    current += static_cast<std::uint32_t>(pieces);
    newFill = left % sectorSize;
  }

  // Until the stream is complete only data goes to the file; the tables follow the data once,
  // at the end (or when the stream is closed short), so a long copy writes them once instead of
  // after every append. The data is flushed before the tables that describe it, and the header
  // that points at the tables is written last.
  // Each call's data is handed to the system before it returns, so that a failed write is
  // told to the call that made it.
  const bool complete = static_cast<std::uint64_t>(writtenSoFar) + length >= s.storedSize;
  if (ok) ok = complete ? CommitStream(s, position) : io::flush(file);
  if (!ok) {
    // The call did not happen: the bytes of the earlier calls stay, with the tables and the
    // header behind them, and the stream goes on from there.
    std::clearerr(file);
    if (restoreFill && io::seekTo(file, s.position - fill)) io::write(file, sectorBuffer, fill);
    CommitStream(s, s.position);  // which also cuts what this call wrote past them
    status = kFileFailed;
    return 0;
  }
  s.position = position;
  s.key = key;
  s.current = current;
  s.chunk = static_cast<std::uint32_t>(newFill);
  return fileLength;
}

bool TMPQ::CommitStream(StreamSlot& s, std::uint64_t end) {
  // The header moves by the bytes added since the tables were last written.
  const ArchiveHeader before = header;
  const std::uint64_t delta = end - header.hashTablePos;
  header.archiveSize += static_cast<std::uint32_t>(delta);
  header.hashTablePos += static_cast<std::uint32_t>(delta);
  header.blockTablePos += static_cast<std::uint32_t>(delta);
  if (WriteLayout(static_cast<const std::uint8_t*>(s.table), s.tableLength)) return true;
  header = before;
  std::clearerr(file);
  return false;
}

void TMPQ::CloseStream(std::uint32_t stream) {
  status = kOk;
  if (!validNumber(stream)) {
    status = kBadStream;
    return;
  }
  StreamSlot& s = streams[stream - 1];
  if (!s.inUse) return;
  // A write stream closed short: its tables go behind the data it got.
  if (s.direction == kWrite && file && s.position != header.hashTablePos && !CommitStream(s, s.position))
    status = kFileFailed;
  std::free(s.table);
  s.table = nullptr;
  s.inUse = 0;
}

}  // namespace mpq
