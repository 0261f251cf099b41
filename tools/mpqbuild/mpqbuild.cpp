/*
 * Builds MPQ archives in two ways that put the same parts in the same order: header, files, hash
 * table, block table. ArchiveBuilder gathers files in memory through its add methods, and build()
 * then lays them out, because a file's key is derived from its position. ArchiveWriter streams
 * each file to an open stdio stream as it is added, keeps just the table data and the name list,
 * and needs finish() after the last file to write the tables and fill in the header. Both cut data
 * into sectors of 512 << sectorShift bytes and share packSector() for compression. Failures return
 * false and leave a message in error_.
 */
#include "mpqbuild.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "mpq/cipher.h"
#include "mpq/fileio.h"
#include "platform/bytes.h"
#include "platform/files.h"

#if BREVANTA_HAVE_ENCODERS
#include "encoders/adpcm_encoder.h"
#include "encoders/huffman_encoder.h"
#include "encoders/implode.h"
#include "mpq/adpcm.h"
#include "mpq/huffman.h"
#endif

namespace mpqbuild {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::size_t at, std::uint32_t v) { platform::storeU32(out.data() + at, v); }

// Changes ASCII letters alone and ignores the locale, so bytes above 127 and path separators must
// match exactly when names are compared.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// These kinds are cut into sectors behind an offset table and need the encoders; the other kinds
// are stored at full length with no table.
bool isSectored(Storage s) {
  return s == Storage::imploded || s == Storage::typedImplode || s == Storage::huffman || s == Storage::wave;
}

}  // namespace

bool sameArchiveName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool ArchiveBuilder::canCompress() { return BREVANTA_HAVE_ENCODERS != 0; }

ArchiveBuilder::ArchiveBuilder(Settings settings) : settings_(settings) {}

// names_ holds folded names, so "Data\A.txt" and "DATA\a.TXT" count as the same file.
bool ArchiveBuilder::hasName(const std::string& name) const { return names_.count(foldedName(name)) != 0; }

// Checks everything that can be checked without a position and then queues the file; packing and
// enciphering wait for build(). A refused file leaves the builder as it was apart from error_,
// which a later success does not clear, so callers must go by the return value.
bool ArchiveBuilder::add(const std::string& name, std::vector<std::uint8_t> bytes, Storage storage,
                         const FileOptions& options) {
  if (name.empty() || hasName(name)) {
    error_ = "name empty or present already: " + name;
    return false;
  }
  if (isSectored(storage) && !canCompress()) {
    error_ = "this build has no encoders";
    return false;
  }
  // Wave files need a valid dictionary size too, because packSector() implodes their first sector
  // and any sector the sample path cannot take.
  if ((storage == Storage::imploded || storage == Storage::typedImplode || storage == Storage::wave) &&
      (options.dictBits < 4 || options.dictBits > 6)) {
    error_ = "implode dictionary bits must be 4, 5 or 6";
    return false;
  }
  if (options.huffmanType > 8 || options.channels < 1 || options.channels > 2) {
    error_ = "Huffman type above 8 or channels not 1 or 2";
    return false;
  }
  if (bytes.size() > 0xFFFFFFFFu) {
    error_ = "file too large";
    return false;
  }
  File f;
  f.name = name;
  // The size is read before the bytes are moved out of the parameter; after the move it would be
  // lost.
  f.fileSize = static_cast<std::uint32_t>(bytes.size());
  f.bytes = std::move(bytes);
  f.storage = storage;
  f.options = options;
  f.kind = isSectored(storage) ? File::Kind::sectored : File::Kind::whole;
  names_.insert(foldedName(name));
  files_.push_back(std::move(f));
  return true;
}

// Registers the name and appends a file for the caller to fill. Callers use the pointer at once,
// before another file is appended, and get null when the name is refused.
ArchiveBuilder::File* ArchiveBuilder::addReady(const std::string& name, std::uint32_t fileSize, std::uint32_t flags,
                                               File::Kind kind) {
  if (name.empty() || hasName(name)) {
    error_ = "name empty or present already: " + name;
    return nullptr;
  }
  names_.insert(foldedName(name));
  File& f = files_.emplace_back();
  f.name = name;
  f.fileSize = fileSize;
  f.flags = flags;
  f.kind = kind;
  return &f;
}

// Takes sectors that are already in their stored form. build() adds the offset table and, when
// flags holds kFlagEncrypted, enciphers table and sectors, so the sectors must be handed over in
// plain form.
bool ArchiveBuilder::addSectors(const std::string& name, std::uint32_t fileSize,
                                std::vector<std::vector<std::uint8_t>> sectors, std::uint32_t flags) {
  File* f = addReady(name, fileSize, flags, File::Kind::ready);
  if (f) f->sectors = std::move(sectors);
  return f != nullptr;
}

