// The mark before the installer's record of its package (the program's own copy is the record's
// initial bytes). The package builder looks for it to fill the record in; brevanta-mpq to find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mpq/digest.h"
#include "state/package_layout.h"

namespace mpqbuild {

inline constexpr const auto& kSealMark = state::layout::kSealMark;

// Where the record behind the one mark in `bytes` begins; nothing when there is no mark or more
// than one (then the builder could not tell which one the program reads).
inline std::optional<std::size_t> findSealRecord(std::string_view bytes) {
  const std::string_view mark(reinterpret_cast<const char*>(kSealMark), sizeof kSealMark);
  const std::size_t at = bytes.find(mark);
  if (at == std::string_view::npos || bytes.size() - at < mark.size() + mpq::kSealSize) return std::nullopt;
  if (bytes.find(mark, at + 1) != std::string_view::npos) return std::nullopt;
  return at + mark.size();
}

}  // namespace mpqbuild

namespace mpqbuild {

// A program's record before the builder fills it in: what a stand-in installer of a test holds.
inline std::string blankSealRecord() {
  std::string r(reinterpret_cast<const char*>(kSealMark), sizeof kSealMark);
  r.append(mpq::kSealSize, '\0');
  return r;
}

}  // namespace mpqbuild
