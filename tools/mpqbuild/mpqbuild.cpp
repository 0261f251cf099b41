#include "mpqbuild.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "mpq/cipher.h"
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

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

bool ArchiveBuilder::hasName(const std::string& name) const {
  return std::any_of(files_.begin(), files_.end(), [&](const File& f) { return sameArchiveName(f.name, name); });
}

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
  f.fileSize = static_cast<std::uint32_t>(bytes.size());
  f.bytes = std::move(bytes);
  f.storage = storage;
  f.options = options;
  f.kind = isSectored(storage) ? File::Kind::sectored : File::Kind::whole;
  files_.push_back(std::move(f));
  return true;
}

ArchiveBuilder::File* ArchiveBuilder::addReady(const std::string& name, std::uint32_t fileSize, std::uint32_t flags,
                                               File::Kind kind) {
  if (name.empty() || hasName(name)) {
    error_ = "name empty or present already: " + name;
    return nullptr;
  }
  File& f = files_.emplace_back();
  f.name = name;
  f.fileSize = fileSize;
  f.flags = flags;
  f.kind = kind;
  return &f;
}

bool ArchiveBuilder::addSectors(const std::string& name, std::uint32_t fileSize,
                                std::vector<std::vector<std::uint8_t>> sectors, std::uint32_t flags) {
  File* f = addReady(name, fileSize, flags, File::Kind::ready);
  if (f) f->sectors = std::move(sectors);
  return f != nullptr;
}

bool ArchiveBuilder::addRaw(const std::string& name, std::vector<std::uint8_t> stored, std::uint32_t fileSize,
                            std::uint32_t flags) {
  File* f = addReady(name, fileSize, flags, File::Kind::raw);
  if (f) f->bytes = std::move(stored);
  return f != nullptr;
}

namespace {

#if BREVANTA_HAVE_ENCODERS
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
    case Storage::imploded:
      packed = encoders::implode(raw, mode, o.dictBits);
      break;
    case Storage::typedImplode:
      packed = withType(0x08, encoders::implode(raw, mode, o.dictBits));
      break;
    case Storage::huffman:
      if (raw.size() <= kCodecLimit) packed = withType(0x01, encoders::huffmanEncode(raw, o.huffmanType));
      break;
    case Storage::wave: {
      // The first sector holds the wave header; it and any sector that is not whole samples
      // are imploded. The others must come back at their length through both decoders.
      bool samples = !first && raw.size() <= kCodecLimit && raw.size() % (2 * o.channels) == 0;
      if (samples) {
        Bytes adpcm = encoders::adpcmEncode(raw, o.channels, o.waveLevel);
        Bytes huff = adpcm.empty() ? Bytes{} : encoders::huffmanEncode(adpcm, o.huffmanType);
        if (!huff.empty()) {
          Bytes mid(kCodecLimit), out(kCodecLimit);
          std::size_t m = mpq::HuffmanDecode(huff.data(), huff.size(), mid.data(), kCodecLimit);
          std::size_t n = mpq::AdpcmDecode(mid.data(), m, static_cast<int>(o.channels), out.data(), kCodecLimit);
          if (m == adpcm.size() && n == raw.size()) packed = withType(o.channels == 1 ? 0x41 : 0x81, huff);
        }
      }
      if (packed.empty()) packed = withType(0x08, encoders::implode(raw, encoders::ImplodeMode::binary, o.dictBits));
      break;
    }
    default:
      break;
  }
  if (packed.empty() || packed.size() >= raw.size()) return raw;
  return packed;
}
#endif