// Takes the complete stored image, including any offset table. build() copies it and records the
// flags unchanged, without enciphering, so the bytes must already agree with the flags.
bool ArchiveBuilder::addRaw(const std::string& name, std::vector<std::uint8_t> stored, std::uint32_t fileSize,
                            std::uint32_t flags) {
  File* f = addReady(name, fileSize, flags, File::Kind::raw);
  if (f) f->bytes = std::move(stored);
  return f != nullptr;
}

namespace {

#if BREVANTA_HAVE_ENCODERS
// Puts the compression type byte in front of packed data. An empty input stays empty, so that an
// encoder's empty result is still recognised by packSector() and not mistaken for a one-byte
// sector.
Bytes withType(std::uint8_t type, const Bytes& packed) {
  if (packed.empty()) return {};
  Bytes out{type};
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// One sector as stored: packed, or as it is when packing does not make it smaller (the reader
// tells a kept sector by its size alone, so a packed one must be strictly shorter).
Bytes packSector(const Bytes& raw, Storage storage, const FileOptions& o, bool first) {
  constexpr std::size_t kCodecLimit = 4096;  // Huffman and ADPCM decoders stop after 4096 bytes
  auto mode = o.ascii ? encoders::ImplodeMode::ascii : encoders::ImplodeMode::binary;
  Bytes packed;
  switch (storage) {
    case Storage::imploded: packed = encoders::implode(raw, mode, o.dictBits); break;
    case Storage::typedImplode: packed = withType(0x08, encoders::implode(raw, mode, o.dictBits)); break;
    case Storage::huffman:
      // A sector of 4096 bytes is 512 << 3, so with a sectorShift above 3 full sectors skip this
      // encoder, packed stays empty and the sector is kept raw.
      if (raw.size() <= kCodecLimit) packed = withType(0x01, encoders::huffmanEncode(raw, o.huffmanType));
      break;
    case Storage::wave: {
      // The first sector holds the wave header; it and any sector that is not whole samples
      // are imploded. The others must come back at their length through both decoders.
      bool samples = !first && raw.size() <= kCodecLimit && raw.size() % (2 * o.channels) == 0;
      // Samples are two bytes per channel, so a stereo sector must be a multiple of 4 bytes: 4096
      // qualifies, while a last sector of 4094 leaves 2 over and is imploded.
      if (samples) {
        Bytes adpcm = encoders::adpcmEncode(raw, o.channels, o.waveLevel);
        Bytes huff = adpcm.empty() ? Bytes{} : encoders::huffmanEncode(adpcm, o.huffmanType);
        if (!huff.empty()) {
          Bytes mid(kCodecLimit), out(kCodecLimit);
          // Decoding runs in the reverse order of encoding, Huffman first and ADPCM second. Only
          // the lengths are compared, since ADPCM is lossy and the samples need not come back
          // identical. A mismatch leaves packed empty, which leads to the implode fallback below.
          std::size_t m = mpq::HuffmanDecode(huff.data(), huff.size(), mid.data(), kCodecLimit);
          std::size_t n = mpq::AdpcmDecode(mid.data(), m, static_cast<int>(o.channels), out.data(), kCodecLimit);
          if (m == adpcm.size() && n == raw.size()) packed = withType(o.channels == 1 ? 0x41 : 0x81, huff);
        }
      }
      if (packed.empty()) packed = withType(0x08, encoders::implode(raw, encoders::ImplodeMode::binary, o.dictBits));
      break;
    }
    default: break;
  }
  // The type byte counts towards the size: a 4096-byte sector is kept packed at 4095 bytes in all,
  // which is 4094 bytes of data after the type byte. An empty sector also comes back as it is,
  // since no size is below zero.
  if (packed.empty() || packed.size() >= raw.size()) return raw;
  return packed;
}
#endif

// Lays sectors out behind their offset table, enciphering both when asked.
Bytes layOutSectors(const std::vector<Bytes>& sectors, bool encrypt, std::uint32_t key) {
  const std::uint32_t* table = mpq::sharedCryptTable();
  // There is one offset more than there are sectors, and offsets count from the start of the table
  // itself. Sectors of 100, 200 and 50 bytes give a 16-byte table holding 16, 116, 316 and 366;
  // the last value marks the end of the final sector.
  std::size_t tableBytes = (sectors.size() + 1) * 4;
  std::size_t total = tableBytes;
  for (const Bytes& s : sectors) total += s.size();
  Bytes out(total);
  std::uint32_t offset = static_cast<std::uint32_t>(tableBytes);
  std::size_t at = tableBytes;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    put32(out, i * 4, offset);
    std::copy(sectors[i].begin(), sectors[i].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    // Each sector is enciphered with the key plus its index. The cipher works on whole 4-byte
    // words, so the last 1 to 3 bytes of a sector whose length is not a multiple of 4 stay plain.
    if (encrypt)
      mpq::encryptWords(table, key + static_cast<std::uint32_t>(i), out.data() + at,
                        static_cast<std::int64_t>(sectors[i].size() / 4));
    at += sectors[i].size();
    offset += static_cast<std::uint32_t>(sectors[i].size());
  }
  put32(out, sectors.size() * 4, offset);
  // The table uses the key just below that of sector 0 and is enciphered last, once all the
  // offsets are in it.
  if (encrypt) mpq::encryptWords(table, key - 1, out.data(), static_cast<std::int64_t>(sectors.size() + 1));
  return out;
}

}  // namespace

// Lays out the whole archive in a local buffer and hands it over at the end, so out is untouched
// on failure. It is const but still reports through error_.
bool ArchiveBuilder::build(std::vector<std::uint8_t>& out) const {
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  const std::uint32_t hashCount = settings_.hashTableSize;
  // A size of 0 would make the slot mask hashCount - 1 wrap round to all ones and point outside
  // the table.
  if (hashCount == 0 || hashCount >= (1u << 24)) {
    error_ = "hash table size must be 1 to 2^24 - 1";
    return false;
  }
  if (settings_.sectorShift > 15) {
    error_ = "sector shift above 15";
    return false;
  }
  const std::uint64_t sectorSize = std::uint64_t{512} << settings_.sectorShift;

  // The index in this list is also the file's block table index, which the hash entries refer to
  // below; blocks must therefore be filled in the same order.
  std::vector<const File*> order;
  for (const File& f : files_) order.push_back(&f);
  File listfile;
  // A list supplied by the caller under this name takes precedence. The generated one names the
  // files in the order they were added, then itself, and goes last.
  if (settings_.listfile && !hasName("(listfile)")) {
    listfile.name = "(listfile)";
    for (const File& f : files_) {
      listfile.bytes.insert(listfile.bytes.end(), f.name.begin(), f.name.end());
      listfile.bytes.push_back('\r');
      listfile.bytes.push_back('\n');
    }
    const std::string self = "(listfile)\r\n";
    listfile.bytes.insert(listfile.bytes.end(), self.begin(), self.end());
    listfile.fileSize = static_cast<std::uint32_t>(listfile.bytes.size());
    listfile.storage = Storage::encrypted;
    order.push_back(&listfile);
  }

  // Room for the header is taken first, so the first file starts at kHeaderSize; the real header
  // is stored over it once the table positions are known.
  Bytes archive(mpq::kHeaderSize);
  std::vector<mpq::BlockEntry> blocks;
  for (const File* f : order) {
    const std::uint64_t position = archive.size();
    if (position > 0xFFFFFFFFu) {
      error_ = "archive larger than 4 GB";
      return false;
    }
    const auto pos32 = static_cast<std::uint32_t>(position);
    Bytes stored;
    std::uint32_t flags = kFlagFile;
    switch (f->kind) {
      case File::Kind::raw:
        stored = f->bytes;
        flags = f->flags;
        break;
      case File::Kind::ready: {
        flags = f->flags;
        bool enc = (flags & kFlagEncrypted) != 0;
        // The key depends on the file's position and size as well as its name, so changing the
        // order or the stored length of an earlier file can change the ciphertext of the later
        // ones.
        std::uint32_t key =
            enc ? mpq::fileKey(crypt, f->name.c_str(), pos32, f->fileSize, (flags & kFlagAdjusted) != 0) : 0;
        stored = layOutSectors(f->sectors, enc, key);
        break;
      }
      case File::Kind::whole: {
        stored = f->bytes;
        if (f->storage != Storage::plain) {
          bool adjusted = f->storage == Storage::encryptedAdjusted;
          flags |= kFlagEncrypted | (adjusted ? kFlagAdjusted : 0);
          std::uint32_t key = mpq::fileKey(crypt, f->name.c_str(), pos32, f->fileSize, adjusted);
          // With 4096-byte sectors, a file of 10001 bytes has 2 whole sectors and 1809 bytes left.
          // The final call enciphers 452 words, or 1808 bytes, with key + 2 and leaves the last
          // byte plain. For an exact multiple that call covers zero words.
          std::size_t whole = stored.size() / sectorSize;
          for (std::size_t n = 0; n < whole; ++n)
            mpq::encryptWords(crypt, key + static_cast<std::uint32_t>(n), stored.data() + n * sectorSize,
                              static_cast<std::int64_t>(sectorSize / 4));
          mpq::encryptWords(crypt, key + static_cast<std::uint32_t>(whole), stored.data() + whole * sectorSize,
                            static_cast<std::int64_t>((stored.size() % sectorSize) / 4));
        }
        break;
      }
      case File::Kind::sectored: {
#if BREVANTA_HAVE_ENCODERS
        std::vector<Bytes> sectors;
        // Rounds up without a spare sector at exact multiples: with 4096-byte sectors, 4096 bytes
        // make 1 and 4097 make 2. An empty file still gets one empty sector, so its table holds
        // two offsets, both 8.
        std::uint64_t count = f->bytes.empty() ? 1 : (f->bytes.size() - 1) / sectorSize + 1;
        for (std::uint64_t i = 0; i < count; ++i) {
          std::size_t begin = static_cast<std::size_t>(i * sectorSize);
          std::size_t end = std::min<std::size_t>(f->bytes.size(), static_cast<std::size_t>(begin + sectorSize));
          Bytes raw(f->bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                    f->bytes.begin() + static_cast<std::ptrdiff_t>(end));
          sectors.push_back(packSector(raw, f->storage, f->options, i == 0));
        }
        // The two flags tell the reader which form the packed sectors have: kFlagImplode data has
        // no type byte, while kFlagCompressed sectors begin with one.
        flags |= f->storage == Storage::imploded ? kFlagImplode : kFlagCompressed;
        bool enc = f->options.encrypt;
        // The adjust option has no effect unless encrypt is set as well.
        if (enc) flags |= kFlagEncrypted | (f->options.adjust ? kFlagAdjusted : 0);
        std::uint32_t key = enc ? mpq::fileKey(crypt, f->name.c_str(), pos32, f->fileSize, f->options.adjust) : 0;
        stored = layOutSectors(sectors, enc, key);
#else
        error_ = "this build has no encoders";
        return false;
#endif
        break;
      }
    }
    blocks.push_back({pos32, static_cast<std::uint32_t>(stored.size()), f->fileSize, flags});
    archive.insert(archive.end(), stored.begin(), stored.end());
  }

  // Hash table: each name in the first free slot from its home, wrapping.
  std::vector<mpq::HashEntry> hashEntries(hashCount, {mpq::kFreeWord, mpq::kFreeWord, mpq::kFreeWord, mpq::kFreeWord});
  for (std::size_t i = 0; i < order.size(); ++i) {
    const char* name = order[i]->name.c_str();
    // The mask keeps the home slot below hashCount for sizes that are not powers of two as well.
    // With 6 slots the mask is 5, so homes are 0, 1, 4 or 5, and probing can still reach slots 2
    // and 3.
    std::uint32_t slot = mpq::nameHash(crypt, name, mpq::kHashSlot) & (hashCount - 1);
    std::uint32_t tries = 0;
    while (!mpq::isFreeEntry(hashEntries[slot])) {
      // Stops after every slot has been looked at once. With 4 occupied slots, three steps move on
      // and the fourth count reports a full table; without this the loop would not end.
      if (++tries == hashCount) {
        error_ = "hash table full";
        return false;
      }
      if (++slot == hashCount) slot = 0;
    }
    hashEntries[slot] = {mpq::nameHash(crypt, name, mpq::kHashNameA), mpq::nameHash(crypt, name, mpq::kHashNameB), 0,
                         static_cast<std::uint32_t>(i)};
  }
  Bytes hash(static_cast<std::size_t>(hashCount) * mpq::kHashEntrySize);
  for (std::size_t i = 0; i < hashEntries.size(); ++i)
    mpq::storeHashEntry(hash.data() + i * mpq::kHashEntrySize, hashEntries[i]);
  Bytes block(blocks.size() * mpq::kBlockEntrySize);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    mpq::storeBlockEntry(block.data() + i * mpq::kBlockEntrySize, blocks[i]);
  // Each table is enciphered as a whole after all its entries are stored, with a key hashed from
  // the table's own fixed name, so a reader can open it without knowing any file name.
  mpq::encryptWords(crypt, mpq::nameHash(crypt, mpq::kHashTableName, mpq::kHashKey), hash.data(),
                    static_cast<std::int64_t>(hash.size() / 4));
  mpq::encryptWords(crypt, mpq::nameHash(crypt, mpq::kBlockTableName, mpq::kHashKey), block.data(),
                    static_cast<std::int64_t>(block.size() / 4));

  // The header holds 32-bit positions, so the end is worked out in 64 bits and checked before
  // anything is narrowed.
  const std::uint64_t hashPos = archive.size();
  const std::uint64_t end = hashPos + hash.size() + block.size();
  if (end > 0xFFFFFFFFu) {
    error_ = "archive larger than 4 GB";
    return false;
  }
  archive.insert(archive.end(), hash.begin(), hash.end());
  archive.insert(archive.end(), block.begin(), block.end());
  mpq::ArchiveHeader header{};
  header.signature = mpq::kSignature;
  header.headerSize = mpq::kHeaderSize;
  header.archiveSize = static_cast<std::uint32_t>(end);
  header.formatVersion = 0;
  header.sectorShift = static_cast<std::uint16_t>(settings_.sectorShift);
  header.hashTablePos = static_cast<std::uint32_t>(hashPos);
  header.blockTablePos = static_cast<std::uint32_t>(hashPos + hash.size());
  header.hashTableCount = hashCount;
  header.blockTableCount = static_cast<std::uint32_t>(blocks.size());
  mpq::storeHeader(archive.data(), header);
  out = std::move(archive);
  return true;
}

// Builds first and opens the file second, so a failing build does not truncate an existing
// archive. A failed write can leave an incomplete file behind.
bool ArchiveBuilder::write(const std::string& path) const {
  Bytes bytes;
  if (!build(bytes)) return false;
  std::FILE* f = platform::openFile(path, "wb");
  if (!f) {
    error_ = "cannot create " + path;
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands on the left so that it runs even after a short write. Its result matters because
  // buffered bytes may not reach the disk until then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error_ = "cannot write " + path;
  return ok;
}

}  // namespace mpqbuild

namespace mpqbuild {

std::string foldedName(const std::string& name) {
  std::string f(name);
  for (char& c : f) c = fold(c);
  return f;
}

namespace {
constexpr std::size_t kChunk = 1u << 20;             // bytes of a whole file read and written at a time
constexpr std::uint64_t kHeldSectored = 256u << 10;  // sectored files up to this are laid out in memory
}  // namespace

ArchiveWriter::ArchiveWriter(std::FILE* out, Settings settings) : out_(out), settings_(settings) {
  // The header's place; it is written last, when it can describe the tables.
  const std::uint8_t zero[mpq::kHeaderSize] = {};
  // Positions are counted here and not asked of the stream, so the stream must be seekable and
  // stand at its beginning. If this first write fails, error_ makes the next add() or finish()
  // return false.
  position_ = 0;
  put(zero, sizeof zero);
}

// Returns true with slot at the matching entry, or false with slot at the first free place on the
// probe path, where addFrom() then puts the new file. That holds only while the table has a free
// slot, which addFrom() checks beforehand. Before the first file slots_ is empty and no name is
// found.
bool ArchiveWriter::findSlot(const std::string& name, std::uint32_t home, std::uint32_t a, std::uint32_t b,
                             std::uint32_t& slot) const {
  const std::uint32_t count = settings_.hashTableSize;
  slot = home & (count - 1);
  if (slots_.empty()) return false;
  // A slot's entry number is the index in entries_ plus one, so that 0 can mean free.
  for (std::uint32_t probes = 0; probes < count && slots_[slot].entry; ++probes) {
    const Slot& here = slots_[slot];
    // Equal hashes alone do not make a duplicate; the names are compared too. They are kept once,
    // inside listfile_, and each entry holds just its offset and length there.
    if (here.a == a && here.b == b) {
      const Entry& e = entries_[here.entry - 1];
      if (e.nameLength == name.size() && sameArchiveName(listfile_.substr(e.nameAt, e.nameLength), name)) return true;
    }
    if (++slot == count) slot = 0;
  }
  return false;
}

bool ArchiveWriter::hasName(const std::string& name) const {
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  const char* n = name.c_str();
  std::uint32_t slot = 0;
  return findSlot(name, mpq::nameHash(crypt, n, mpq::kHashSlot), mpq::nameHash(crypt, n, mpq::kHashNameA),
                  mpq::nameHash(crypt, n, mpq::kHashNameB), slot);
}

// Appends at the end of the archive and moves position_ on only after a full write. Once a write
// has come up short position_ may no longer match the stream, but error_ then keeps further files
// out.
bool ArchiveWriter::put(const void* bytes, std::size_t n) {
  if (n && std::fwrite(bytes, 1, n, out_) != n) {
    error_ = "cannot write the archive";
    fileFailure_ = true;
    return false;
  }
  position_ += n;
  return true;
}

bool ArchiveWriter::add(const std::string& name, std::FILE* in, std::uint64_t size, Storage storage,
                        const FileOptions& options) {
  return addFrom(
      name,
      [&](std::uint8_t* to, std::size_t n) {
        // Exactly the announced size is read, from where the stream stands. An early end is an
        // error because size is already part of the key, the sector count and the block entry;
        // only a real read error counts as a file failure.
        if (std::fread(to, 1, n, in) == n) return true;
        error_ = std::ferror(in) ? "cannot read " + name : "the file ended early (changed while read): " + name;
        fileFailure_ = std::ferror(in) != 0;
        return false;
      },
      size, storage, options);
}

bool ArchiveWriter::add(const std::string& name, const Producer& next, std::uint64_t size, Storage storage,
                        const FileOptions& options) {
  return addFrom(
      name,
      [&](std::uint8_t* to, std::size_t n) {
        if (next(to, n)) return true;
        // A message that is already set when the producer fails is kept, as it may say more than
        // this general one.
        if (error_.empty()) error_ = "no bytes for " + name;
        return false;
      },
      size, storage, options);
}

bool ArchiveWriter::add(const std::string& name, const std::vector<std::uint8_t>& bytes, Storage storage,
                        const FileOptions& options) {
  // The position is captured by reference and carries over from one call to the next, since
  // addFrom() asks for the bytes piece by piece in order.
  std::size_t at = 0;
  return addFrom(
      name,
      [&](std::uint8_t* to, std::size_t n) {
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n),
                  to);
        at += n;
        return true;
      },
      bytes.size(), storage, options);
}

