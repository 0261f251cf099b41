#include "translations.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "package.h"
#include "platform/files.h"
#include "platform/text.h"
#include "install/tbl.h"
#include "state/setup.h"
#include "tbl/po.h"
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
  std::optional<std::size_t> reference;  // a PO file's: the entry of the table it names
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
    out.push_back({s.table, std::move(line), {std::move(s.key), std::move(s.text)}, s.line, s.entry});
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
      fault = {path, i + 1,
               "a string before the first table line (# string.tbl, # expansionstring.tbl, # patchstring.tbl)"};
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
    out.push_back({table, line, e, i + 1, std::nullopt});
  }
  return true;
}

// The source with `lines` put before its "---" line (the end of the indexed entries).
bool insertIndexed(const std::string& path, const std::string& lines, std::string& out, Fault& fault) {
  std::string text;
  if (!readSource(path, text, fault)) return false;
  std::size_t at = text.rfind("\n---\n");
  if (text.rfind("---\n", 0) == 0)
    at = 0;
  else if (at != std::string::npos)
    at += 1;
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

}  // namespace

const char* const kPairFiles[install::kCoverageTables][2] = {{"strings/stren.txt", "strings/strcz.txt"},
                                                             {"strings/expen.txt", "strings/expcz.txt"},
                                                             {"strings/patchen.txt", "strings/patchcz.txt"}};

