// Bounds-checked little-endian access to outside bytes. Every parser of files that come from
// outside the program reads through these: nothing is cast from raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform {

using Bytes = std::span<const std::uint8_t>;

inline bool inRange(Bytes b, std::size_t offset, std::size_t length) {
  return offset <= b.size() && length <= b.size() - offset;
}

inline bool readU8(Bytes b, std::size_t offset, std::uint8_t& out) {
  if (!inRange(b, offset, 1)) return false;
  out = b[offset];
  return true;
}

inline bool readU16(Bytes b, std::size_t offset, std::uint16_t& out) {
  if (!inRange(b, offset, 2)) return false;
  out = static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
  return true;
}

inline bool readU32(Bytes b, std::size_t offset, std::uint32_t& out) {
  if (!inRange(b, offset, 4)) return false;
  out = static_cast<std::uint32_t>(b[offset]) | (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
        (static_cast<std::uint32_t>(b[offset + 2]) << 16) | (static_cast<std::uint32_t>(b[offset + 3]) << 24);
  return true;
}

inline bool readU64(Bytes b, std::size_t offset, std::uint64_t& out) {
  std::uint32_t low, high;
  if (!readU32(b, offset, low) || !readU32(b, offset + 4, high)) return false;
  out = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

inline bool readI32(Bytes b, std::size_t offset, std::int32_t& out) {
  std::uint32_t u;
  if (!readU32(b, offset, u)) return false;
  out = static_cast<std::int32_t>(u);
  return true;
}

// Unchecked forms for buffers whose size the caller has already proved.
inline std::uint16_t loadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t loadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Written out whole, so that compilers make it one load on a little-endian processor.
inline std::uint64_t loadU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[1]) << 8) |
         (static_cast<std::uint64_t>(p[2]) << 16) | (static_cast<std::uint64_t>(p[3]) << 24) |
         (static_cast<std::uint64_t>(p[4]) << 32) | (static_cast<std::uint64_t>(p[5]) << 40) |
         (static_cast<std::uint64_t>(p[6]) << 48) | (static_cast<std::uint64_t>(p[7]) << 56);
}
inline void storeU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace platform
