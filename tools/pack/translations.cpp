#include "translations.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "package.h"
#include "platform/files.h"
#include "install/tbl.h"
#include "state/setup.h"
#include "tbl/tbl_text.h"
#include "translations_po.h"

namespace pack {

namespace {

// One string of a list: its table (0 string, 1 expansion, 2 patch), its line as written and
// where it stands.
struct Listed {
  int table = 0;
  std::string line;
  tbltext::Entry entry;
  std::size_t lineNo = 0;
};

int tableNamed(const std::string& name) {
  for (int i = 0; i < install::kCoverageTables; ++i)
    if (name == install::coverageTableName(i)) return i;
  return -1;
}

// The translated strings of a PO file as a list; `translated` picks the Czech side.
bool readPoList(const std::string& path, bool translated, std::vector<Listed>& out, Fault& fault) {
  std::vector<PoString> strings;
  if (!readPoStrings(path, translated, strings, fault)) return false;
  for (PoString& s : strings) {
    std::string line = install::escapeTableText(s.key.c_str()) + "\t" + install::escapeTableText(s.text.c_str());
    out.push_back({s.table, std::move(line), {std::move(s.key), std::move(s.text)}, s.line});
  }
  return true;
}

// A list as `coverage --untranslated` writes it: "# TABLE" lines open the groups, other lines
// beginning with '#' and blank lines are passed over, every other line is one entry. A PO file
// (FILE.po) holds both lists: `translated` picks the Czech one.
bool readList(const std::string& path, bool translated, std::vector<Listed>& out, Fault& fault) {
  if (isPoFile(path)) return readPoList(path, translated, out, fault);
  std::string text;
  if (!readSource(path, text, fault)) return false;
  auto lines = splitLines(text);
  int table = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("# ", 0) == 0 && tableNamed(line.substr(2)) >= 0) {
      table = tableNamed(line.substr(2));
      continue;
    }
    if (isCommentOrBlank(line)) continue;
    if (table < 0) {
      fault = {path, i + 1, "a string before the first table line (# string.tbl, # expansionstring.tbl, # patchstring.tbl)"};
      return false;
    }
    tbltext::Table one;
    std::size_t bad = 0;
    std::string why;
    if (line == "---" || !tbltext::parse(line + "\n", one, bad, why) || one.indexed.size() != 1) {
      fault = {path, i + 1, why.empty() ? "not a string line KEY<TAB>TEXT" : why};
      return false;
    }
    const tbltext::Entry& e = one.indexed[0];
    if (!e.key || !e.value) {
      fault = {path, i + 1, "a string needs a key and a text"};
      return false;
    }
    out.push_back({table, line, e, i + 1});
  }
  return true;
}

// The source with `lines` put before its "---" line (the end of the indexed entries).
bool insertIndexed(const std::string& path, const std::string& lines, std::string& out, Fault& fault) {
  std::string text;
  if (!readSource(path, text, fault)) return false;
  std::size_t at = text.rfind("\n---\n");
  if (text.rfind("---\n", 0) == 0) at = 0;
  else if (at != std::string::npos) at += 1;
  if (at == std::string::npos) {
    fault = {path, 0, "has no --- line after its indexed entries"};
    return false;
  }
  const bool crlf = at >= 2 && text[at - 2] == '\r';
  std::string block = lines;
  if (crlf) {
    block.clear();
    for (char c : lines) block += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  out = text.substr(0, at) + block + text.substr(at);
  return true;
}

bool writeWhole(const std::string& path, const std::string& text, Fault& fault) {
  return writeWholeFile(path, text.data(), text.size(), fault);
}

}  // namespace

const char* const kPairFiles[install::kCoverageTables][2] = {
    {"strings/stren.txt", "strings/strcz.txt"}, {"strings/expen.txt", "strings/expcz.txt"},
    {"strings/patchen.txt", "strings/patchcz.txt"}};

int checkCoverage(const std::string& sourceDir, const std::string& gameDir, const install::CoverageCommand& command,
                  Fault& fault) {
  PackageContents contents;
  if (!collectPackage(sourceDir, {}, contents, fault)) return 1;
  // The installer finds its package in its own file; here the package file is that file.
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec) /
                                          ("brevanta-check-" +
                                           std::to_string(std::hash<std::string>{}(sourceDir + gameDir) ^
                                                          static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count())) +
                                           ".mpq");
  if (!writeArchive(contents, temporary.string(), fault)) return 1;
  auto game = toCp1250(gameDir);
  if (!game) {
    platform::deleteFile(temporary.string());
    fault = {gameDir, 0, "the game folder's name has a character the game's texts cannot hold"};
    return 1;
  }
  int result = 1;
  {
    state::StartOptions options;
    options.executablePath = temporary.string();
    options.gameDir = *game;
    state::SETUP setup(options);
    // Without a version resource of its own the package's host leaves a status that only the
    // report's first line would show; no game folder, or no package, leaves no package open.
    if (!setup.package) {
      fault = {gameDir, 0, "no game the installer can use (start-up status " + std::to_string(setup.status) + ")"};
    } else {
      result = install::runCoverageCommand(setup, command);
    }
  }
  platform::deleteFile(temporary.string());
  return result;
}

