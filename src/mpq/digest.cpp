/*
 * Reads and writes SHA-256 digests as text lists and as binary seal records, and computes them
 * over a range of a file. Parsing is strict: one malformed line rejects the whole list. Computing
 * a digest gives either the hash of the complete range or nothing, so a failed or short read never
 * passes for a result.
 */
#include "mpq/digest.h"

#include "platform/bytes.h"

#include <algorithm>
#include <memory>
#include <new>

#include "mpq/fileio.h"
#include "platform/files.h"

namespace mpq {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Converts the first 64 characters and ignores the rest, which the caller must check. Each pair
// makes one byte: "3f" gives 3 << 4 | 15 = 63.
std::optional<Digest> parseHexDigest(const char* text, std::size_t length) {
  if (!text || length < 64) return std::nullopt;
  Digest d;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return d;
}

std::optional<std::vector<DigestEntry>> parseDigestList(const std::uint8_t* bytes, std::size_t length) {
  std::vector<DigestEntry> out;
  // No bytes at all is a valid empty list; a null pointer with a length is an error.
  if (!bytes) return length == 0 ? std::optional(out) : std::nullopt;
  const char* text = reinterpret_cast<const char*>(bytes);
  std::size_t at = 0;
  while (at < length) {
    std::size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    std::size_t stop = end;
    // Accepts both line endings; a line left empty by this is skipped.
    if (stop > at && text[stop - 1] == '\r') --stop;
    if (stop > at) {
      const std::optional<Digest> d = parseHexDigest(text + at, stop - at);
      // Then one or two blanks (sha256sum writes a star before a name read in binary mode).
      std::size_t name = at + 64;
      if (!d || name >= stop || text[name] != ' ') return std::nullopt;
      ++name;
      if (name < stop && (text[name] == ' ' || text[name] == '*')) ++name;
      // The name must have 1 to 255 bytes. With two blanks after the digest it starts at byte 66
      // of the line.
      if (name >= stop || stop - name > 255) return std::nullopt;
      DigestEntry e;
      e.name.assign(text + name, stop - name);
      if (e.name.find('\0') != std::string::npos) return std::nullopt;
      e.digest = *d;
      out.push_back(std::move(e));
    }
    // If the last line has no newline, this passes `length` and ends the loop.
    at = end + 1;
  }
  return out;
}

std::string formatDigestList(const std::vector<DigestEntry>& entries) {
  std::string out;
  // Two blanks and CR LF are both accepted by parseDigestList.
  for (const DigestEntry& e : entries) out += toHex(e.digest) + "  " + e.name + "\r\n";
  return out;
}

// The record holds the offset at byte 0, the length at byte 8 and the digest from byte 16; the
// caller must supply all of it.
Seal readSeal(const std::uint8_t* record) {
  Seal s;
  s.offset = platform::loadU64(record);
  s.length = platform::loadU64(record + 8);
  for (std::size_t i = 0; i < s.digest.size(); ++i) s.digest[i] = record[16 + i];
  return s;
}

void writeSeal(const Seal& seal, std::uint8_t* record) {
  for (int i = 0; i < 8; ++i) {
    // Low byte first on any host: offset 0x0102 starts with the bytes 02 01.
    record[i] = static_cast<std::uint8_t>(seal.offset >> (8 * i));
    record[8 + i] = static_cast<std::uint8_t>(seal.length >> (8 * i));
  }
  for (std::size_t i = 0; i < seal.digest.size(); ++i) record[16 + i] = seal.digest[i];
}

// The caller keeps ownership of the file, but its read position is moved. A length of 0 yields the
// digest of empty input.
std::optional<Digest> digestOfFile(std::FILE* file, std::uint64_t offset, std::uint64_t length) {
  std::uint64_t size = 0;
  if (!file || !io::seekTo(file, 0) || std::fseek(file, 0, SEEK_END) != 0 || !io::tell(file, size)) return std::nullopt;
  // Compared by subtraction, because offset + length could overflow; the first test keeps the
  // difference from wrapping.
  if (offset > size || length > size - offset || !io::seekTo(file, offset)) return std::nullopt;
  // A block of 256 KiB: few calls, and it stays in the processor's cache while it is hashed.
  constexpr std::size_t kBlock = 256 * 1024;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBlock]);
  if (!buffer) return std::nullopt;
  Sha256 hash;
  while (length != 0) {
    // The last block may be shorter: 600 KiB is read as 256, 256 and 88.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock));
    if (io::read(file, buffer.get(), n) != n) return std::nullopt;
    hash.update(buffer.get(), n);
    length -= n;
  }
  return hash.finish();
}

std::optional<Digest> digestOfPath(const std::string& path, std::uint64_t offset, std::optional<std::uint64_t> length) {
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return std::nullopt;
  std::optional<Digest> d;
  std::uint64_t size = 0;
  if (length) {
    d = digestOfFile(f, offset, *length);
  } else if (std::fseek(f, 0, SEEK_END) == 0 && io::tell(f, size) && offset <= size) {
    d = digestOfFile(f, offset, size - offset);
  }
  std::fclose(f);
  return d;
}

}  // namespace mpq
