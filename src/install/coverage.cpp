/*
 * Measures how much of the game's text the package translates, by running the dictionary stage and
 * the merge of an installation and watching them through an observer. The dictionary stage must
 * come first, because the positions it reports as reverted are needed when each merged game table
 * is tallied. The dictionaries are then read a second time to learn which part each package
 * position belongs to. The resulting report feeds the printed table, the list of strings left
 * English and the one-line warning about a poor fit.
 */
#include "install/coverage.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "install/dictionary.h"
#include "install/merge.h"
#include "install/terminal.h"
#include "mpq/tmpq.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/setup.h"

using platform::operator""_cz;

namespace install {

namespace {

// Where one game string got its text; position and kind mean something only when matched is true.
struct Placement {
  bool matched = false;
  std::uint32_t position = 0;
  MatchKind kind = MatchKind::exact;
};

// Collects what the dictionary stage and the merge report while they run.
class Recorder : public MergeObserver {
 public:
  std::array<std::vector<bool>, kCoverageTables> revertedAt;  // per pair, by package position
  std::vector<Placement>* placements = nullptr;               // the game table being merged

  void reverted(char pair, std::uint32_t position) override {
    const int i = pairIndex(pair);
    if (i < 0) return;
    // Grows on demand, so positions may come in any order: position 7 in an empty list makes it
    // eight long, with 0 to 6 false.
    if (revertedAt[i].size() <= position) revertedAt[i].resize(position + 1, false);
    revertedAt[i][position] = true;
  }
  void matched(std::uint32_t gameEntry, std::uint32_t position, MatchKind kind) override {
    // The pointer is null outside a merge, and entries past the measured count are ignored. A
    // later report for the same entry replaces the earlier one.
    if (placements && gameEntry < placements->size()) (*placements)[gameEntry] = {true, position, kind};
  }
  bool wasReverted(int pair, std::uint32_t position) const {
    return position < revertedAt[pair].size() && revertedAt[pair][position];
  }
};

// The part of each package position: the first part whose dictionary names it.
class PartMap : public DictionaryHandler {
 public:
  std::array<std::vector<std::uint8_t>, kCoverageTables> partOf;
  int part = kNoPart;

