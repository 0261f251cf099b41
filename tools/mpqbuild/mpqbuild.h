// Writes a whole MPQ archive at once: the toolkit, the package builder, the demo game and the tests
// use it to make archives in the layout the installer reads and writes (header, file data, hash
// table, block table directly behind it, nothing after).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "mpq/layout.h"

namespace mpqbuild {

// How a file's bytes are stored.
enum class Storage {
  plain,              // whole, as they are
  encrypted,          // whole, enciphered with the key of the name
  encryptedAdjusted,  // whole, enciphered with the key adjusted by position and size
  imploded,           // in sectors, each imploded, without type bytes (block flag 0x100)
  typedImplode,       // in sectors with a type byte, 0x08 (implode)
  huffman,            // in sectors with a type byte, 0x01 (Huffman)
  wave,               // first sector 0x08, the others ADPCM then Huffman (0x41 mono, 0x81 stereo); lossy
};

struct FileOptions {
  bool encrypt = false;      // sectored storages: encipher the offset table and the sectors
  bool adjust = false;       // with encrypt: the key adjusted by position and size
  bool ascii = false;        // implode with coded literals (text)
  unsigned dictBits = 6;     // implode dictionary: 4, 5 or 6 (1024, 2048, 4096 bytes)
  unsigned huffmanType = 0;  // Huffman table type 0..8
  unsigned channels = 1;     // wave: 1 or 2 channels of 16-bit samples
  unsigned waveLevel = 3;    // wave: ADPCM shift, 1..6 (higher keeps more detail)
};

struct Settings {
  std::uint32_t hashTableSize = 1024;  // entries; the engine expects a power of two
  unsigned sectorShift = 3;            // sector size = 512 << shift
  bool listfile = false;               // add "(listfile)": every name (itself included), one a line
};

// Flag bits of a block entry, as the archive layout names them.
inline constexpr std::uint32_t kFlagFile = mpq::kFlagFile;
inline constexpr std::uint32_t kFlagEncrypted = mpq::kFlagEncrypted;
inline constexpr std::uint32_t kFlagAdjusted = mpq::kFlagAdjusted;
inline constexpr std::uint32_t kFlagImplode = mpq::kFlagImplode;
inline constexpr std::uint32_t kFlagCompressed = mpq::kFlagTypeByte;  // sectors with type bytes

class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(Settings settings = {});

  // Adds a file. False (with error()) for a name already added or options the storage cannot take.
  bool add(const std::string& name, std::vector<std::uint8_t> bytes, Storage storage = Storage::plain,
           const FileOptions& options = {});

  // Adds a sectored file from ready stored sectors (type bytes included when `flags` has 0x200),
  // written behind an offset table that matches them; enciphered when `flags` says so.
  bool addSectors(const std::string& name, std::uint32_t fileSize, std::vector<std::vector<std::uint8_t>> sectors,
                  std::uint32_t flags);

  // Adds a block with the given stored bytes and entry fields, untouched (fixtures of damage).
  bool addRaw(const std::string& name, std::vector<std::uint8_t> stored, std::uint32_t fileSize, std::uint32_t flags);

  std::size_t fileCount() const { return files_.size(); }

  // The archive's bytes. False (with error()) when the names do not fit the hash table.
  bool build(std::vector<std::uint8_t>& out) const;
  bool write(const std::string& path) const;  // a path as the platform layer takes it

  const std::string& error() const { return error_; }

  // Whether this build can compress (the encoders are linked in).
  static bool canCompress();

 private:
  struct File {
    std::string name;
    std::vector<std::uint8_t> bytes;  // the file's own bytes, or the stored bytes for addRaw
    std::vector<std::vector<std::uint8_t>> sectors;
    Storage storage = Storage::plain;
    FileOptions options;
    std::uint32_t fileSize = 0;
    std::uint32_t flags = 0;
    enum class Kind { whole, sectored, ready, raw } kind = Kind::whole;
  };
  bool hasName(const std::string& name) const;
  // A file whose stored form the caller gives (addSectors, addRaw); null (with error()) when
  // the name is empty or taken.
  File* addReady(const std::string& name, std::uint32_t fileSize, std::uint32_t flags, File::Kind kind);

  Settings settings_;
  std::vector<File> files_;
  std::unordered_set<std::string> names_;  // folded: a name already added is found by its hash
  mutable std::string error_;
};

// Names compare as the archive compares them: ASCII letters without case.
bool sameArchiveName(const std::string& a, const std::string& b);
// The form of a name that equal names share (ASCII letters in upper case).
std::string foldedName(const std::string& name);

// Writes an archive onto a file as its files come, one sector or chunk in memory at a time:
// the same bytes as ArchiveBuilder gives for the same files in the same order, for folders
// far larger than memory. The tables and the header are written by finish().
class ArchiveWriter {
 public:
  ArchiveWriter(std::FILE* out, Settings settings);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // The `size` bytes that `in` delivers from where it stands, stored under `name`. False (with
  // error()) for a name already added, an archive that would pass 4 GB (told before anything
  // of the file is written), a source that ends early or a failed write.
  bool add(const std::string& name, std::FILE* in, std::uint64_t size, Storage storage = Storage::plain,
           const FileOptions& options = {});
  // The same with the bytes from `next`, asked for the next n of them at a time (false: it has
  // none, and the error is the caller's to tell), or from memory.
  using Producer = std::function<bool(std::uint8_t* to, std::size_t n)>;
  bool add(const std::string& name, const Producer& next, std::uint64_t size, Storage storage = Storage::plain,
           const FileOptions& options = {});
  bool add(const std::string& name, const std::vector<std::uint8_t>& bytes, Storage storage = Storage::plain,
           const FileOptions& options = {});
  bool hasName(const std::string& name) const;
  std::size_t fileCount() const { return entries_.size(); }

  // The list file (when asked for and not added as a file), the tables and the header.
  bool finish();
  const std::string& error() const { return error_; }
  // True when the failure was a read of a source or a write of the archive (errno tells).
  bool failedOnFile() const { return fileFailure_; }

 private:
  struct Entry {
    std::uint32_t home, a, b;
    mpq::BlockEntry block;
    std::size_t nameAt;  // the name's place in listfile_
    std::uint32_t nameLength;
  };
  // The slot of the hash table where a name with these hashes lies (true) or would go (false),
  // walked from its home as the archive's readers walk it.
  bool findSlot(const std::string& name, std::uint32_t home, std::uint32_t a, std::uint32_t b,
                std::uint32_t& slot) const;
  bool addFrom(const std::string& name, const Producer& next, std::uint64_t size, Storage storage,
               const FileOptions& options);
  bool put(const void* bytes, std::size_t n);

  std::FILE* out_;
  Settings settings_;
  std::uint64_t position_ = mpq::kHeaderSize;
  std::vector<Entry> entries_;
  // The hash table as it fills: for each slot the name's two check hashes and the entry lying
  // there plus one (0 when free). A name already added is found along its chain, so each add
  // costs what a lookup costs, and the walk reads this array alone.
  struct Slot {
    std::uint32_t a = 0, b = 0, entry = 0;
  };
  std::vector<Slot> slots_;
  std::string listfile_;  // every name so far, one a line
  std::vector<std::uint8_t> buffer_;
  std::string error_;
  bool fileFailure_ = false;
};

}  // namespace mpqbuild
