// Small stdio helpers of the archive engine. A call that fails is noted with its file and the
// system's reason (platform::takeFileFailure), for the terminal to show under its message. Positions are 64-bit everywhere: Windows' long is
// 32-bit, so plain fseek and ftell would stop an archive (or the installer carrying one) at
// 2 GiB; the format itself addresses 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/files.h"
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace mpq::io {

inline bool seekTo(std::FILE* f, std::uint64_t position) {
  if (!f || position > static_cast<std::uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  const bool moved = _fseeki64(f, static_cast<__int64>(position), SEEK_SET) == 0;
#else
  static_assert(sizeof(off_t) == 8, "64-bit file positions");
  const bool moved = ::fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
  if (!moved) platform::noteStreamFailure(f);
  return moved;
}

// The stream's position; false when it cannot be told.
inline bool tell(std::FILE* f, std::uint64_t& out) {
  if (!f) return false;
#ifdef _WIN32
  __int64 n = _ftelli64(f);
#else
  off_t n = ::ftello(f);
#endif
  if (n < 0) {
    platform::noteStreamFailure(f);
    return false;
  }
  out = static_cast<std::uint64_t>(n);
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
  if (!f) return false;
#ifdef _WIN32
  const bool moved = _fseeki64(f, 0, SEEK_END) == 0;
#else
  const bool moved = ::fseeko(f, 0, SEEK_END) == 0;
#endif
  if (!moved) {
    platform::noteStreamFailure(f);
    return false;
  }
  return tell(f, out);
}

}  // namespace mpq::io