bool addTranslations(const std::string& sourceDir, const std::string& englishPath, const std::string& czechPath,
                     std::size_t& added, Fault& fault) {
  added = 0;
  std::vector<Listed> english, czech;
  if (!readList(englishPath, false, english, fault) || !readList(czechPath, true, czech, fault)) return false;
  if (english.size() != czech.size()) {
    fault = {czechPath, 0,
             "has " + std::to_string(czech.size()) + " strings, " + englishPath + " has " + std::to_string(english.size())};
    return false;
  }
  std::array<std::string, install::kCoverageTables> enLines, czLines;
  std::array<std::vector<std::size_t>, install::kCoverageTables> firstLines;  // the Czech lines of each table
  for (std::size_t i = 0; i < english.size(); ++i) {
    const Listed& e = english[i];
    const Listed& c = czech[i];
    if (e.table != c.table || *e.entry.key != *c.entry.key) {
      fault = {czechPath, c.lineNo,
               "the table or key differs from line " + std::to_string(e.lineNo) + " of " + englishPath};
      return false;
    }
    // What the string table cannot hold is refused here, with its line, rather than by the next
    // build of the package, which could only name the table.
    for (const Listed* l : {&e, &c}) {
      if (l->entry.value->size() + 1 > install::kTblMaxValueLength) {
        fault = {l == &e ? englishPath : czechPath, l->lineNo,
                 "the text is " + std::to_string(l->entry.value->size()) + " bytes; a string table holds at most " +
                     std::to_string(install::kTblMaxValueLength - 1) + " in one text"};
        return false;
      }
    }
    if (printfConversions(*c.entry.value) != printfConversions(*e.entry.value)) {
      fault = {czechPath, c.lineNo,
               "the printf conversions \"" + printfConversions(*c.entry.value) + "\" differ from the English \"" +
                   printfConversions(*e.entry.value) + "\""};
      return false;
    }
    enLines[static_cast<std::size_t>(e.table)] += e.line + "\n";
    czLines[static_cast<std::size_t>(c.table)] += c.line + "\n";
    firstLines[static_cast<std::size_t>(c.table)].push_back(c.lineNo);
  }
  // Everything is composed before anything is written.
  std::vector<std::pair<std::string, std::string>> writes;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    if (enLines[static_cast<std::size_t>(t)].empty()) continue;
    for (int side = 0; side < 2; ++side) {
      const std::string path = joinPath(sourceDir, kPairFiles[t][side]);
      std::string text;
      if (!insertIndexed(path, side == 0 ? enLines[static_cast<std::size_t>(t)] : czLines[static_cast<std::size_t>(t)],
                         text, fault))
        return false;
      // The source as it would be must still make a table; the sources stay as they are when not.
      tbltext::Table table;
      std::size_t badLine = 0;
      std::string why;
      if (!tbltext::parse(text, table, badLine, why)) {
        fault = {path, badLine, why};
        return false;
      }
      const std::vector<std::size_t>& lines = firstLines[static_cast<std::size_t>(t)];
      if (table.indexed.size() > install::kTblMaxElements) {
        const std::size_t over = table.indexed.size() - install::kTblMaxElements;  // of the strings added
        fault = {czechPath, lines[lines.size() - over],
                 "the string does not fit: " + std::string(kPairFiles[t][side]) + " would hold more than " +
                     std::to_string(install::kTblMaxElements) + " indexed strings"};
        return false;
      }
      auto made = tbltext::makeTable(table);
      std::vector<std::uint8_t> image;
      const std::int32_t status = made->status != 0 ? made->status : tbltext::writeImage(*made, image);
      if (status != 0) {
        fault = {path, 0, "would no longer make a string table (status " + std::to_string(status) + "); nothing written"};
        return false;
      }
      writes.emplace_back(path, std::move(text));
    }
  }
  for (const auto& [path, text] : writes)
    if (!writeWhole(path, text, fault)) return false;
  added = english.size();
  return true;
}

}  // namespace pack