// The common path of the three add() forms. It makes all its checks before asking for bytes, then
// writes the file and registers it last. The producer must fill exactly the n bytes asked for.
bool ArchiveWriter::addFrom(const std::string& name, const Producer& next, std::uint64_t size, Storage storage,
                            const FileOptions& o) {
  const std::uint32_t hashCount = settings_.hashTableSize;
  // Unlike in ArchiveBuilder, an error is final: even a refused duplicate name stops all later
  // files and finish(), since none of these methods clears error_.
  if (!error_.empty()) return false;
  if (hashCount == 0 || hashCount >= (1u << 24)) {
    error_ = "hash table size must be 1 to 2^24 - 1";
    return false;
  }
  if (settings_.sectorShift > 15) {
    error_ = "sector shift above 15";
    return false;
  }
  if (name.empty()) {
    error_ = "name empty or present already: " + name;
    return false;
  }
  // Allocated here and not in the constructor, because the size has been checked only by now.
  if (slots_.empty()) slots_.assign(hashCount, Slot{});
  // Leaves at least one free slot for findSlot() to end on. A generated list takes a slot as well,
  // so a table of 16 has room for 15 other files.
  if (entries_.size() >= hashCount) {
    error_ = "the hash table is full (" + std::to_string(hashCount) + " entries)";
    return false;
  }
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  const char* cname = name.c_str();
  const std::uint32_t home = mpq::nameHash(crypt, cname, mpq::kHashSlot),
                      hashA = mpq::nameHash(crypt, cname, mpq::kHashNameA),
                      hashB = mpq::nameHash(crypt, cname, mpq::kHashNameB);
  std::uint32_t slot = 0;
  if (findSlot(name, home, hashA, hashB, slot)) {
    error_ = "name empty or present already: " + name;
    return false;
  }
  if (isSectored(storage) && !ArchiveBuilder::canCompress()) {
    error_ = "this build has no encoders";
    return false;
  }
  if ((storage == Storage::imploded || storage == Storage::typedImplode || storage == Storage::wave) &&
      (o.dictBits < 4 || o.dictBits > 6)) {
    error_ = "implode dictionary bits must be 4, 5 or 6";
    return false;
  }
  if (o.huffmanType > 8 || o.channels < 1 || o.channels > 2) {
    error_ = "Huffman type above 8 or channels not 1 or 2";
    return false;
  }
  const std::uint64_t sectorSize = std::uint64_t{512} << settings_.sectorShift;
  const std::uint64_t sectors = size == 0 ? 1 : (size - 1) / sectorSize + 1;
  // The most this file can take (a packed sector is kept only when it is smaller), with the
  // tables behind it: told before any of its bytes are read.
  const std::uint64_t most = size + (isSectored(storage) ? (sectors + 1) * 4 : 0);
  // The 2 stands for this file's block entry and one for a generated list. The list's own bytes
  // are not counted here; they are checked when finish() adds it.
  const std::uint64_t tables =
      std::uint64_t{hashCount} * mpq::kHashEntrySize + (entries_.size() + 2) * mpq::kBlockEntrySize;
  if (size > 0xFFFFFFFFu || position_ + most + tables > 0xFFFFFFFFu) {
    error_ = "archive larger than 4 GB";
    return false;
  }
  const auto pos32 = static_cast<std::uint32_t>(position_);
  const auto size32 = static_cast<std::uint32_t>(size);
  const Producer& take = next;

  std::uint32_t flags = kFlagFile;
  std::uint64_t stored = 0;
  if (!isSectored(storage)) {
    const bool enc = storage != Storage::plain, adjusted = storage == Storage::encryptedAdjusted;
    if (enc) flags |= kFlagEncrypted | (adjusted ? kFlagAdjusted : 0);
    const std::uint32_t key = enc ? mpq::fileKey(crypt, name.c_str(), pos32, size32, adjusted) : 0;
    // Pieces are whole multiples of a sector, so each one starts on a sector boundary and the key
    // numbering below holds. With 4096-byte sectors a piece is 256 sectors, or 1 MiB; at
    // sectorShift 15 a sector is 16 MiB, the division gives 0, and the maximum makes the piece one
    // sector.
    const std::uint64_t chunk = std::max<std::uint64_t>(kChunk / sectorSize, 1) * sectorSize;
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(size, 1))));
    for (std::uint64_t at = 0; at < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - at));
      if (!take(buffer_.data(), n)) return false;
      if (enc) {
        // Sector by sector with the key plus the sector's number; a last piece's 1 to 3 odd
        // bytes stay plain, as ReadFile expects.
        for (std::uint64_t off = 0; off < n; off += sectorSize) {
          const std::uint64_t piece = std::min<std::uint64_t>(sectorSize, n - off);
          // The sector number counts from the start of the file, not of the buffer: in the second
          // 1 MiB piece with 4096-byte sectors, off 4096 belongs to sector 257.
          mpq::encryptWords(crypt, key + static_cast<std::uint32_t>((at + off) / sectorSize), buffer_.data() + off,
                            static_cast<std::int64_t>(piece / 4));
        }
      }
      if (!put(buffer_.data(), n)) return false;
      at += n;
    }
    stored = size;
  } else {
#if BREVANTA_HAVE_ENCODERS
    flags |= storage == Storage::imploded ? kFlagImplode : kFlagCompressed;
    const bool enc = o.encrypt;
    if (enc) flags |= kFlagEncrypted | (o.adjust ? kFlagAdjusted : 0);
    const std::uint32_t key = enc ? mpq::fileKey(crypt, name.c_str(), pos32, size32, o.adjust) : 0;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(sectors + 1));
    const std::uint64_t tableBytes = table.size() * 4;
    // A small file is laid out whole in memory and written at once; a large one writes room for
    // its offset table, then its sectors, then goes back to fill the table in.
    const bool held = size <= kHeldSectored;
    Bytes laid;
    if (held) {
      laid.resize(static_cast<std::size_t>(tableBytes));
    } else {
      // Zeros hold the table's place in the file, because the offsets depend on packed sizes that
      // are known only after the last sector.
      laid.assign(static_cast<std::size_t>(tableBytes), 0);
      if (!put(laid.data(), laid.size())) return false;
      laid.clear();
    }
    std::uint64_t offset = tableBytes;
    Bytes raw;
    for (std::uint64_t i = 0; i < sectors; ++i) {
      // All sectors are full except possibly the last: 10000 bytes in 4096-byte sectors give 4096,
      // 4096 and 1808. For an empty file the producer is asked once for 0 bytes, whereas the
      // whole-file branch does not call it at all.
      raw.resize(static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize, size - i * sectorSize)));
      if (!take(raw.data(), raw.size())) return false;
      Bytes packed = packSector(raw, storage, o, i == 0);
      // Enciphering must follow packing: enciphered bytes hardly compress, and the reader undoes
      // the steps in the opposite order.
      if (enc)
        mpq::encryptWords(crypt, key + static_cast<std::uint32_t>(i), packed.data(),
                          static_cast<std::int64_t>(packed.size() / 4));
      // Offsets are relative to the start of this file's data and include the table, as in
      // layOutSectors().
      table[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(offset);
      offset += packed.size();
      if (held) {
        laid.insert(laid.end(), packed.begin(), packed.end());
      } else if (!put(packed.data(), packed.size())) {
        return false;
      }
    }
    table[static_cast<std::size_t>(sectors)] = static_cast<std::uint32_t>(offset);
    Bytes tableImage(static_cast<std::size_t>(tableBytes));
    for (std::size_t i = 0; i < table.size(); ++i) put32(tableImage, i * 4, table[i]);
    if (enc) mpq::encryptWords(crypt, key - 1, tableImage.data(), static_cast<std::int64_t>(table.size()));
    if (held) {
      std::copy(tableImage.begin(), tableImage.end(), laid.begin());
      if (!put(laid.data(), laid.size())) return false;
    } else {
      // Written with fwrite and not put(), because these bytes fill room that position_ has
      // counted already. The stream must return to the end, or the next file would overwrite this
      // one's sectors.
      const std::uint64_t end = position_;
      if (!mpq::io::seekTo(out_, pos32) ||
          std::fwrite(tableImage.data(), 1, tableImage.size(), out_) != tableImage.size() ||
          !mpq::io::seekTo(out_, end)) {
        error_ = "cannot write the archive";
        fileFailure_ = true;
        return false;
      }
    }
    stored = offset;
