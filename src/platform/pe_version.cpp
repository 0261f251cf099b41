#include "platform/pe_version.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::uint32_t kRtVersion = 16;
constexpr std::size_t kMaxImage = 256u << 20;  // no game executable comes near this

// A seek or read of the stream that the system failed (not one that merely met the file's end)
// is noted with the file and the reason: the caller tells a file that could not be read from
// one without a version.
bool seekOrNote(std::FILE* f, std::uint64_t position) {
  if (seekStream(f, position)) return true;
  noteStreamFailure(f);
  return false;
}

// Exactly `length` bytes; a short read is noted when the system failed it.
bool readOrNote(std::FILE* f, void* buffer, std::size_t length) {
  const std::size_t n = std::fread(buffer, 1, length, f);
  if (n == length) return true;
  if (std::ferror(f)) noteStreamFailure(f);
  return false;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(std::FILE* f) {
  if (!seekOrNote(f, 0)) return std::nullopt;
  std::vector<std::uint8_t> data;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (data.size() + n > kMaxImage) return std::nullopt;
    data.insert(data.end(), chunk, chunk + n);
  }
  if (std::ferror(f)) {
    noteStreamFailure(f);
    return std::nullopt;
  }
  return data;
}

struct Section {
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// File offset of an RVA, with the number of bytes the section holds from there.
bool rvaToOffset(const std::vector<Section>& sections, std::uint32_t rva, std::size_t& offset, std::size_t& available) {
  for (const Section& s : sections) {
    std::uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
      std::uint32_t delta = rva - s.virtualAddress;
      if (delta >= s.rawSize) return false;
      offset = static_cast<std::size_t>(s.rawOffset) + delta;
      available = s.rawSize - delta;
      return true;
    }
  }
  return false;
}

// The entry of a resource directory at `dir` (relative to the resource section) to follow:
// the one with `id` when id is given, else the first. Returns its raw OffsetToData word.
bool pickEntry(Bytes rsrc, std::uint32_t dir, std::optional<std::uint32_t> id, std::uint32_t& target) {
  std::uint16_t named, ids;
  if (!readU16(rsrc, dir + 12u, named) || !readU16(rsrc, dir + 14u, ids)) return false;
  std::size_t count = static_cast<std::size_t>(named) + ids;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t e = dir + 16u + i * 8u;
    std::uint32_t name, data;
    if (!readU32(rsrc, e, name) || !readU32(rsrc, e + 4, data)) return false;
    if (id && ((name & 0x80000000u) || name != *id)) continue;
    target = data;
    return true;
  }
  return false;
}

// The bytes of a file image by range: an image held in memory, or a file read piece by piece,
// so that a PE file's version costs its headers and its resource section, not the whole file
// (an installer carries its package behind the program).
class Image {
 public:
  virtual ~Image() = default;
  virtual std::uint64_t size() const = 0;
  // The bytes from `offset` on, `length` of them or fewer where the image ends.
  virtual bool read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) = 0;
};

class MemoryImage : public Image {
 public:
  explicit MemoryImage(Bytes bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) override {
    if (offset > bytes_.size()) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n));
    return true;
  }

 private:
  Bytes bytes_;
};

class FileImage : public Image {
 public:
  FileImage(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) override {
    if (offset > size_) return false;
    const std::uint64_t n = std::min<std::uint64_t>(length, size_ - offset);
    if (n > kMaxImage) return false;
    out.resize(static_cast<std::size_t>(n));
    return seekOrNote(f_, offset) && readOrNote(f_, out.data(), out.size());
  }

 private:
  std::FILE* f_;
  std::uint64_t size_;
};