// Lays sectors out behind their offset table, enciphering both when asked.
Bytes layOutSectors(const std::vector<Bytes>& sectors, bool encrypt, std::uint32_t key) {
  const std::uint32_t* table = mpq::sharedCryptTable();
  std::size_t tableBytes = (sectors.size() + 1) * 4;
  std::size_t total = tableBytes;
  for (const Bytes& s : sectors) total += s.size();
  Bytes out(total);
  std::uint32_t offset = static_cast<std::uint32_t>(tableBytes);
  std::size_t at = tableBytes;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    put32(out, i * 4, offset);
    std::copy(sectors[i].begin(), sectors[i].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    if (encrypt)
      mpq::encryptWords(table, key + static_cast<std::uint32_t>(i), out.data() + at,
                        static_cast<std::int64_t>(sectors[i].size() / 4));
    at += sectors[i].size();
    offset += static_cast<std::uint32_t>(sectors[i].size());
  }
  put32(out, sectors.size() * 4, offset);
  if (encrypt) mpq::encryptWords(table, key - 1, out.data(), static_cast<std::int64_t>(sectors.size() + 1));
  return out;
}

}  // namespace

bool ArchiveBuilder::build(std::vector<std::uint8_t>& out) const {
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  const std::uint32_t hashCount = settings_.hashTableSize;
  if (hashCount == 0 || hashCount >= (1u << 24)) {
    error_ = "hash table size must be 1 to 2^24 - 1";
    return false;
  }
  if (settings_.sectorShift > 15) {
    error_ = "sector shift above 15";
    return false;
  }
  const std::uint64_t sectorSize = std::uint64_t{512} << settings_.sectorShift;

  std::vector<const File*> order;
  for (const File& f : files_) order.push_back(&f);
  File listfile;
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
        std::uint32_t key = enc ? mpq::fileKey(crypt, f->name.c_str(), pos32, f->fileSize, (flags & kFlagAdjusted) != 0) : 0;
        stored = layOutSectors(f->sectors, enc, key);
        break;
      }
      case File::Kind::whole: {
        stored = f->bytes;
        if (f->storage != Storage::plain) {
          bool adjusted = f->storage == Storage::encryptedAdjusted;
          flags |= kFlagEncrypted | (adjusted ? kFlagAdjusted : 0);
          std::uint32_t key = mpq::fileKey(crypt, f->name.c_str(), pos32, f->fileSize, adjusted);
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
        std::uint64_t count = f->bytes.empty() ? 1 : (f->bytes.size() - 1) / sectorSize + 1;
        for (std::uint64_t i = 0; i < count; ++i) {
          std::size_t begin = static_cast<std::size_t>(i * sectorSize);
          std::size_t end = std::min<std::size_t>(f->bytes.size(), static_cast<std::size_t>(begin + sectorSize));
          Bytes raw(f->bytes.begin() + static_cast<std::ptrdiff_t>(begin), f->bytes.begin() + static_cast<std::ptrdiff_t>(end));
          sectors.push_back(packSector(raw, f->storage, f->options, i == 0));
        }
        flags |= f->storage == Storage::imploded ? kFlagImplode : kFlagCompressed;
        bool enc = f->options.encrypt;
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
    std::uint32_t slot = mpq::nameHash(crypt, name, mpq::kHashSlot) & (hashCount - 1);
    std::uint32_t tries = 0;
    while (!mpq::isFreeEntry(hashEntries[slot])) {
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
  for (std::size_t i = 0; i < hashEntries.size(); ++i) mpq::storeHashEntry(hash.data() + i * mpq::kHashEntrySize, hashEntries[i]);
  Bytes block(blocks.size() * mpq::kBlockEntrySize);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    mpq::storeBlockEntry(block.data() + i * mpq::kBlockEntrySize, blocks[i]);
  mpq::encryptWords(crypt, mpq::nameHash(crypt, mpq::kHashTableName, mpq::kHashKey), hash.data(),
                    static_cast<std::int64_t>(hash.size() / 4));
  mpq::encryptWords(crypt, mpq::nameHash(crypt, mpq::kBlockTableName, mpq::kHashKey), block.data(),
                    static_cast<std::int64_t>(block.size() / 4));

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

bool ArchiveBuilder::write(const std::string& path) const {
  Bytes bytes;
  if (!build(bytes)) return false;
  std::FILE* f = platform::openFile(path, "wb");
  if (!f) {
    error_ = "cannot create " + path;
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) error_ = "cannot write " + path;
  return ok;
}

}  // namespace mpqbuild