#else
    error_ = "this build has no encoders";
    return false;
#endif
  }
  if (stored > 0xFFFFFFFFu) {
    error_ = "archive larger than 4 GB";
    return false;
  }
  // Reached only when all the file's bytes are written, so a failed file gets no table entry. The
  // order matters: the entry takes listfile_.size() as its name's offset before the name is
  // appended, and the slot takes entries_.size() after the push, which gives the number plus one
  // that findSlot() expects.
  entries_.push_back({home,
                      hashA,
                      hashB,
                      {pos32, static_cast<std::uint32_t>(stored), size32, flags},
                      listfile_.size(),
                      static_cast<std::uint32_t>(name.size())});
  slots_[slot] = {hashA, hashB, static_cast<std::uint32_t>(entries_.size())};
  listfile_ += name;
  listfile_ += "\r\n";
  return true;
}

// Adds the name list, writes both tables and then the header. It must come after the last file: it
// leaves the stream just behind the header while position_ still names the end, so a further add()
// would overwrite the first file. The stream is flushed but not closed.
bool ArchiveWriter::finish() {
  if (!error_.empty()) return false;
  const std::uint32_t hashCount = settings_.hashTableSize;
  if (settings_.listfile && !hasName("(listfile)")) {
    // A copy is needed with the list's own name in it, because add() appends that name to
    // listfile_ only after the content has been written.
    const std::string content = listfile_ + "(listfile)\r\n";
    if (!add("(listfile)", std::vector<std::uint8_t>(content.begin(), content.end()), Storage::encrypted, {}))
      return false;
  }
  // Checked again because addFrom() has not run when the archive has no files and no list is
  // wanted.
  if (hashCount == 0 || hashCount >= (1u << 24)) {
    error_ = "hash table size must be 1 to 2^24 - 1";
    return false;
  }
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  // Each name lies in the first slot that was free from its home, wrapping, in the order the
  // files came (placed by add()).
  slots_.resize(hashCount);
  Bytes hash(static_cast<std::size_t>(hashCount) * mpq::kHashEntrySize);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& here = slots_[i];
    // Turns the slot's number plus one back into a block index, so the first file added gets 0.
    // Free slots become entries of four kFreeWord values, which is how a reader knows where a
    // probe may stop.
    const mpq::HashEntry e = here.entry
                                 ? mpq::HashEntry{here.a, here.b, 0, here.entry - 1}
                                 : mpq::HashEntry{mpq::kFreeWord, mpq::kFreeWord, mpq::kFreeWord, mpq::kFreeWord};
    mpq::storeHashEntry(hash.data() + i * mpq::kHashEntrySize, e);
  }
  Bytes block(entries_.size() * mpq::kBlockEntrySize);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    mpq::storeBlockEntry(block.data() + i * mpq::kBlockEntrySize, entries_[i].block);
  mpq::encryptWords(crypt, mpq::nameHash(crypt, mpq::kHashTableName, mpq::kHashKey), hash.data(),
                    static_cast<std::int64_t>(hash.size() / 4));
  mpq::encryptWords(crypt, mpq::nameHash(crypt, mpq::kBlockTableName, mpq::kHashKey), block.data(),
                    static_cast<std::int64_t>(block.size() / 4));
  const std::uint64_t hashPos = position_;
  const std::uint64_t end = hashPos + hash.size() + block.size();
  if (end > 0xFFFFFFFFu) {
    error_ = "archive larger than 4 GB";
    return false;
  }
  if (!put(hash.data(), hash.size()) || !put(block.data(), block.size())) return false;
  mpq::ArchiveHeader header{};
  header.signature = mpq::kSignature;
  header.headerSize = mpq::kHeaderSize;
  header.archiveSize = static_cast<std::uint32_t>(end);
  header.sectorShift = static_cast<std::uint16_t>(settings_.sectorShift);
  header.hashTablePos = static_cast<std::uint32_t>(hashPos);
  header.blockTablePos = static_cast<std::uint32_t>(hashPos + hash.size());
  header.hashTableCount = hashCount;
  header.blockTableCount = static_cast<std::uint32_t>(entries_.size());
  std::uint8_t h[mpq::kHeaderSize];
  mpq::storeHeader(h, header);
  // Written last, so an archive that was cut short has zeros where the signature belongs. The
  // flush brings out write errors that buffering would otherwise hide until the caller closes the
  // stream.
  if (!mpq::io::seekTo(out_, 0) || std::fwrite(h, 1, sizeof h, out_) != sizeof h || std::fflush(out_) != 0) {
    error_ = "cannot write the archive";
    fileFailure_ = true;
    return false;
  }
  return true;
}

}  // namespace mpqbuild