std::optional<std::vector<std::uint8_t>> fromPe(Image& img) {
  std::vector<std::uint8_t> head, nt, opt, table, rsrcBytes, data;
  std::uint32_t peOffset;
  if (!img.read(0, 64, head) || !readU32(head, 0x3C, peOffset)) return std::nullopt;
  std::uint32_t sig;
  if (!img.read(peOffset, 24, nt) || !readU32(nt, 0, sig) || sig != 0x00004550u) return std::nullopt;
  std::uint16_t sectionCount, optSize, magic;
  if (!readU16(nt, 4 + 2, sectionCount) || !readU16(nt, 4 + 16, optSize)) return std::nullopt;
  const std::uint64_t optAt = static_cast<std::uint64_t>(peOffset) + 24;
  if (!img.read(optAt, optSize, opt) || !readU16(opt, 0, magic)) return std::nullopt;
  std::size_t dirCountAt = magic == 0x20B ? 108 : 92;
  std::uint32_t dirCount, rsrcRva, rsrcSize;
  if (!readU32(opt, dirCountAt, dirCount) || dirCount < 3) return std::nullopt;
  if (dirCountAt + 4 + 3 * 8 > optSize) return std::nullopt;
  if (!readU32(opt, dirCountAt + 4 + 16, rsrcRva) || !readU32(opt, dirCountAt + 4 + 20, rsrcSize)) return std::nullopt;
  if (rsrcRva == 0) return std::nullopt;

  std::vector<Section> sections;
  if (!img.read(optAt + optSize, static_cast<std::uint64_t>(sectionCount) * 40, table)) return std::nullopt;
  for (std::size_t i = 0; i < sectionCount; ++i) {
    Section s;
    std::size_t at = i * 40;
    if (!readU32(table, at + 8, s.virtualSize) || !readU32(table, at + 12, s.virtualAddress) ||
        !readU32(table, at + 16, s.rawSize) || !readU32(table, at + 20, s.rawOffset))
      return std::nullopt;
    sections.push_back(s);
  }
  std::size_t rsrcOffset, rsrcAvailable;
  if (!rvaToOffset(sections, rsrcRva, rsrcOffset, rsrcAvailable) || rsrcOffset >= img.size()) return std::nullopt;
  if (!img.read(rsrcOffset, rsrcAvailable, rsrcBytes)) return std::nullopt;
  Bytes rsrc = rsrcBytes;

  // Type, name, language: exactly three levels, so a directory that points back at itself
  // cannot make the walk go round.
  std::uint32_t entry = 0, dir = 0;
  for (int level = 0; level < 3; ++level) {
    std::optional<std::uint32_t> want;
    if (level == 0) want = kRtVersion;
    if (!pickEntry(rsrc, dir, want, entry)) return std::nullopt;
    bool isDir = (entry & 0x80000000u) != 0;
    if (level < 2 && !isDir) return std::nullopt;
    if (level == 2 && isDir) return std::nullopt;
    dir = entry & 0x7FFFFFFFu;
  }
  std::uint32_t dataRva, dataSize;
  if (!readU32(rsrc, entry, dataRva) || !readU32(rsrc, entry + 4u, dataSize) || dataSize == 0) return std::nullopt;
  std::size_t dataOffset, dataAvailable;
  if (!rvaToOffset(sections, dataRva, dataOffset, dataAvailable)) return std::nullopt;
  if (dataSize > dataAvailable || dataOffset > img.size() || dataSize > img.size() - dataOffset) return std::nullopt;
  if (!img.read(dataOffset, dataSize, data) || data.size() != dataSize) return std::nullopt;
  return data;
}

// A VS_VERSIONINFO block placed in a non-PE image (our own Linux executable): its header words
// are followed by the key "VS_VERSION_INFO" in UTF-16 and the fixed-info signature.
std::optional<std::vector<std::uint8_t>> fromRawImage(Bytes img) {
  static const char kKey[] = "VS_VERSION_INFO";
  constexpr std::size_t keyBytes = sizeof kKey * 2;  // with the terminator
  for (std::size_t at = 6; at + keyBytes <= img.size(); at += 2) {
    bool match = true;
    for (std::size_t k = 0; k < sizeof kKey && match; ++k)
      match = img[at + 2 * k] == static_cast<std::uint8_t>(kKey[k]) && img[at + 2 * k + 1] == 0;
    if (!match) continue;
    std::size_t start = at - 6;
    std::uint16_t length, valueLength;
    if (!readU16(img, start, length) || !readU16(img, start + 2, valueLength)) continue;
    std::size_t value = (at + keyBytes + 3) & ~std::size_t{3};
    std::uint32_t signature;
    if (valueLength != 52 || !readU32(img, value, signature) || signature != 0xFEEF04BDu) continue;
    if (!inRange(img, start, length)) continue;
    return std::vector<std::uint8_t>(img.begin() + static_cast<std::ptrdiff_t>(start),
                                     img.begin() + static_cast<std::ptrdiff_t>(start + length));
  }
  return std::nullopt;
}

