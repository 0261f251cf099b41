// Small stdio helpers of the archive engine. A call that fails is noted with its file and the
// system's reason (platform::takeFileFailure), for the terminal to show under its message.
// Positions are 64-bit everywhere (platform::seekStream and its kin): the format itself
// addresses 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"

namespace mpq::io {

inline bool seekTo(std::FILE* f, std::uint64_t position) {
  if (!f) return false;
  const bool moved = platform::seekStream(f, position);
  if (!moved) platform::noteStreamFailure(f);
  return moved;
}

// The stream's position; false when it cannot be told.
inline bool tell(std::FILE* f, std::uint64_t& out) {
  const auto at = platform::streamPosition(f);
  if (!at) {
    if (f) platform::noteStreamFailure(f);
    return false;
  }
  out = *at;
  return true;
}

// Short at the end of the file; a read error is noted as well.
inline std::size_t read(std::FILE* f, void* buffer, std::size_t length) {
  if (!f || length == 0) return 0;
  const std::size_t n = std::fread(buffer, 1, length, f);
  if (n != length && std::ferror(f)) platform::noteStreamFailure(f);
  return n;
}

inline std::size_t write(std::FILE* f, const void* buffer, std::size_t length) {
  if (!f || length == 0) return 0;
  const std::size_t n = std::fwrite(buffer, 1, length, f);
  if (n != length) platform::noteStreamFailure(f);
  return n;
}

// Hands the stream's buffered bytes to the system; false (and noted) when they were refused.
inline bool flush(std::FILE* f) {
  if (!f) return false;
  if (std::fflush(f) == 0) return true;
  platform::noteStreamFailure(f);
  return false;
}

// Length of the file behind an open stream; the position is left at the end.
inline bool length(std::FILE* f, std::uint64_t& out) {
  const auto n = platform::streamLength(f);
  if (!n) {
    if (f) platform::noteStreamFailure(f);
    return false;
  }
  out = *n;
  return true;
}

}  // namespace mpq::io
