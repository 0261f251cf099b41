// The text form of a string table, as `brevanta-tbl dump` writes it and `build` reads it:
// UTF-8, one entry per line "KEY<TAB>VALUE" in entry order, the indexed entries first, then a
// line "---", then the other entries. In a text, backslash, tab, line feed and carriage return
// are written \\ \t \n \r, and a missing text is written \N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/tbl.h"

namespace tbltext {

// One entry, texts in Windows-1250 as the table keeps them; nullopt = no text.
struct Entry {
  std::optional<std::string> key;
  std::optional<std::string> value;
};

struct Table {
  std::vector<Entry> indexed;  // string numbers 0, 1, ...
  std::vector<Entry> others;   // the remaining nodes
};

// A field is escaped by install::escapeTableText.

// The whole dump of a loaded table.
std::string dump(const install::TBL& table);

// Parses the text form. On a fault returns false and names the 1-based line and the reason.
bool parse(std::string_view utf8, Table& out, std::size_t& errorLine, std::string& error);

// The text form of a Table (what dump would print for the table built from it).
std::string format(const Table& table);

// A TBL holding the entries of `table`; its status tells whether that worked.
std::unique_ptr<install::TBL> makeTable(const Table& table);

// buildLayout + serialize of a table into a byte vector; returns the table status (0 on success).
std::int32_t writeImage(install::TBL& table, std::vector<std::uint8_t>& image);

// Reads a whole file through the platform layer; nullopt when it cannot be read, with the
// system's reason in `reason` when one is asked for.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string* reason = nullptr);
// Writes a whole file; false (the reason in `reason`) when any write or the close fails.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* reason = nullptr);

}  // namespace tbltext
