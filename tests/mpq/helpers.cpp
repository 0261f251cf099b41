/*
 * Produces reproducible test bytes, moves them to and from disk, and takes archive images apart
 * and puts them together again. A damaged archive usually goes through build, then edit, which
 * runs parse, the caller's change and store, then writeBytes, and readFile on the opened object.
 * parse and store mirror each other: both derive the table keys from the same two names, so a
 * layout change in one needs the same change in the other. Failed checks are reported to the
 * running test, which carries on after the helper returns.
 */
#include "helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/bytes.h"

namespace mpqtest {

TempDir::TempDir() {
  static int counter = 0;
  auto base = std::filesystem::temp_directory_path();
  std::random_device rd;
  for (;;) {
    // The counter separates folders within one process, the random number those of parallel
    // processes. create_directory gives false for a folder that already exists, so the loop then
    // tries another name.
    dir_ = base / ("brevanta-mpq-" + std::to_string(rd()) + "-" + std::to_string(++counter));
    if (std::filesystem::create_directory(dir_)) break;
  }
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing, which must not happen in
  // a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

Bytes readBytes(const std::string& path) {
  // A file that cannot be opened gives an empty result, the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // The state must not be zero, as the shifts and xors below would then give only zeros. Each byte
  // depends on the seed and its position alone, so a shorter pattern is a prefix of a longer one
  // with the same seed.
  std::uint32_t x = seed * 2654435761u + 12345;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 7);
  }
  return out;
}

