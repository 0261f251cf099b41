#include "install/tbl.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/bytes.h"
#include "platform/text.h"

namespace install {

namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
    t[i] = static_cast<std::uint16_t>(c);
  }
  return t;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();

// Offsets of the header fields and node fields in the file.
constexpr std::size_t kHdrCrc = 0, kHdrElements = 2, kHdrNodes = 4, kHdrVersion = 8, kHdrStrings = 9, kHdrMaxProbe = 13,
                      kHdrFileSize = 17;
constexpr std::size_t kNodeUsed = 0, kNodeEntry = 1, kNodeHash = 3, kNodeKey = 7, kNodeValue = 11, kNodeLength = 15;

// The game's format numbers strings and slots with 16 bits.
constexpr std::uint32_t kMaxEntries = 0x10000;
constexpr std::uint32_t kMaxElements = kTblMaxElements;
constexpr std::uint32_t kMaxValueLength = kTblMaxValueLength;

// A loaded table may hold at most this many times the image's bytes in texts.
constexpr std::uint32_t kLoadBudgetFactor = 64;

// Copies the zero-terminated text at `offset` of the image. Offset 0 means "no text". A text
// that starts outside the image or runs off its end makes the image malformed.
enum class TextResult { ok, none, malformed, noMemory };

// `budget` bounds the bytes copied in all: texts may legally share bytes, but an image whose
// nodes all point at one long text would otherwise make a small file cost gigabytes.
TextResult copyImageText(platform::Bytes image, std::uint32_t offset, std::uint64_t& budget, char*& out) {
  out = nullptr;
  if (offset == 0) return TextResult::none;
  if (offset >= image.size()) return TextResult::malformed;
  const auto* start = image.data() + offset;
  const std::size_t scan = static_cast<std::size_t>(std::min<std::uint64_t>(image.size() - offset, budget));
  const void* zero = std::memchr(start, 0, scan);
  if (!zero) return TextResult::malformed;
  auto len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
  budget -= len + 1;
  out = TBL::copyText(reinterpret_cast<const char*>(start), len);
  return out ? TextResult::ok : TextResult::noMemory;
}

// The free slots of a table being laid out. root(s) is the first free slot at or after s; slot n is
// a sentinel that stands for "wrap around to slot 0". Used slots point to their successor.
class FreeSlots {
 public:
  explicit FreeSlots(std::uint32_t n) : n_(n), parent_(new (std::nothrow) std::uint32_t[n + 1]) {
    if (parent_)
      for (std::uint32_t i = 0; i <= n; ++i) parent_[i] = i;
  }
  bool ok() const { return parent_ != nullptr; }

  // The slot that linear probing from `home` reaches first; marks it used. The caller never
  // places more nodes than there are slots, so a free slot always exists.
  std::uint32_t take(std::uint32_t home) {
    std::uint32_t slot = root(home);
    if (slot == n_) slot = root(0);
    parent_[slot] = slot + 1;
    return slot;
  }

 private:
  std::uint32_t root(std::uint32_t s) {
    std::uint32_t r = s;
    while (parent_[r] != r) r = parent_[r];
    while (parent_[s] != r) {
      const std::uint32_t next = parent_[s];
      parent_[s] = r;
      s = next;
    }
    return r;
  }

  std::uint32_t n_;
  std::unique_ptr<std::uint32_t[]> parent_;
};

}  // namespace

char* TBL::copyText(const char* text) {
  if (!text) return nullptr;
  return copyText(text, std::strlen(text));
}

char* TBL::copyText(const char* text, std::size_t length) {
  if (!text) return nullptr;
  auto* p = static_cast<char*>(std::malloc(length + 1));
  if (!p) return nullptr;
  std::memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

void TBL::freeText(char* text) { std::free(text); }

bool TBL::allocateEntries(std::uint32_t count) {
  keys = static_cast<char**>(std::calloc(count ? count : 1, sizeof(char*)));
  values = static_cast<char**>(std::calloc(count ? count : 1, sizeof(char*)));
  if (!keys || !values) {
    std::free(keys);
    std::free(values);
    keys = values = nullptr;
    return false;
  }
  return true;
}

void TBL::clear() {
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    if (keys) std::free(keys[i]);
    if (values) std::free(values[i]);
  }
  std::free(keys);
  std::free(values);
  keys = values = nullptr;
  elementCount = 0;
  entryCount = 0;
  header = TblHeader{};
  indexArray.reset();
  nodeArray.reset();
  layoutCapacity_ = 0;
  indexCapacity_ = 0;
}

TBL::~TBL() { clear(); }

void TBL::create(std::uint32_t entries, std::int32_t indexed) {
  clear();
  status = 0;
  if (indexed < 0 || static_cast<std::uint32_t>(indexed) > entries) {
    status = tblstatus::kMalformed;
    return;
  }
  if (!allocateEntries(entries)) {
    status = tblstatus::kOutOfMemory;
    return;
  }
  entryCount = entries;
  elementCount = indexed;
}