  void range(char pair, int first, int last) override {
    const int i = pairIndex(pair);
    if (i < 0) return;
    auto& parts = partOf[i];
    // The range includes last and is cut to the table: -2 to 3 on a table of two entries marks 0
    // and 1. The counter is wider than int, so a last of INT_MAX cannot overflow it.
    for (long long p = std::max(first, 0); p <= last && p < static_cast<long long>(parts.size()); ++p)
      if (parts[static_cast<std::size_t>(p)] == kNoPart)
        parts[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(part);
  }
  void redirect(const char*, const char*, const char*) override {}
  int at(int pair, std::uint32_t position) const {
    return position < partOf[pair].size() ? partOf[pair][position] : kNoPart;
  }
};

// The lists in map must already have their tables' sizes, since range() does not grow them. Rising
// part numbers make the lowest part win a position that several dictionaries name.
void readParts(state::SETUP& s, InstallChoices& choices, PartMap& map) {
  if (!s.package) return;
  for (int k = 1; k <= kDictionaryCount; ++k) {
    const std::string path = s.dirDict.str() + choices.dictName[k].str();
    s.package->ReadFile(path.c_str(), nullptr);
    if (s.package->status != 0) continue;  // a part without a dictionary has no strings of its own
    // Set before parsing, because range() stamps this number on the positions it is given.
    map.part = k;
    parseDictionary(s.package->fileData, s.package->fileLength, map);
  }
}

// Each string raises exactly one counter besides strings, so the five kinds add up to it. Reverted
// is tested before the match kind: an exact match that was turned back counts as reverted, not as
// exact.
void count(CoverageCounts& c, const Placement& placement, bool reverted) {
  ++c.strings;
  if (!placement.matched)
    ++c.english;
  else if (reverted)
    ++c.reverted;
  else if (placement.kind == MatchKind::exact)
    ++c.exact;
  else if (placement.kind == MatchKind::keyFallback)
    ++c.keyFallback;
  else
    ++c.x;
}

// The figures of one merged game table.
void tally(int table, const TBL& game, const std::vector<Placement>& placements, const Recorder& recorder,
           const PartMap& parts, CoverageReport& out) {
  TableCoverage& cover = out.tables[static_cast<std::size_t>(table)];
  cover.present = true;
  const std::size_t n = placements.size();
  std::vector<int> partOf(n, -1);
  for (std::size_t k = 0; k < n; ++k)
    if (placements[k].matched) partOf[k] = parts.at(table, placements[k].position);
  // Strings left English: the part of the nearest placed string before them, else after them.
  // A string left English between two placed strings of one part is of that part; one at a
  // border between parts or at either end of the table (where later versions append theirs)
  // is of no part.
  int before = kNoPart;
  // This pass gives every entry a part, replacing the -1 of the unmatched ones, so partOf can
  // serve as an index below.
  for (std::size_t k = 0; k < n; ++k) {
    if (placements[k].matched)
      before = partOf[k];
    else
      partOf[k] = before;
  }
  int after = kNoPart;
  // Going backwards, an English string keeps its part only if the next placed string has the same
  // one. Parts 3, ?, 3, ?, 5 are 3, 3, 3, 3, 5 after the first pass; here the fourth becomes
  // kNoPart, as 3 differs from 5, and the second stays 3.
  for (std::size_t k = n; k-- > 0;) {
    if (placements[k].matched)
      after = partOf[k];
    else if (partOf[k] != after)
      partOf[k] = kNoPart;
  }

  for (std::size_t k = 0; k < n; ++k) {
    const Placement& p = placements[k];
    const bool reverted = p.matched && recorder.wasReverted(table, p.position);
    count(cover.counts, p, reverted);
    count(out.parts[static_cast<std::size_t>(partOf[k])], p, reverted);
    count(out.total, p, reverted);
    // An English string with a null key or value is counted but not listed, so the list can be
    // shorter than the English figure.
    if (!p.matched && game.keys[k] && game.values[k])
      cover.untranslated.push_back({game.keys[k], game.values[k], partOf[k], static_cast<std::uint32_t>(k)});
  }
}

// The restore of what measuring changes in SETUP: its status, and the redirects that the
// dictionaries of the unchosen parts append to its file list.
class SetupGuard {
 public:
  // tail_ ends at the empty link after the last redirect. The entries present now must stay in the
  // list while the guard lives, as the pointer leads into the last of them.
  explicit SetupGuard(state::SETUP& s) : s_(s), status_(s.status) {
    tail_ = &s.fileList;
    while (*tail_) tail_ = &(*tail_)->next;
  }
  // Each round moves the next entry into the link and frees the one that was there, so just the
  // appended entries go, without recursion along the chain.
  ~SetupGuard() {
    while (*tail_) *tail_ = std::move((*tail_)->next);
    s_.status = status_;
  }
  SetupGuard(const SetupGuard&) = delete;
  SetupGuard& operator=(const SetupGuard&) = delete;