// Our own Linux executable keeps its version block in a section named ".brevanta.version": the
// ELF header, the section headers and their names lead to it in four small reads, however large
// the file (the installer carries its whole package behind the program). Nothing when the file
// is no 64-bit little-endian ELF file or has no such section.
std::optional<std::vector<std::uint8_t>> fromElfSection(std::FILE* f) {
  static const char kSection[] = ".brevanta.version";
  auto readAt = [f](std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) {
    if (length > (1u << 20) || offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out.resize(static_cast<std::size_t>(length));
    return seekOrNote(f, offset) && readOrNote(f, out.data(), out.size());
  };
  std::optional<std::vector<std::uint8_t>> result;
  std::vector<std::uint8_t> head, sections, names, block;
  std::uint64_t tableAt = 0;
  std::uint16_t entrySize = 0, count = 0, namesIndex = 0;
  if (readAt(0, 64, head) && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[4] == 2 &&
      head[5] == 1 && readU64(head, 0x28, tableAt) && readU16(head, 0x3A, entrySize) && readU16(head, 0x3C, count) &&
      readU16(head, 0x3E, namesIndex) && entrySize >= 64 && count > 0 && namesIndex < count &&
      readAt(tableAt, static_cast<std::uint64_t>(count) * entrySize, sections)) {
    const std::size_t namesEntry = static_cast<std::size_t>(namesIndex) * entrySize;
    std::uint64_t namesAt = 0, namesSize = 0;
    if (readU64(sections, namesEntry + 0x18, namesAt) && readU64(sections, namesEntry + 0x20, namesSize) &&
        readAt(namesAt, namesSize, names)) {
      for (std::size_t i = 0; i < count && !result; ++i) {
        const std::size_t e = i * entrySize;
        std::uint32_t name = 0;
        std::uint64_t at = 0, size = 0;
        if (!readU32(sections, e, name) || name >= names.size() || names.size() - name < sizeof kSection ||
            std::memcmp(names.data() + name, kSection, sizeof kSection) != 0)
          continue;
        if (readU64(sections, e + 0x18, at) && readU64(sections, e + 0x20, size) && readAt(at, size, block))
          result = fromRawImage(block);
        break;
      }
    }
  }
  return result;
}

struct Block {
  std::size_t start, length, valueStart, valueBytes, childrenStart;
  std::u16string key;
  std::uint16_t type;
};

bool parseBlock(Bytes b, std::size_t start, std::size_t limit, Block& out) {
  std::uint16_t length, valueLength, type;
  if (!readU16(b, start, length) || !readU16(b, start + 2, valueLength) || !readU16(b, start + 4, type)) return false;
  if (length < 6 || start + length > limit) return false;
  out.start = start;
  out.length = length;
  out.type = type;
  out.key.clear();
  std::size_t p = start + 6;
  for (;;) {
    std::uint16_t c;
    if (p + 2 > start + length || !readU16(b, p, c)) return false;
    p += 2;
    if (c == 0) break;
    out.key.push_back(static_cast<char16_t>(c));
  }
  p = (p + 3) & ~std::size_t{3};
  // Text values count UTF-16 units; binary values count bytes.
  std::size_t vbytes = type == 1 ? static_cast<std::size_t>(valueLength) * 2 : valueLength;
  if (p > start + length) p = start + length;
  if (vbytes > start + length - p) vbytes = start + length - p;
  out.valueStart = p;
  out.valueBytes = vbytes;
  out.childrenStart = (p + vbytes + 3) & ~std::size_t{3};
  return true;
}

bool keyEquals(const std::u16string& key, const std::string& want) {
  if (key.size() != want.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char16_t a = key[i];
    char16_t b = static_cast<unsigned char>(want[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<char16_t>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> findVersionResource(Bytes image) {
  if (image.size() >= 2 && image[0] == 'M' && image[1] == 'Z') {
    MemoryImage memory(image);
    return fromPe(memory);
  }
  return fromRawImage(image);
}

std::optional<std::vector<std::uint8_t>> readVersionResource(std::FILE* f) {
  // A PE file is read by its headers, our own ELF file by its version section; anything else
  // is searched whole. The same reader on Windows: the system's version functions live in
  // version.dll, which is no KnownDLL and would be looked for in the program's folder first.
  // A failed seek or read (noted) ends the search: what follows it would be a guess.
  if (!f || !seekOrNote(f, 0)) return std::nullopt;
  std::uint8_t magic[2] = {0, 0};
  const bool whole = readOrNote(f, magic, 2);
  if (!whole && std::ferror(f)) return std::nullopt;
  if (whole && magic[0] == 'M' && magic[1] == 'Z') {
    const std::optional<std::uint64_t> size = streamLength(f);
    if (!size) {
      noteStreamFailure(f);
      return std::nullopt;
    }
    FileImage file(f, *size);
    return fromPe(file);
  }
  if (auto block = fromElfSection(f)) return block;
  if (std::ferror(f)) return std::nullopt;
  auto image = readWholeFile(f);
  if (!image) return std::nullopt;
  return findVersionResource(*image);
}

std::optional<std::vector<std::uint8_t>> readVersionResource(const std::string& path) {
  std::FILE* f = openFile(path, "rb");
  if (!f) return std::nullopt;
  auto block = readVersionResource(f);
  std::fclose(f);
  return block;
}

std::optional<std::vector<std::uint8_t>> queryVersionValue(Bytes block, const std::string& subBlock) {
  Block current;
  if (!parseBlock(block, 0, block.size(), current)) return std::nullopt;
  std::size_t i = 0;
  while (i < subBlock.size()) {
    while (i < subBlock.size() && subBlock[i] == '\\') ++i;
    if (i >= subBlock.size()) break;
    std::size_t j = subBlock.find('\\', i);
    if (j == std::string::npos) j = subBlock.size();
    std::string want = subBlock.substr(i, j - i);
    i = j;
    bool found = false;
    std::size_t end = current.start + current.length;
    for (std::size_t p = current.childrenStart; p + 6 <= end;) {
      Block child;
      if (!parseBlock(block, p, end, child)) break;
      if (keyEquals(child.key, want)) {
        current = child;
        found = true;
        break;
      }
      p = (p + child.length + 3) & ~std::size_t{3};
    }
    if (!found) return std::nullopt;
  }
  auto first = block.begin() + static_cast<std::ptrdiff_t>(current.valueStart);
  return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(current.valueBytes));
}

bool queryTranslation(Bytes block, std::uint16_t& language, std::uint16_t& codePage) {
  auto v = queryVersionValue(block, "\\VarFileInfo\\Translation");
  if (!v || v->size() < 4) return false;
  language = loadU16(v->data());
  codePage = loadU16(v->data() + 2);
  return true;
}

std::optional<std::string> queryVersionString(Bytes block, const std::string& subBlock) {
  auto v = queryVersionValue(block, subBlock);
  if (!v || v->empty()) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k + 1 < v->size(); k += 2) {
    char16_t c = static_cast<char16_t>(loadU16(v->data() + k));
    if (c == 0) break;
    int b = cp1250::byteFor(c);
    out.push_back(static_cast<char>(b < 0 ? '?' : b));
  }
  return out;
}

}  // namespace platform
