// One open MPQ archive (format version 0: a 32-byte header, one hash table, one block table).
// Reading, extraction, adding and removing files, and unit-by-unit streams all work on this
// object. Every operation sets `status` to 0 on entry and to a negative code on failure.
//
// The object holds two 393216-byte buffers: create it with new and end it with delete (the
// destructor is Close). A failed Open still needs its delete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "mpq/explode.h"
#include "mpq/layout.h"

namespace mpq {

inline constexpr std::uint32_t kBufferSize = 0x60000;  // 393216: sectorBuffer, unpackBuffer
// Units a copy loop asks ReadStream for at a time: 1 MB with 4096-byte sectors. A buffer that
// size stays in the processor's cache between the read and the write; one of 16 MB does not,
// and copying through it costs about twice the time.
inline constexpr std::uint32_t kCopyUnits = 256;

// Status codes.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNoMemory = -1;
inline constexpr std::int32_t kFileFailed = -2;     // no candidate opens, create/read/write/cut failed
inline constexpr std::int32_t kNotFound = -3;       // no header; name absent; name present when adding
inline constexpr std::int32_t kNotWritable = -4;    // read-only, appended, or tables not at the end
inline constexpr std::int32_t kStreamWriting = -5;  // a write stream is open on the archive
inline constexpr std::int32_t kNotAFile = -6;       // block not marked as a file; data move failed
inline constexpr std::int32_t kBadArgument = -7;    // null name, nothing to add, table full, sector too big
inline constexpr std::int32_t kTableFailed = -8;    // table seek/read; writer sector size too big
inline constexpr std::int32_t kBadSignature = -9;   // header lost at table load; stream overrun
inline constexpr std::int32_t kBadStream = -11;     // stream number out of range, or none free
inline constexpr std::int32_t kNoOffsetTable = -12;
inline constexpr std::int32_t kBadData = -13;  // a sector or file that does not unpack to its full size
inline constexpr std::int32_t kStreamNoMemory = -21;
inline constexpr std::int32_t kStreamTableShort = -22;
inline constexpr std::int32_t kWrongDirection = -25;  // also: uncompressed stream with stored size 0

// One numbered stream (1..4). Read streams keep the sector offset table, write streams the
// image of the tables that every append writes behind the data.
struct StreamSlot {
  std::uint32_t key;
  std::uint32_t storedSize;
  std::uint32_t fileSize;
  std::uint32_t chunk;  // read: chunk size (uncompressed); write: bytes in the partly written last sector
  std::uint32_t sectorSize;
  std::uint32_t flags;
  std::uint64_t position;  // file position of the next unit / where the next bytes go
  std::uint32_t unitCount;
  std::uint32_t remainder;
  void* table;
  std::uint32_t tableLength;
  std::uint32_t current;
  std::uint8_t inUse;
  std::uint8_t direction;  // 1 read, 0 write
};

class TMPQ {
 public:
  // Open: archivePath and hostPath may each be null; `writable` is ignored when a host is given.
  TMPQ(const char* archivePath, const char* hostPath, std::uint8_t writable);
  // Read-only, on a stream the caller opened: the archive's header must stand exactly at
  // `offset` (no search; without an offset the stream is searched as a host file is). The
  // object takes the stream over and closes it; archiveName is the file-name part of `name`.
  struct AdoptStream {};
  TMPQ(AdoptStream, std::FILE* adopted, const char* name, std::optional<std::uint64_t> offset);
  ~TMPQ();  // Close
  TMPQ(const TMPQ&) = delete;
  TMPQ& operator=(const TMPQ&) = delete;

  // Releases the tables, streams, file and buffer; the object stays as a closed shell.
  void Close();

  std::uint32_t FindFile(const char* name);  // block index + 1, or 0
  std::uint32_t CountFiles();
  std::uint32_t FileSize(const char* name);

  // Whole file into fileData (outPath null) or into a new file on disk; returns fileLength.
  std::uint32_t ReadFile(const char* name, const char* outPath);
  // Whole file into an open stream (standard output, a pipe), sector by sector, then flushed;
  // returns fileLength. fileData stays as it was. A failure part-way leaves what was written.
  std::uint32_t ReadFileTo(const char* name, std::FILE* out);
  // Whole file handed to `sink` sector by sector (a checksum, a count); a sink that answers
  // false stops the read with kFileFailed. Returns fileLength; fileData stays as it was.
  using ByteSink = bool (*)(const std::uint8_t* bytes, std::uint32_t length, void* context);
  std::uint32_t ReadFileWith(const char* name, ByteSink sink, void* context);