 private:
  state::SETUP& s_;
  std::int32_t status_;
  std::unique_ptr<state::FileRedirect>* tail_;
};

// Indexed by part number, in the order of kDictionaryNames: 5 is "item descriptions" here and
// "5itemproperties.dict" there.
const char* const kPartNames[kDictionaryCount + 1] = {
    "no part",           "town dialogues", "location names",   "quests",         "item names",
    "item descriptions", "game menu",      "Battle.net texts", "error messages", "skill tree"};

}  // namespace

void CoverageCounts::add(const CoverageCounts& o) {
  strings += o.strings;
  exact += o.exact;
  keyFallback += o.keyFallback;
  x += o.x;
  english += o.english;
  reverted += o.reverted;
}

const char* coverageTableName(int table) {
  static const char* const names[kCoverageTables] = {"string.tbl", "expansionstring.tbl", "patchstring.tbl"};
  return table >= 0 && table < kCoverageTables ? names[table] : "";
}

std::int32_t measureCoverage(InstallChoices& choices, CoverageReport& out) {
  state::SETUP& s = choices.setup();
  out = CoverageReport{};
  out.chosen = choices.optionChosen;
  std::int32_t result = 0;
  // Returns a nonzero value even when the step left 0 as its number, because callers take 0 as
  // success. Step "dict-m-tbl" with number 3 puts "dict-m-tbl3!" at the end of the message.
  auto fail = [&](const char* step, std::int32_t number) {
    s.message.format("%s %s%d!", s.textInstallError.c_str(), step, number);
    result = number != 0 ? number : -1;
    return result;
  };
  // Restores the status on every return below, but not s.message, which callers still need for the
  // failure text.
  SetupGuard guard(s);
  RunTables t;

  // The same steps, in the same order and from the same archives, as an installation run.
  const std::string files = s.dirFiles.str();
  if (!(t.strCz = readPackageTable(s, files.c_str(), s.nameStrCz.c_str()))) return fail("mpq-r-tbls1", s.status);
  if (!(t.strEn = readPackageTable(s, files.c_str(), s.nameStrEn.c_str()))) return fail("mpq-r-tbls2", s.status);
  if (s.hasExpansion) {
    if (!(t.expCz = readPackageTable(s, files.c_str(), s.nameExpCz.c_str()))) return fail("mpq-r-tble1", s.status);
    if (!(t.expEn = readPackageTable(s, files.c_str(), s.nameExpEn.c_str()))) return fail("mpq-r-tble2", s.status);
  }
  if (!(t.patchCz = readPackageTable(s, files.c_str(), s.namePatchCz.c_str()))) return fail("mpq-r-tblp1", s.status);
  if (!(t.patchEn = readPackageTable(s, files.c_str(), s.namePatchEn.c_str()))) return fail("mpq-r-tblp2", s.status);

  Recorder recorder;
  applyDictionaries(choices, t.strCz.get(), t.strEn.get(), t.expCz.get(), t.expEn.get(), t.patchCz.get(),
                    t.patchEn.get(), 36, 50, &recorder);
  // This stage's outcome is taken from choices.installResult, unlike the reads and merges, which
  // leave theirs in s.status.
  if (choices.installResult != 0) return fail("dict-m-tbl", choices.installResult);

  PartMap parts;
  const TBL* czOf[kCoverageTables] = {t.strCz.get(), t.expCz.get(), t.patchCz.get()};
  // Sized by the Czech tables, whose positions the matches refer to. Without the expansion its
  // list stays empty and at() answers kNoPart.
  for (int i = 0; i < kCoverageTables; ++i)
    if (czOf[i]) parts.partOf[static_cast<std::size_t>(i)].assign(czOf[i]->entryCount, kNoPart);
  readParts(s, choices, parts);

  const std::string eng = s.dirLngEng.str();
  struct Step {
    bool present;
    const char* name;
    const char* archive;
    TBL *cz, *en;
    std::unique_ptr<TBL>* game;
    const char *readStep, *mergeStep;
  };
  const bool patchTable = s.patchHasPatchStringTbl || s.hasExpansion;
  // The order must be that of czOf and coverageTableName, since one index serves them all. A table
  // is read from the patch archive when that holds a copy, otherwise from the base or expansion
  // archive.
  const Step steps[kCoverageTables] = {
      {true, s.nameStringTbl.c_str(), s.patchHasStringTbl ? s.namePatchD2.c_str() : s.nameD2data.c_str(), t.strCz.get(),
       t.strEn.get(), &t.gameString, "mpq-r-tbls3", "coll-m-tbls"},
      {s.hasExpansion, s.nameExpansionStringTbl.c_str(),
       s.patchHasExpansionStringTbl ? s.namePatchD2.c_str() : s.nameD2exp.c_str(), t.expCz.get(), t.expEn.get(),
       &t.gameExpansion, "mpq-r-tble3", "coll-m-tble"},
      {patchTable, s.namePatchStringTbl.c_str(), s.patchHasPatchStringTbl ? s.namePatchD2.c_str() : s.nameD2exp.c_str(),
       t.patchCz.get(), t.patchEn.get(), &t.gamePatch, "mpq-r-tblp3", "coll-m-tblp"},
  };
  for (int i = 0; i < kCoverageTables; ++i) {
    const Step& step = steps[i];
    if (!step.present) continue;
    *step.game = readGameTable(s, eng.c_str(), step.name, step.archive);
    TBL* game = step.game->get();
    if (!game) return fail(step.readStep, s.status);
    // A negative elementCount becomes 0 and a large one is cut to the entries that exist: 1200
    // with an entryCount of 1000 gives 1000. This keeps the tally's indexes inside the table.
    const std::uint32_t indexed =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(game->elementCount, 0)), game->entryCount);
    std::vector<Placement> placements(indexed);
    recorder.placements = &placements;
    mergeByReference(s, step.cz, step.en, game, &recorder);
    // The vector ends with this round of the loop, so the recorder must not keep pointing at it.
    recorder.placements = nullptr;
    if (s.status != 0) return fail(step.mergeStep, s.status);
    tally(i, *game, placements, recorder, parts, out);
  }
  return result;
}

