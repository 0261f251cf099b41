// Small stdio helpers of the archive engine. Positions are 64-bit inside the engine; the C
// library seeks with a long, so a position the host's long cannot hold is a failed seek
// rather than a wrapped one.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace mpq::io {

inline bool seekTo(std::FILE* f, std::uint64_t position) {
  if (!f || position > static_cast<std::uint64_t>(LONG_MAX)) return false;
  return std::fseek(f, static_cast<long>(position), SEEK_SET) == 0;
}

inline std::size_t read(std::FILE* f, void* buffer, std::size_t length) {
  if (!f || length == 0) return 0;
  return std::fread(buffer, 1, length, f);
}

inline std::size_t write(std::FILE* f, const void* buffer, std::size_t length) {
  if (!f || length == 0) return 0;
  return std::fwrite(buffer, 1, length, f);
}

// Length of the file behind an open stream; the position is left at the end.
inline bool length(std::FILE* f, std::uint64_t& out) {
  if (!f || std::fseek(f, 0, SEEK_END) != 0) return false;
  long n = std::ftell(f);
  if (n < 0) return false;
  out = static_cast<std::uint64_t>(n);
  return true;
}

}  // namespace mpq::io
