// Dictionary files of the translation's parts. Each line is either an entry range of a table
// pair ("S12", "S120-S135", "X 4 - X 9", "P7 P7") that reverts those entries to English, or a
// file redirect ("D2data.mpq:data\global\ui\a.dc6:data\local\ui\a.dc6") that takes a file of the
// file list from a game archive. Anything else is ignored, so '#' starts a comment.
//
// Both line forms are C scanf patterns and are read with sscanf, so that every corner of them
// (field counts, number widths, the closing white space) behaves as the package's authors expect:
//   range  "%[SXP]%4d%[ -]%[SXP]%4d%[ \n\r]"   2 fields: one entry; 6 fields: a range
//   file   "%[^.#\n\r]%[.]%3[a-zA-Z0-9]%[: ]%[^\n\r:]%[: ]%[^\n\r:]%[ \n\r]"   7 or 8 fields, ".mpq"
// Each line is scanned as a NUL-terminated copy of itself and its line break, so no pattern
// reads past the file's bytes or into the next line. A field longer than 127 characters is
// outside the format: its line is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace install {

class DictionaryHandler {
 public:
  virtual ~DictionaryHandler() = default;
  // Entries first..last (inclusive, first <= last; either may be negative) of pair 'S', 'X' or 'P'.
  virtual void range(char pair, int first, int last) = 0;
  // A redirect line: archive name (base "." extension), source and target names.
  virtual void redirect(const char* archive, const char* source, const char* target) = 0;
};

inline constexpr std::size_t kDictionaryFieldLimit = 127;

void parseDictionary(const std::uint8_t* bytes, std::size_t length, DictionaryHandler& handler);

}  // namespace install
