/*
 * Derives the crypt table from a fixed seed and uses it for hashing names and for ciphering 32-bit
 * words. The first four groups of 256 words serve the hash types, the fifth serves the cipher. A
 * file's key is itself a name hash, so hashing, keys and cipher must all use the same table.
 */
#include "mpq/cipher.h"

#include <cstring>

#include "platform/bytes.h"

namespace mpq {

void buildCryptTable(std::uint32_t* table) {
  std::uint32_t seed = 0x00100001;
  for (std::uint32_t i = 0; i < 256; ++i) {
    // The groups are filled side by side, since the seed sequence runs across them; swapping the
    // loops would give another table. The first two seeds end in 0x55C6 and 0x36E2, so word 0 is
    // 0x55C636E2.
    for (std::uint32_t g = 0; g < 5; ++g) {
      seed = (seed * 125 + 3) % 0x2AAAAB;
      std::uint32_t high = seed & 0xFFFF;
      seed = (seed * 125 + 3) % 0x2AAAAB;
      std::uint32_t low = seed & 0xFFFF;
      table[g * 256 + i] = (high << 16) | low;
    }
  }
}

std::uint32_t nameHash(const std::uint32_t* table, const char* name, std::uint32_t type) {
  std::uint32_t a = 0x7FED7FED;
  std::uint32_t b = 0xEEEEEEEE;
  const std::uint32_t* row = table + (type & 3) * 256;
  // Read as unsigned bytes: a character above 127 would otherwise index before the row.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    std::uint32_t c = *p;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    a = row[c] ^ (a + b);
    b = c + a + b + (b << 5) + 3;
  }
  return a;
}

using platform::loadU32;
using platform::storeU32;

void encryptWords(const std::uint32_t* table, std::uint32_t key, void* bytes, std::int64_t count) {
  std::uint8_t* p = static_cast<std::uint8_t*>(bytes);
  std::uint32_t s = 0xEEEEEEEE;
  for (std::int64_t i = 0; i < count; ++i, p += 4) {
    s += table[1024 + (key & 0xFF)];
    std::uint32_t plain = loadU32(p);
    storeU32(p, plain ^ (key + s));
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    // The running sum takes in the plain word, so each word depends on all before it, and a block
    // must be processed from its first word.
    s = plain + s + (s << 5) + 3;
  }
}

void decryptWords(const std::uint32_t* table, std::uint32_t key, void* bytes, std::int64_t count) {
  std::uint8_t* p = static_cast<std::uint8_t*>(bytes);
  std::uint32_t s = 0xEEEEEEEE;
  for (std::int64_t i = 0; i < count; ++i, p += 4) {
    s += table[1024 + (key & 0xFF)];
    // The plain word is recovered first because the sum below needs it, just as in encryptWords.
    std::uint32_t plain = loadU32(p) ^ (key + s);
    storeU32(p, plain);
    key = ((~key << 21) + 0x11111111) | (key >> 11);
    s = plain + s + (s << 5) + 3;
  }
}

const char* filePart(const char* name) {
  const char* slash = std::strrchr(name, '\\');
  return slash ? slash + 1 : name;
}

std::uint32_t fileKey(const std::uint32_t* table, const char* name, std::uint32_t position, std::uint32_t fileSize,
                      bool adjusted) {
  std::uint32_t key = nameHash(table, filePart(name), kHashKey);
  // With `adjusted`, moving or resizing the file changes its key, so its data must be enciphered
  // again.
  if (adjusted) key = (key + position) ^ fileSize;
  return key;
}

const std::uint32_t* sharedCryptTable() {
  // Built on the first call, and by one thread only; callers share the pointer and must not free
  // it.
  static const struct Table {
    std::uint32_t words[kCryptTableSize];
    Table() { buildCryptTable(words); }
  } table;
  return table.words;
}

}  // namespace mpq
