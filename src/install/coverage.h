// How much of a player's game the package translates, and which strings stay English.
//
// measureCoverage runs the table stage of an installation (the package's six tables, the
// dictionaries of the parts not chosen, the game's own tables from the same archives, the merge)
// and writes nothing. Its figures are counted by the merge itself as it places each string (a
// MergeObserver), so they can never disagree with what an installation would write.
//
// Parts: a string that took a package position belongs to the first part whose dictionary names
// that position (none: "no part", e.g. entries added to the package without a dictionary line).
// A string left English has no position; the game keeps its strings grouped by subject, so it
// is counted under the part of the placed strings on both sides of it when they agree, and
// under no part otherwise (at a border between parts, or at the end of a table, where later
// versions append their new strings).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/choices.h"

namespace state {
class SETUP;
}

namespace install {

inline constexpr int kCoverageTables = 3;  // string.tbl, expansionstring.tbl, patchstring.tbl
inline constexpr int kNoPart = 0;

// What became of a set of game strings. Every string falls in exactly one of the five columns.
struct CoverageCounts {
  std::uint32_t strings = 0;      // indexed strings of the game
  std::uint32_t exact = 0;        // Czech: the same key and English text
  std::uint32_t keyFallback = 0;  // Czech: the same key, another English text
  std::uint32_t x = 0;            // Czech: "x" strings placed by their text
  std::uint32_t english = 0;      // no partner in the package: English
  std::uint32_t reverted = 0;     // a partner, but its part is not chosen: English

  std::uint32_t translated() const { return exact + keyFallback + x; }
  // Strings the package has a partner for, chosen or not: how well it fits the game.
  std::uint32_t fitting() const { return translated() + reverted; }
  void add(const CoverageCounts& o);
};

// A string left English: its key and English text (Windows-1250), the part it is counted in
// and its number in the game's table.
struct UntranslatedString {
  std::string key, text;
  int part = kNoPart;
  std::uint32_t entry = 0;
};

struct TableCoverage {
  bool present = false;  // the game has this table (an installation merges and writes it)
  CoverageCounts counts;
  std::vector<UntranslatedString> untranslated;  // in the game's string order
};

struct CoverageReport {
  std::array<TableCoverage, kCoverageTables> tables;
  std::array<CoverageCounts, kDictionaryCount + 1> parts;  // parts 1..9; [kNoPart] for no part
  CoverageCounts total;
  std::array<std::uint8_t, 17> chosen{};  // the choices measured (numbered as optionChosen)
};

// The table files, "string.tbl" ... in report order.
const char* coverageTableName(int table);

// Runs the merge of an installation with `choices` and counts it. Leaves no trace: nothing is
// written and SETUP's file redirects are as before. Returns 0, or the number an installation
// would show for the failed step, with its message in SETUP's `message`.
std::int32_t measureCoverage(InstallChoices& choices, CoverageReport& out);

// The report for a terminal: one row per table and per part, then the totals in percent.
// Plain ASCII.
std::string formatCoverage(const CoverageReport& report);

// The strings left English, grouped by table: a line "# string.tbl" before each group, then
// one line per string in the text form of brevanta-tbl ("KEY<TAB>TEXT", UTF-8, escaped).
// Strings without a key or a text are left out (the package cannot translate them).
std::string formatUntranslated(const CoverageReport& report);

// Percent of `part` in `whole`, cut (not rounded) to one decimal, so that 89.96 shows as 89.9.
std::string percentText(std::uint32_t part, std::uint32_t whole, char decimalPoint = '.');

// `coverage [--parts LIST] [--untranslated FILE]` of the installer and of the package builder's
// `check`: the report on stdout, the strings left English into FILE, an installation's message
// on stderr when a table cannot be read. The parts are LIST (like install's), else those the
// install dialog would open with. Returns 0, 1 (a message was shown, or FILE cannot be
// written), 2 (LIST is not a parts list; nothing was printed).
struct CoverageCommand {
  const std::string* parts = nullptr;
  const std::string* untranslatedPath = nullptr;
  // The form of FILE; null: formatUntranslated. The package builder writes PO files with it.
  std::string (*formatList)(const CoverageReport&) = nullptr;
};
int runCoverageCommand(state::SETUP& setup, const CoverageCommand& command);

// The line the terminal's report adds when the package fits the game poorly (below 90 % of
// its strings have a partner, every part chosen); nothing for a good fit or when the tables
// cannot be read. Windows-1250.
std::optional<std::string> poorFitLine(state::SETUP& setup);

}  // namespace install