std::string percentText(std::uint32_t part, std::uint32_t whole, char decimalPoint) {
  if (whole == 0) return "-";
  // Counts whole tenths of a percent in 64 bits, since part * 1000 could overflow 32. The rest is
  // cut, not rounded: 2 of 3 gives 666 and "66.6", and 9999 of 10000 stays "99.9", so "100.0"
  // means all of them.
  const unsigned long long tenths = static_cast<unsigned long long>(part) * 1000ULL / whole;
  return std::to_string(tenths / 10) + decimalPoint + std::to_string(tenths % 10);
}

std::string formatCoverage(const CoverageReport& r) {
  std::string out;
  char line[160];
  auto row = [&](const std::string& label, const CoverageCounts& c) {
    std::snprintf(line, sizeof line, "%-34s %7u %7u %7u %7u %7u %8u %8s %%\n", label.c_str(), c.strings, c.exact,
                  c.keyFallback, c.x, c.english, c.reverted, percentText(c.translated(), c.strings).c_str());
    out += line;
  };
  // The last heading is 10 wide to cover a row's 8-wide percentage and the " %" after it.
  std::snprintf(line, sizeof line, "%-34s %7s %7s %7s %7s %7s %8s %10s\n", "", "strings", "exact", "by key", "\"x\"",
                "English", "reverted", "translated");
  out += line;
  // The padding of an absent table is 34 less the name's length, which must not go below zero; the
  // longest name has 19 characters.
  for (int i = 0; i < kCoverageTables; ++i) {
    const TableCoverage& t = r.tables[static_cast<std::size_t>(i)];
    if (t.present)
      row(coverageTableName(i), t.counts);
    else
      out += std::string(coverageTableName(i)) + std::string(34 - std::string(coverageTableName(i)).size(), ' ') +
             " (the game has no such table)\n";
  }
  out += "\n";
  for (int k = 1; k <= kDictionaryCount; ++k) {
    std::string label = std::to_string(k) + " " + kPartNames[k];
    if (!r.chosen[static_cast<std::size_t>(k)]) label += " (not chosen)";
    row(label, r.parts[static_cast<std::size_t>(k)]);
  }
  // Shown when it has strings, so that the part rows still add up to the total.
  if (r.parts[kNoPart].strings) row(kPartNames[kNoPart], r.parts[kNoPart]);
  out += "\n";
  row("total", r.total);
  const CoverageCounts& c = r.total;
  // Each share is cut separately, so together they can print as slightly less than 100 %.
  out += "\ntranslated " + percentText(c.translated(), c.strings) + " % (exact " + percentText(c.exact, c.strings) +
         " %, by key " + percentText(c.keyFallback, c.strings) + " %, \"x\" " + percentText(c.x, c.strings) +
         " %), reverted by unchosen parts " + percentText(c.reverted, c.strings) + " %, left English " +
         percentText(c.english, c.strings) + " %\n";
  return out;
}

