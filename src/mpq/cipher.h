// The MPQ format's crypt table, name hash and block cipher. The archive object keeps its own
// copy of the table; tools that write archives without opening one use these free functions.
#pragma once

#include <cstdint>

namespace mpq {

inline constexpr std::uint32_t kCryptTableSize = 1280;  // five groups of 256 words

// Hash types: the slot of a name, its two check words, and keys.
inline constexpr std::uint32_t kHashSlot = 0;
inline constexpr std::uint32_t kHashNameA = 1;
inline constexpr std::uint32_t kHashNameB = 2;
inline constexpr std::uint32_t kHashKey = 3;

void buildCryptTable(std::uint32_t* table);  // fills kCryptTableSize words

// Hash of a name (NUL-terminated); ASCII letters are folded to upper case, nothing else changes.
std::uint32_t nameHash(const std::uint32_t* table, const char* name, std::uint32_t type);

// The block cipher over `count` little-endian 32-bit words held at `bytes` (count <= 0: nothing).
// Working on the byte image keeps the archive's byte order whatever the host's.
void encryptWords(const std::uint32_t* table, std::uint32_t key, void* bytes, std::int64_t count);
void decryptWords(const std::uint32_t* table, std::uint32_t key, void* bytes, std::int64_t count);

// The part of an archive name after its last backslash: file keys are made from it.
const char* filePart(const char* name);

// The key of a file's data: the hash of its file part, adjusted by its position and size when
// the block says so.
std::uint32_t fileKey(const std::uint32_t* table, const char* name, std::uint32_t position, std::uint32_t fileSize,
                      bool adjusted);

// A process-wide copy of the crypt table for code that has no archive object at hand.
const std::uint32_t* sharedCryptTable();

}  // namespace mpq
