// The demo game's English string tables: the first version of each table from
// assets/demo-game/strings, the changes of each later version applied in order, and, for the
// full-size game, generated entries that grow the tables to the real game's size.
#pragma once

#include <string>
#include <vector>

#include "tbl/tbl_text.h"

namespace demogame {

enum class TableId { string, expansion, patch };

// "string", "expansionstring", "patchstring": the asset name and the table's file name stem.
const char* tableName(TableId id);

// The game versions the demo game knows, oldest first.
const std::vector<std::string>& knownVersions();
bool isKnownVersion(const std::string& version);

// The first version a table exists in ("1.00", or "1.09" for the expansion's table).
const char* firstVersion(TableId id);

// The folder of the demo strings (assets/demo-game/strings of the source tree unless changed).
std::string defaultStringsDir();

struct TableRequest {
  TableId id = TableId::string;
  std::string version = "1.11";
  bool fullSize = false;
};

// The table of that version. For a version older than the table's first version, the first
// version. False with a message when an asset is missing or a change names an entry that the
// table does not hold.
bool demoTable(const std::string& stringsDir, const TableRequest& request, tbltext::Table& out, std::string& error);

// Entry counts the full-size tables grow to.
std::size_t fullSizeTarget(TableId id);

}  // namespace demogame