TBL::TBL(const std::uint8_t* image, std::size_t length) {
  status = 0;
  if (!image) return;
  const platform::Bytes b(image, length);

  std::uint16_t elements = 0;
  std::uint32_t nodes = 0;
  if (!platform::readU16(b, kHdrElements, elements) || !platform::readU32(b, kHdrNodes, nodes) ||
      length < kTblHeaderSize || elements > nodes) {
    status = tblstatus::kMalformed;
    return;
  }
  const std::uint64_t nodesStart = kTblHeaderSize + 2ull * elements;
  if (!platform::inRange(b, nodesStart, std::uint64_t{kTblNodeSize} * nodes)) {
    status = tblstatus::kMalformed;
    return;
  }

  // One mark per node: visited through the index. Bounded by the image size checked above.
  std::unique_ptr<std::uint8_t[]> visited(new (std::nothrow) std::uint8_t[nodes ? nodes : 1]());
  if (!visited || !allocateEntries(nodes)) {
    status = tblstatus::kOutOfMemory;
    return;
  }
  entryCount = nodes;  // so that clear() releases what was copied if the image turns out bad

  auto nodeAt = [&](std::uint32_t slot) {
    return static_cast<std::size_t>(nodesStart + std::uint64_t{kTblNodeSize} * slot);
  };
  auto fail = [&](std::int32_t code) {
    clear();
    status = code;
  };
  std::uint64_t budget = std::uint64_t{kLoadBudgetFactor} * length;
  auto take = [&](std::uint32_t offset, char*& out) {
    switch (copyImageText(b, offset, budget, out)) {
      case TextResult::malformed: return false;
      case TextResult::noMemory:
        status = tblstatus::kOutOfMemory;  // the text stays null and loading goes on
        break;
      default: break;
    }
    return true;
  };

  // The indexed strings, in string-number order. A slot that is outside the node array or that
  // the index names twice would make more entries than there are nodes: the image is refused.
  for (std::uint32_t i = 0; i < elements; ++i) {
    const std::uint32_t slot = platform::loadU16(image + kTblHeaderSize + 2 * i);
    if (slot >= nodes || visited[slot]) {
      fail(-2);
      return;
    }
    visited[slot] = 1;
    const std::size_t at = nodeAt(slot);
    if (!take(platform::loadU32(image + at + kNodeKey), keys[i]) ||
        !take(platform::loadU32(image + at + kNodeValue), values[i])) {
      fail(-2);
      return;
    }
  }

  // The remaining nodes in slot order; free nodes are no entries.
  std::uint32_t e = elements;
  for (std::uint32_t slot = 0; slot < nodes; ++slot) {
    if (visited[slot]) continue;
    const std::size_t at = nodeAt(slot);
    if (image[at + kNodeUsed] == kTblNodeFree) continue;
    if (!take(platform::loadU32(image + at + kNodeKey), keys[e]) ||
        !take(platform::loadU32(image + at + kNodeValue), values[e])) {
      fail(-2);
      return;
    }
    ++e;
  }

  elementCount = elements;
  entryCount = nodes;
}

std::uint32_t TBL::keyHashFull(const char* key) {
  if (!key) return 0;
  std::uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    // The game adds each byte as a signed char: 0x80..0xFF count as -128..-1.
    const auto c = static_cast<std::int32_t>(static_cast<signed char>(*p));
    h = (h << 4) + static_cast<std::uint32_t>(c);
    h = (h & 0x0FFFFFFFu) ^ ((h >> 24) & 0xF0u);
  }
  return h;
}

std::uint32_t TBL::keyHash(const char* key, std::uint32_t n) {
  if (!key || n == 0) return 0;
  return keyHashFull(key) % n;
}