std::string formatUntranslated(const CoverageReport& r) {
  std::string out;
  for (int i = 0; i < kCoverageTables; ++i) {
    const TableCoverage& t = r.tables[static_cast<std::size_t>(i)];
    if (t.untranslated.empty()) continue;
    out += std::string("# ") + coverageTableName(i) + "\n";
    for (const UntranslatedString& u : t.untranslated)
      out += escapeTableText(u.key.c_str()) + "\t" + escapeTableText(u.text.c_str()) + "\n";
  }
  return out;
}

// Returns 0 on success, 1 when measuring or writing the list fails, and kTerminalBadPartsList for
// a parts list that cannot be used.
int runCoverageCommand(state::SETUP& s, const CoverageCommand& command) {
  InstallChoices choices(s);
  if (!chooseParts(choices, command.parts)) return kTerminalBadPartsList;
  choices.dropUnavailableChoices();
  CoverageReport report;
  if (measureCoverage(choices, report) != 0) {
    std::fprintf(stderr, "%s\n", platform::toUtf8(s.message.c_str()).c_str());
    return 1;
  }
  const std::string text = formatCoverage(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!command.untranslatedPath) return 0;
  const std::string list = command.formatList ? command.formatList(report) : formatUntranslated(report);
  const std::string& path = *command.untranslatedPath;
  // The name as typed, the system's own. "-" is the standard output, after the report.
  const bool toStdout = path == "-";
  std::FILE* f = toStdout ? stdout : platform::openFile(path, "wb");
  bool ok = f && std::fwrite(list.data(), 1, list.size(), f) == list.size();
  // Buffered data may fail to reach the disk only now, so this result counts too. It stands before
  // ok so that the file is closed even after a short write; stdout is flushed but left open.
  if (f) ok = (toStdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "%s cannot be written\n", path.c_str());
    return 1;
  }
  std::size_t strings = 0;
  for (const TableCoverage& t : report.tables) strings += t.untranslated.size();
  // Goes to stderr, so it does not mix with a list sent to stdout.
  std::fprintf(stderr, "%s: %s strings left English\n", path.c_str(), std::to_string(strings).c_str());
  return 0;
}

std::optional<std::string> poorFitLine(state::SETUP& s) {
  if (!s.package) return std::nullopt;
  InstallChoices all(s);  // every part chosen: how well the package fits, whatever is installed
  CoverageReport report;
  // Measuring overwrites the message on failure; this check is silent about failures, so the
  // caller's text is put back.
  const auto message = s.message;
  const bool failed = measureCoverage(all, report) != 0;
  s.message = message;
  const CoverageCounts& c = report.total;
  // Compares with 90 % in whole numbers: of 1000 strings, 900 fitting gives 9000 against 9000 and
  // no line, while 899 gives 8990 and a line saying "89,9". An empty table set gives no line
  // either.
  if (failed || c.strings == 0 || c.fitting() * 10ULL >= c.strings * 9ULL) return std::nullopt;
  platform::FixedText<128> line;
  line.format("Shoda s verzí hry: přeloženo jen %s %% textů, zbytek zůstane anglicky"_cz.c_str(),
              percentText(c.fitting(), c.strings, ',').c_str());
  return line.str();
}

}  // namespace install