  // Hands the bytes the last ReadFile left in fileData to the caller, who releases them with
  // std::free; the archive then holds none, so nothing it reads later can free them under the
  // caller. `length` is how many of them there are (0, with null, for an empty file).
  std::uint8_t* TakeFileData(std::uint32_t& length);
  // The counterpart: the archive frees its own buffer and takes `bytes` over (std::malloc'ed;
  // null with 0 for none), `length` of them, for AddFile to store or WriteStream to write or
  // ReadStream to fill; from now on the archive releases them. This is the only way bytes come
  // into an archive from outside: fileData, fileLength and writeCursor are written by the
  // archive alone.
  void GiveFileData(std::uint8_t* bytes, std::uint32_t length);

  // Stores fileData/fileLength under `name` (whole, enciphered); fileData then holds the cipher bytes.
  void AddFile(const char* name, std::uint8_t adjust);
  // Removes `name`: every hash entry naming its block is marked deleted and the blocks behind
  // it are renumbered. Its bytes are given back when everything between them and the tables may
  // move down (no file there whose key depends on its position, no entry overlapping them);
  // otherwise the gap stays, unused.
  // kOk: the file is gone and the archive whole, on disk and in the object, with or without its
  //   gap (a move that fails is put back, and the removal stands with the gap kept).
  // kNotFound, kBadArgument, kNotWritable, kStreamWriting, kNoMemory: nothing changed.
  // kFileFailed: the tables without the file could not be written, and nothing has moved. The
  //   file is still there in the object, and the old tables and header are written back over
  //   whatever reached the disk (should that be refused too, the file may be left unreadable).
  //   The one failure with the file gone: a move failed and so did putting it back; the archive
  //   may then be damaged.
  void RemoveFile(const char* name);

  std::uint32_t OpenReadStream(const char* name);
  std::uint32_t CreateWriteStream(const char* name, std::uint32_t size, std::uint8_t adjust);
  // A write stream that stores the file as AddFile does: enciphered with the key of its name,
  // adjusted by position and size when asked; for files too large to hand AddFile at once.
  std::uint32_t CreateFileStream(const char* name, std::uint32_t size, std::uint8_t adjust);
  std::uint32_t StreamUnitCount(std::uint32_t stream);
  std::uint32_t ReadStream(std::uint32_t stream, std::uint32_t maxUnits);
  std::uint32_t WriteStream(std::uint32_t stream);
  // WriteStream of the first `length` bytes that `source`'s last ReadStream left in its
  // fileData: the buffer is lent for the write and goes back to the source, whose it stays.
  std::uint32_t WriteStreamFrom(TMPQ& source, std::uint32_t stream, std::uint32_t length);
  void CloseStream(std::uint32_t stream);

  std::uint32_t NameHash(const char* name, std::uint32_t type) const;
  void DecryptDwords(std::uint32_t key, void* words, std::int32_t count) const;
  void EncryptDwords(std::uint32_t key, void* words, std::int32_t count) const;
  void DecryptTable(const char* tableName, void* words, std::int32_t count);
  void EncryptTable(const char* tableName, void* words, std::int32_t count);

  // Sector size of this archive: 512 << sectorShift (wide, so a hostile shift cannot wrap).
  std::uint64_t SectorSize() const;

  // Hash entries looked at by every lookup and free-slot search so far: lets a test tell a
  // lookup that follows its chain from one that scans the table.
  std::uint64_t ProbeCount() const { return probes_; }

  std::int32_t status;
  std::uint8_t* fileData;
  std::uint8_t* writeCursor;
  std::uint32_t fileLength;
  std::FILE* file;
  std::uint32_t archiveOffset;
  char archiveName[128];
  StreamSlot streams[4];
  char hashTableName[16];
  char blockTableName[16];
  std::uint32_t cryptTable[1280];
  std::uint32_t* sectorOffsets;
  ArchiveHeader header;
  HashEntry* hashTable;
  BlockEntry* blockTable;
  std::uint8_t sectorBuffer[kBufferSize];
  std::uint8_t unpackBuffer[kBufferSize];
  ExplodeWork explodeWork;  // the explode codec's work area, so unpacking a sector allocates nothing

  // Internal steps, public so that tests can drive them.
  std::uint32_t DecompressSector(std::uint32_t stored, std::uint32_t flags);
  std::uint32_t AppendToBuffer(const std::uint8_t* bytes, std::uint32_t length);
  void EncryptFileData(std::uint8_t* data, std::uint32_t length, std::uint32_t key, std::uint32_t sectorSize) const;

 private:
  std::uint32_t EmitOutput(const std::uint8_t* bytes, std::uint32_t length, std::FILE* out);
  // The block of a name that can be read; false (status set) when there is none.
  bool FindReadable(const char* name, BlockEntry& block);
  // The sector loop of ReadFile: into fileData (out null) or onto `out`.
  std::uint32_t ReadBlock(const char* name, const BlockEntry& block, std::FILE* out);
  void BuildCryptTable();
  bool LocateHeader(const char* path);
  bool HeaderAt(std::uint64_t offset);
  void LoadTable(bool hashTableWanted);

