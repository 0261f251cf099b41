// The checks the installer makes of what a player downloaded: the digest of the package kept in
// the installer itself (its seal), the digest file beside a separate package, and the list of
// digests a subtitle archive carries for its videos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mpq/sha256.h"

namespace mpq {

// The digest list inside an archive: one line per file, "<64 hex digits>  <name>" (the form of
// sha256sum), names as the archive holds them.
inline constexpr const char* kDigestListName = "(sha256)";
// Beside a separate archive: "<archive>.sha256", one such line naming the archive.
inline constexpr const char* kDigestFileSuffix = ".sha256";

struct DigestEntry {
  std::string name;
  Digest digest{};
};

// The 64 hex digits at the start of `text` (upper or lower case), or nothing.
std::optional<Digest> parseHexDigest(const char* text, std::size_t length);
// Every line of a digest list, or nothing when a line has not that form (a damaged list checks
// nothing rather than the wrong things). Empty lines are passed over; CR LF and LF both end a line.
std::optional<std::vector<DigestEntry>> parseDigestList(const std::uint8_t* bytes, std::size_t length);
std::string formatDigestList(const std::vector<DigestEntry>& entries);

// The seal: where in the installer's own file the package lies and its digest. The program
// carries the record with the length 0; the package builder fills it in when it appends the
// package. The record follows a 16-byte mark the builder looks for.
inline constexpr std::size_t kSealMarkSize = 16;
inline constexpr std::size_t kSealSize = 48;  // offset, length (little-endian 64-bit), digest
struct Seal {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: no package was sealed into this file
  Digest digest{};
};
Seal readSeal(const std::uint8_t* record);
void writeSeal(const Seal& seal, std::uint8_t* record);

// The digest of `length` bytes of an open file from `offset`, read in blocks; nothing when the
// file ends before (a download cut short) or a read fails.
std::optional<Digest> digestOfFile(std::FILE* file, std::uint64_t offset, std::uint64_t length);
// The same for a file by its path, from `offset` to its end when `length` is not given.
std::optional<Digest> digestOfPath(const std::string& path, std::uint64_t offset = 0,
                                   std::optional<std::uint64_t> length = std::nullopt);

}  // namespace mpq