std::uint16_t TBL::crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc) {
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>(kCrcTable[(bytes[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
  return crc;
}

std::uint32_t TBL::findFreeSlot(std::uint32_t& slot, std::uint32_t n) {
  if (!nodeArray || n == 0 || n > layoutCapacity_) {
    status = tblstatus::kOutOfMemory;
    return 0;
  }
  slot %= n;
  std::uint32_t steps = 0;
  while (steps < n && nodeArray[slot].used != kTblNodeFree) {
    slot = (slot + 1) % n;
    ++steps;
  }
  return steps;
}

void TBL::buildLayout() {
  status = 0;
  // What the file format can hold: 16-bit string and slot numbers, 16-bit value lengths and
  // 32-bit offsets. Anything else would be written as a file the game misreads.
  if (elementCount < 0 || static_cast<std::uint32_t>(elementCount) > entryCount || entryCount > kMaxEntries ||
      static_cast<std::uint32_t>(elementCount) > kMaxElements || (entryCount && (!keys || !values))) {
    status = tblstatus::kMalformed;
    return;
  }
  const auto elements = static_cast<std::uint32_t>(elementCount);

  if (!nodeArray || layoutCapacity_ != entryCount) {
    nodeArray.reset(new (std::nothrow) TblNode[entryCount ? entryCount : 1]);
    layoutCapacity_ = nodeArray ? entryCount : 0;
    if (!nodeArray) {
      status = tblstatus::kOutOfMemory;
      return;
    }
  }
  if (!indexArray || indexCapacity_ != elementCount) {
    indexArray.reset(new (std::nothrow) std::uint16_t[elements ? elements : 1]);
    indexCapacity_ = indexArray ? elementCount : 0;
    if (!indexArray) {
      status = tblstatus::kOutOfMemory;
      return;
    }
  }
  for (std::uint32_t i = 0; i < elements; ++i) indexArray[i] = 0;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    nodeArray[i] = TblNode{};
    nodeArray[i].used = kTblNodeFree;
  }

  // An indexed string always has a key and a value in the file: the game follows both offsets.
  for (std::uint32_t i = 0; i < elements; ++i) {
    if (!keys[i]) keys[i] = copyText("");
    if (!values[i]) values[i] = copyText("");
    if (!keys[i] || !values[i]) {
      status = tblstatus::kOutOfMemory;
      return;
    }
  }

  const std::uint64_t stringsOffset = kTblHeaderSize + 2ull * elements + std::uint64_t{kTblNodeSize} * entryCount;
  std::uint64_t textBytes = 0;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    if (keys[i]) textBytes += std::strlen(keys[i]) + 1;
    if (values[i]) {
      const std::size_t len = std::strlen(values[i]) + 1;
      if (len > kMaxValueLength) {
        status = tblstatus::kMalformed;
        return;
      }
      textBytes += len;
    }
  }
  if (stringsOffset + textBytes > 0xFFFFFFFFull) {
    status = tblstatus::kMalformed;
    return;
  }

  header = TblHeader{};
  header.elementCount = static_cast<std::uint16_t>(elements);
  header.nodeCount = entryCount;
  header.version = 1;
  header.stringsOffset = static_cast<std::uint32_t>(stringsOffset);
  header.fileSize = static_cast<std::uint32_t>(stringsOffset + textBytes);

  auto pos = static_cast<std::uint32_t>(stringsOffset);
  std::uint16_t crc = 0xFFFF;
  std::uint32_t maxSteps = 0;

  // Placing a node is a linear probe from the key's home slot (findFreeSlot). The game's tables
  // hold thousands of strings under the one key "x", which all share a home slot, so probing node
  // by node would cost time quadratic in the table size. The same free slot is found through a
  // "next free slot" forest with path compression: identical layout, near-linear time.
  FreeSlots freeSlots(entryCount);
  if (!freeSlots.ok()) {
    status = tblstatus::kOutOfMemory;
    return;
  }
  auto place = [&](std::uint32_t home, std::uint32_t& steps) {
    const std::uint32_t slot = freeSlots.take(home);
    steps = slot >= home ? slot - home : slot + entryCount - home;
    return slot;
  };

  // Indexed strings first, so that each takes its home slot when it is free.
  for (std::uint32_t i = 0; i < elements; ++i) {
    std::uint32_t steps = 0;
    const std::uint32_t slot = place(keyHash(keys[i], entryCount), steps);
    if (steps > maxSteps) maxSteps = steps;
    indexArray[i] = static_cast<std::uint16_t>(slot);
    TblNode& node = nodeArray[slot];
    node.used = 1;
    node.entry = static_cast<std::uint16_t>(i);
    node.hashValue = slot;

    const std::size_t keyLen = std::strlen(keys[i]) + 1;
    node.keyOffset = pos;
    crc = crc16(reinterpret_cast<const std::uint8_t*>(keys[i]), keyLen, crc);
    pos += static_cast<std::uint32_t>(keyLen);

    const std::size_t valueLen = std::strlen(values[i]) + 1;
    node.valueOffset = pos;
    node.valueLength = static_cast<std::uint16_t>(valueLen);
    crc = crc16(reinterpret_cast<const std::uint8_t*>(values[i]), valueLen, crc);
    pos += static_cast<std::uint32_t>(valueLen);
  }
  header.crc = crc;
  header.maxProbe = maxSteps + 1;

  // The other entries take whatever slots are left; they count neither in the crc nor in maxProbe.
  for (std::uint32_t i = elements; i < entryCount; ++i) {
    std::uint32_t steps = 0;
    const std::uint32_t slot = place(keyHash(keys[i], entryCount), steps);
    TblNode& node = nodeArray[slot];
    node.used = 0;
    node.entry = static_cast<std::uint16_t>(i);
    node.hashValue = slot;
    if (keys[i]) {
      node.keyOffset = pos;
      pos += static_cast<std::uint32_t>(std::strlen(keys[i]) + 1);
    }
    if (values[i]) {
      const std::size_t valueLen = std::strlen(values[i]) + 1;
      node.valueOffset = pos;
      node.valueLength = static_cast<std::uint16_t>(valueLen);
      pos += static_cast<std::uint32_t>(valueLen);
    }
  }
}

std::uint8_t* TBL::serialize(std::size_t& length) {
  status = 0;
  length = 0;
  std::uint64_t textBytes = 0;
  for (std::uint32_t i = 0; keys && values && i < entryCount; ++i) {
    if (keys[i]) textBytes += std::strlen(keys[i]) + 1;
    if (values[i]) textBytes += std::strlen(values[i]) + 1;
  }
  if (!keys || entryCount == 0 || textBytes == 0) {
    status = tblstatus::kNothingToWrite;
    return nullptr;
  }
  // Without a layout for exactly these entries there is nothing consistent to write.
  if (!nodeArray || !indexArray || layoutCapacity_ != entryCount || indexCapacity_ != elementCount ||
      header.nodeCount != entryCount) {
    status = tblstatus::kNothingToWrite;
    return nullptr;
  }
  const std::uint64_t total = kTblHeaderSize + 2ull * static_cast<std::uint32_t>(elementCount) +
                              std::uint64_t{kTblNodeSize} * entryCount + textBytes;
  if (total != header.fileSize || header.stringsOffset + textBytes != total) {
    status = tblstatus::kMalformed;  // texts changed after buildLayout: the offsets would point into the wrong bytes
    return nullptr;
  }

  // Each node must point where its entry's texts are about to be written.
  std::unique_ptr<std::uint32_t[]> slotOf(new (std::nothrow) std::uint32_t[entryCount]);
  if (!slotOf) {
    status = tblstatus::kOutOfMemory;
    return nullptr;
  }
  for (std::uint32_t i = 0; i < entryCount; ++i) slotOf[i] = kMaxEntries;
  for (std::uint32_t s = 0; s < entryCount; ++s) {
    const std::uint32_t e = nodeArray[s].entry;
    if (nodeArray[s].used == kTblNodeFree || e >= entryCount || slotOf[e] != kMaxEntries) {
      status = tblstatus::kMalformed;
      return nullptr;
    }
    slotOf[e] = s;
  }
  std::uint64_t pos = header.stringsOffset;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const TblNode& node = nodeArray[slotOf[i]];
    if (keys[i]) {
      if (node.keyOffset != pos) status = tblstatus::kMalformed;
      pos += std::strlen(keys[i]) + 1;
    } else if (node.keyOffset != 0) {
      status = tblstatus::kMalformed;
    }
    if (values[i]) {
      if (node.valueOffset != pos) status = tblstatus::kMalformed;
      pos += std::strlen(values[i]) + 1;
    } else if (node.valueOffset != 0) {
      status = tblstatus::kMalformed;
    }
  }
  if (status != 0) return nullptr;

  auto* out = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(total)));
  if (!out) {
    status = tblstatus::kOutOfMemory;
    return nullptr;
  }
  platform::storeU16(out + kHdrCrc, header.crc);
  platform::storeU16(out + kHdrElements, header.elementCount);
  platform::storeU32(out + kHdrNodes, header.nodeCount);
  out[kHdrVersion] = header.version;
  platform::storeU32(out + kHdrStrings, header.stringsOffset);
  platform::storeU32(out + kHdrMaxProbe, header.maxProbe);
  platform::storeU32(out + kHdrFileSize, header.fileSize);

  std::uint8_t* p = out + kTblHeaderSize;
  for (std::int32_t i = 0; i < elementCount; ++i, p += 2) platform::storeU16(p, indexArray[i]);
  for (std::uint32_t s = 0; s < entryCount; ++s, p += kTblNodeSize) {
    const TblNode& node = nodeArray[s];
    p[kNodeUsed] = node.used;
    platform::storeU16(p + kNodeEntry, node.entry);
    platform::storeU32(p + kNodeHash, node.hashValue);
    platform::storeU32(p + kNodeKey, node.keyOffset);
    platform::storeU32(p + kNodeValue, node.valueOffset);
    platform::storeU16(p + kNodeLength, node.valueLength);
  }
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    for (const char* text : {keys[i], values[i]}) {
      if (!text) continue;
      const std::size_t len = std::strlen(text) + 1;
      std::memcpy(p, text, len);
      p += len;
    }
  }
  length = static_cast<std::size_t>(total);
  return out;
}

std::string escapeTableText(const char* cp1250Text) {
  if (!cp1250Text) return "\\N";
  return escapeText(platform::toUtf8(cp1250Text));
}

std::string escapeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace install