int checkCoverage(const std::string& sourceDir, const std::string& gameDir, const install::CoverageCommand& command,
                  Fault& fault) {
  PackageContents contents;
  if (!collectPackage(sourceDir, {}, contents, fault)) return 1;
  // The installer finds its package in its own file; here the package file is that file.
  std::error_code ec;
  const std::filesystem::path temporary =
      std::filesystem::temp_directory_path(ec) /
      ("brevanta-check-" +
       std::to_string(std::hash<std::string>{}(sourceDir + gameDir) ^
                      static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count())) +
       ".mpq");
  if (!writeArchive(contents, temporary.string(), fault)) return 1;
  int result = 1;
  {
    state::StartOptions options;
    options.executablePath = temporary.string();
    options.gameDir = gameDir;  // a host path, as the command line gave it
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
                     std::size_t& added, Fault& fault, std::size_t* held) {
  added = 0;
  if (held) *held = 0;
  std::vector<Listed> english, czech;
  if (!readList(englishPath, false, english, fault) || !readList(czechPath, true, czech, fault)) return false;
  if (english.size() != czech.size()) {
    fault = {
        czechPath, 0,
        "has " + std::to_string(czech.size()) + " strings, " + englishPath + " has " + std::to_string(english.size())};
    return false;
  }
  TreeStrings tree;
  if (!loadTreeStrings(sourceDir, tree, fault)) return false;

  // The Czech text of each key and English text the package holds (a PO file gives one
  // translation to all strings of a key and English text).
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::string> czechOf;
  std::map<Key, std::size_t> addedAt;  // the Czech line of a string this run adds
  for (int t = 0; t < install::kCoverageTables; ++t)
    for (std::size_t e = 0; e < tree.en[static_cast<std::size_t>(t)].indexed.size(); ++e) {
      const tbltext::Entry& en = tree.en[static_cast<std::size_t>(t)].indexed[e];
      if (po::carried(en))
        czechOf.emplace(Key{*en.key, *en.value}, tree.cz[static_cast<std::size_t>(t)].indexed[e].value.value_or(""));
    }

  std::array<std::string, install::kCoverageTables> enLines;
  std::array<std::vector<std::size_t>, install::kCoverageTables> firstLines;  // the Czech lines of each table
  po::Catalog state = tree.catalog;
  std::size_t adding = 0, holding = 0;  // reported only once everything is written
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
    const Key key{*e.entry.key, *e.entry.value};
    // A string whose reference names the package's own entry of that key and English text (a
    // PO file --export-po wrote, or a retry of one) is the package's: skipped when its Czech
    // text is the package's, refused when it is another (--import-po changes translations).
    const auto& own = tree.en[static_cast<std::size_t>(e.table)].indexed;
    if (c.reference && *c.reference < own.size() && own[*c.reference].key == e.entry.key &&
        own[*c.reference].value == e.entry.value) {
      const auto& held_ = tree.cz[static_cast<std::size_t>(e.table)].indexed[*c.reference].value;
      if (held_ != c.entry.value) {
        fault = {czechPath, c.lineNo,
                 std::string("the package holds this string (") + install::coverageTableName(e.table) + ":" +
                     std::to_string(*c.reference) +
                     ") with another Czech text; --import-po takes changed translations"};
        return false;
      }
      ++holding;
      continue;
    }
    // Strings of one key and English text share one translation.
    if (auto it = czechOf.find(key); it != czechOf.end() && it->second != *c.entry.value) {
      auto at = addedAt.find(key);
      fault = {czechPath, c.lineNo,
               at != addedAt.end()
                   ? "the same key and English text as line " + std::to_string(at->second) + " but another Czech text"
                   : "the package holds this string (key " + platform::toUtf8(key.first) +
                         ") with another Czech text, \"" + platform::toUtf8(it->second) +
                         "\"; strings of one key and English text take one translation"};
      return false;
    }
    if (!czechOf.count(key)) {
      po::Message m = po::messageOf(key.first, key.second, *c.entry.value);
      state.messages.push_back(std::move(m));
      czechOf.emplace(key, *c.entry.value);
      addedAt.emplace(key, c.lineNo);
    }
    enLines[static_cast<std::size_t>(e.table)] += e.line + "\n";
    firstLines[static_cast<std::size_t>(e.table)].push_back(c.lineNo);
    ++adding;
  }
  if (adding == 0) {
    if (held) *held = holding;
    return true;
  }

  // Everything is composed, and checked to make a package, before anything is written.
  std::vector<FileWrite> writes;
  TreeStrings updated = tree;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const auto ti = static_cast<std::size_t>(t);
    if (enLines[ti].empty()) continue;
    const std::string& path = tree.enPath[ti];
    std::string text;
    if (!insertIndexed(path, enLines[ti], text, fault)) return false;
    tbltext::Table table;
    std::size_t badLine = 0;
    std::string why;
    if (!tbltext::parse(text, table, badLine, why)) {
      fault = {path, badLine, why};
      return false;
    }
    const std::vector<std::size_t>& lines = firstLines[ti];
    if (table.indexed.size() > install::kTblMaxElements) {
      const std::size_t over = table.indexed.size() - install::kTblMaxElements;  // of the strings added
      fault = {czechPath, lines[lines.size() - over],
               "the string does not fit: " + std::string(kPairFiles[t][0]) + " would hold more than " +
                   std::to_string(install::kTblMaxElements) + " indexed strings"};
      return false;
    }
    updated.en[ti] = table;
    writes.push_back({path, std::move(text), tree.enText[ti]});
  }
  std::size_t badLine = 0;
  std::string why;
  for (std::size_t t = 0; t < updated.cz.size(); ++t) updated.cz[t] = updated.en[t];
  std::vector<po::Target> targets;
  for (int t = 0; t < install::kCoverageTables; ++t)
    targets.push_back({install::coverageTableName(t), &updated.en[static_cast<std::size_t>(t)],
                       &updated.cz[static_cast<std::size_t>(t)]});
  if (!po::applyCatalog(state, targets, {}, badLine, why)) {
    fault = {tree.poPath, badLine, why + "; nothing written"};
    return false;
  }
  for (std::size_t t = 0; t < updated.cz.size(); ++t)
    for (const tbltext::Table* table : {&updated.en[t], &updated.cz[t]}) {
      auto made = tbltext::makeTable(*table);
      std::vector<std::uint8_t> image;
      const std::int32_t status = made->status != 0 ? made->status : tbltext::writeImage(*made, image);
      if (status != 0) {
        fault = {tree.enPath[t], 0,
                 "would no longer make a string table (status " + std::to_string(status) + "); nothing written"};
        return false;
      }
    }
  std::string poText, potText;
  if (!treeFiles(sourceDir, updated, state, po::revisionDateKeeping(tree.catalog.revisionDate), {}, poText, potText,
                 fault))
    return false;
  const std::string potPath = joinPath(sourceDir, kTemplateFile);
  std::optional<std::string> potBefore;
  if (platform::fileExists(potPath)) {
    std::string before;
    if (!readSource(potPath, before, fault)) return false;
    potBefore = std::move(before);
  }
  writes.push_back({tree.poPath, std::move(poText), tree.poText});
  writes.push_back({potPath, std::move(potText), potBefore});
  if (!writeFilesTogether(writes, fault)) return false;
  added = adding;
  if (held) *held = holding;
  return true;
}

}  // namespace pack