Bytes text(std::size_t n) {
  static const char* words[] = {"Kill ", "the ", "Countess ", "in ",         "the ",    "Forgotten ",
                                "Tower", "\r\n", "Deckard ",  "Cain ",       "awaits ", "you ",
                                "at ",   "the ", "Rogue ",    "Encampment. "};
  Bytes out;
  std::uint32_t i = 7;
  while (out.size() < n) {
    i = i * 1103515245 + 12345;
    // The low bits of such a generator repeat after a few steps, so higher ones choose. The first
    // step gives 3429651764, which shifted is 52332, and modulo 16 is 12: "at ".
    const char* w = words[(i >> 16) % 16];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

Bytes build(mpqbuild::ArchiveBuilder& b) {
  Bytes out;
  EXPECT_TRUE(b.build(out)) << b.error();
  return out;
}

Read readFile(mpq::TMPQ& a, const std::string& name) {
  Read r;
  std::uint32_t n = a.ReadFile(name.c_str(), nullptr);
  r.status = a.status;
  r.ok = a.status == 0;
  // Copied after a failure too, so tests can compare what arrived before the read stopped.
  if (a.fileData) r.bytes.assign(a.fileData, a.fileData + a.fileLength);
  EXPECT_EQ(n, r.ok ? a.fileLength : 0u);
  return r;
}

Tables parse(const Bytes& archive, std::size_t offset) {
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  Tables t;
  platform::Bytes b(archive);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    EXPECT_TRUE(platform::readU32(b, offset + at, v));
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    EXPECT_TRUE(platform::readU16(b, offset + at, v));
    return v;
  };
  t.header = {u32(0), u32(4), u32(8), u16(12), u16(14), u32(16), u32(20), u32(24), u32(28)};
  auto load = [&](std::uint32_t pos, std::uint32_t count, const char* key) {
    std::size_t start = offset + pos;
    Bytes img;
    // The 64-bit product keeps a huge count from wrapping, and testing start first keeps the
    // subtraction from going below zero. A table that does not fit is deciphered from zeros, so it
    // keeps its count but holds meaningless entries.
    if (start <= archive.size() && count * 16ull <= archive.size() - start)
      img.assign(archive.begin() + static_cast<std::ptrdiff_t>(start),
                 archive.begin() + static_cast<std::ptrdiff_t>(start + count * 16ull));
    img.resize(count * 16ull);
    mpq::decryptWords(crypt, mpq::nameHash(crypt, key, mpq::kHashKey), img.data(), count * 4ll);
    return img;
  };
  Bytes h = load(t.header.hashTablePos, t.header.hashTableCount, "(hash table)");
  for (std::size_t i = 0; i < t.header.hashTableCount; ++i)
    t.hash.push_back({platform::loadU32(&h[i * 16]), platform::loadU32(&h[i * 16 + 4]),
                      platform::loadU32(&h[i * 16 + 8]), platform::loadU32(&h[i * 16 + 12])});
  Bytes k = load(t.header.blockTablePos, t.header.blockTableCount, "(block table)");
  for (std::size_t i = 0; i < t.header.blockTableCount; ++i)
    t.block.push_back({platform::loadU32(&k[i * 16]), platform::loadU32(&k[i * 16 + 4]),
                       platform::loadU32(&k[i * 16 + 8]), platform::loadU32(&k[i * 16 + 12])});
  return t;
}

void store(Bytes& archive, const Tables& t, std::size_t offset) {
  // The header's counts are written as they stand, while the tables take their length from the
  // vectors, so a test can make the two disagree.
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  auto put = [&](std::size_t at, std::uint32_t v) {
    if (archive.size() < at + 4) archive.resize(at + 4);
    platform::storeU32(&archive[at], v);
  };
  const mpq::ArchiveHeader& h = t.header;
  put(offset, h.signature);
  put(offset + 4, h.headerSize);
  put(offset + 8, h.archiveSize);
  // Two 16-bit fields share this word: version 0 and shift 3 give 0x00030000, which puts the 3 at
  // byte 14, where parse reads it.
  put(offset + 12, h.formatVersion | (static_cast<std::uint32_t>(h.sectorShift) << 16));
  put(offset + 16, h.hashTablePos);
  put(offset + 20, h.blockTablePos);
  put(offset + 24, h.hashTableCount);
  put(offset + 28, h.blockTableCount);
  auto write = [&](std::uint32_t pos, const Bytes& plain, const char* key) {
    Bytes img = plain;
    mpq::encryptWords(crypt, mpq::nameHash(crypt, key, mpq::kHashKey), img.data(),
                      static_cast<long long>(img.size() / 4));
    std::size_t start = offset + pos;
    if (archive.size() < start + img.size()) archive.resize(start + img.size());
    std::copy(img.begin(), img.end(), archive.begin() + static_cast<std::ptrdiff_t>(start));
  };
  Bytes hash(t.hash.size() * 16), block(t.block.size() * 16);
  for (std::size_t i = 0; i < t.hash.size(); ++i) {
    platform::storeU32(&hash[i * 16], t.hash[i].nameHashA);
    platform::storeU32(&hash[i * 16 + 4], t.hash[i].nameHashB);
    platform::storeU32(&hash[i * 16 + 8], t.hash[i].locale);
    platform::storeU32(&hash[i * 16 + 12], t.hash[i].blockIndex);
  }
  for (std::size_t i = 0; i < t.block.size(); ++i) {
    platform::storeU32(&block[i * 16], t.block[i].position);
    platform::storeU32(&block[i * 16 + 4], t.block[i].storedSize);
    platform::storeU32(&block[i * 16 + 8], t.block[i].fileSize);
    platform::storeU32(&block[i * 16 + 12], t.block[i].flags);
  }
  write(h.hashTablePos, hash, "(hash table)");
  write(h.blockTablePos, block, "(block table)");
}

void edit(Bytes& archive, const std::function<void(Tables&)>& change) {
  // Only the header and tables are rewritten; file data stays, so raising a block's sizes makes it
  // claim bytes it lacks. The archive must start at byte 0 of the image.
  Tables t = parse(archive);
  change(t);
  store(archive, t);
}

int slotOf(const Tables& t, const std::string& name) {
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  std::uint32_t a = mpq::nameHash(crypt, name.c_str(), mpq::kHashNameA);
  std::uint32_t b = mpq::nameHash(crypt, name.c_str(), mpq::kHashNameB);
  // Locale is not compared, so the first of several entries for a name wins.
  for (std::size_t i = 0; i < t.hash.size(); ++i)
    if (t.hash[i].nameHashA == a && t.hash[i].nameHashB == b) return static_cast<int>(i);
  return -1;
}

}  // namespace mpqtest

namespace mpqtest {
void give(mpq::TMPQ& a, const Bytes& data) {
  // malloc(0) may return null, so empty data still gets one byte, while the length handed over
  // stays 0.
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(data.size(), 1)));
  if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
  a.GiveFileData(bytes, static_cast<std::uint32_t>(data.size()));
}
}  // namespace mpqtest