  // The ways of finding a name; each answers a hash entry index or -1. Every lookup starts at
  // the name's home slot and walks on from there, wrapping: a name stored past its home (after
  // colliding names) costs the length of its chain, never a scan of the table from its start.
  // Readers and writers alike use ProbeFind; with one entry per name (all this program writes)
  // they find the entry a scan would.
  std::int64_t ProbeFind(const char* name) const;     // home, then onwards, wrapping
  std::int64_t ProbeCounted(const char* name) const;  // from home, at most hashTableCount entries
  std::int64_t FreeSlotFrom(const char* name) const;  // first free entry from home, wrapping
  bool Matches(const HashEntry& e, std::uint32_t a, std::uint32_t b) const {
    return e.nameHashA == a && e.nameHashB == b;
  }

  std::int32_t WritableCode();  // 0 or why the writers refuse
  bool WriteHeader();
  void FillTablesImage(std::uint8_t* image) const;  // enciphered hash + block tables
  // How every writer puts its tables on the file: what was written before them handed to the
  // system, the tables image at the header's hashTablePos, the header that points at them only
  // once they are there, the file cut to archiveSize, flushed. False at the first step refused.
  bool WriteLayout(const std::uint8_t* image, std::uint64_t imageSize);
  // A write stream's tables written behind its data at `end`, then the header; false (the
  // header in memory as it was) when a write failed.
  bool CommitStream(StreamSlot& s, std::uint64_t end);
  std::uint32_t OpenWriteStream(const char* name, std::uint32_t size, std::uint32_t flags);

  // A change of the tables made in memory: the enciphered image of the changed tables to write,
  // and the snapshot that undoing it needs (the tables image and header as the file holds them,
  // and the old block table; the hash entries come back out of that image).
  struct TableChange {
    std::uint8_t* image = nullptr;  // the changed tables; the caller frees it (or keeps it)
    std::uint64_t imageSize = 0;
    std::uint8_t* oldImage = nullptr;  // the tables as they are on disk
    std::uint64_t oldImageSize = 0;
    ArchiveHeader oldHeader{};
    BlockEntry* oldBlocks = nullptr;
  };
  // Takes the snapshot and gives the object a new block table of `blockCount` entries, as many
  // of the old ones copied in as fit; room for the changed image is made, not yet filled. False
  // with status kNoMemory, and nothing changed, when there is no memory for it.
  bool BeginChange(std::uint32_t blockCount, TableChange& change);
  // A new block at the end of the block table and the hash entry at `slot` naming it.
  bool GrowTables(std::int64_t slot, const char* name, const BlockEntry& entry, TableChange& change);
  // Block `index` out of the block table; the entries naming it marked deleted, those naming
  // later blocks following them down. Answers the removed block.
  bool DropBlock(std::uint32_t index, TableChange& change, BlockEntry& removed);
  void KeepChange(TableChange& change);  // the changed tables are on disk: the snapshot goes
  // The changed tables could not be written: the object goes back to the snapshot, and its
  // tables and header go back onto the file (best effort: the call has already failed).
  void UndoChange(TableChange& change);
  // After a removal with its gap kept is on the file: the data behind the gap moved down over it
  // and the tables written behind. A move or write that fails is undone and the gap-kept tables
  // written again; false only when that fails too. `image` has room for the tables.
  bool CloseGap(const BlockEntry& removed, std::uint8_t* image);
  std::uint64_t TablesImageSize() const {
    return static_cast<std::uint64_t>(header.hashTableCount) * kHashEntrySize +
           static_cast<std::uint64_t>(header.blockTableCount) * kBlockEntrySize;
  }
  std::uint64_t CurrentFileLength();

  // The bytes fileData can be trusted to hold. An extraction onto disk counts its bytes in
  // fileLength while fileData stays as it was; until the buffer changes hands or fileLength
  // changes again, the room the buffer had before that read is what counts.
  std::uint32_t BufferRoom() const;

  char fileBuffer_[1u << 16];      // stdio buffer of `file`: sectors come in larger reads
  std::uint64_t outputLimit_ = 0;  // how far a ReadFile's output may grow
  bool writable_ = false;          // opened for writing
  // The length of a read-only archive, measured once: every read checks what it asks for
  // against it, and measuring moves the stream to the end (a seek and a refill per file read).
  std::uint64_t knownLength_ = 0;
  bool lengthKnown_ = false;
  // fileLength as a disk extraction left it over the buffer it did not touch, and the room that
  // buffer really has. Ended by anything that gives fileData a new buffer (a read into memory,
  // a stream's own buffer, TakeFileData, GiveFileData): the old buffer's address is never
  // compared, since its block may have been freed and the same address handed out again.
  bool stale_ = false;
  std::uint32_t staleLength_ = 0;
  std::uint32_t staleRoom_ = 0;
  mutable std::uint64_t probes_ = 0;  // see ProbeCount
  ByteSink sink_ = nullptr;           // where ReadFileWith's bytes go
  void* sinkContext_ = nullptr;
};

}  // namespace mpq
