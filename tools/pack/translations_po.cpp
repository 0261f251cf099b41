#include "translations_po.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "install/tbl.h"
#include "tbl/po.h"
#include "tbl/tbl_text.h"
#include "translations.h"

namespace pack {

namespace {

// Pair `t` of the string-table sources, English and Czech: their paths, texts and tables.
struct PairSources {
  std::string enPath, czPath, enText, czText;
  tbltext::Table en, cz;
};

bool loadPair(const std::string& sourceDir, int t, PairSources& pair, Fault& fault) {
  pair.enPath = joinPath(sourceDir, kPairFiles[t][0]);
  pair.czPath = joinPath(sourceDir, kPairFiles[t][1]);
  return parseSource(pair.enPath, pair.enText, pair.en, fault, tbltext::parse) &&
         parseSource(pair.czPath, pair.czText, pair.cz, fault, tbltext::parse);
}

std::vector<std::string> tableNames() {
  std::vector<std::string> names;
  for (int t = 0; t < install::kCoverageTables; ++t) names.emplace_back(install::coverageTableName(t));
  return names;
}

}  // namespace

bool isPoFile(const std::string& path) {
  if (path.size() < 3) return false;
  std::string end = path.substr(path.size() - 3);
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".po";
}

bool exportPo(const std::string& sourceDir, const std::string& outPath, Fault& fault) {
  std::vector<po::Message> messages;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    PairSources pair;
    if (!loadPair(sourceDir, t, pair, fault)) return false;
    const auto& [enPath, czPath, enText, czText, en, cz] = pair;
    std::size_t entry = 0;
    std::string why;
    if (!po::messagesOfTable(install::coverageTableName(t), en, &cz, messages, entry, why)) {
      fault = {czPath, entry + 1, why};  // the numbered entries are the first lines of the source
      return false;
    }
  }
  const std::string text = po::format(po::projectName(), po::revisionDateNow(), messages);
  return writeWholeFile(outPath, text.data(), text.size(), fault);
}

bool importPo(const std::string& sourceDir, const std::string& poPath, std::size_t& changed, Fault& fault) {
  changed = 0;
  po::Catalog catalog;
  if (!parseSource(poPath, catalog, fault, po::parse)) return false;
  const std::vector<std::string> names = tableNames();
  std::vector<std::pair<std::string, std::string>> writes;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    PairSources pair;
    if (!loadPair(sourceDir, t, pair, fault)) return false;
    const auto& [enPath, czPath, enText, czText, en, cz] = pair;
    tbltext::Table updated = cz;
    std::size_t line = 0;
    std::string why;
    std::vector<std::string> others;
    for (const std::string& n : names)
      if (n != names[static_cast<std::size_t>(t)]) others.push_back(n);
    if (!po::applyTranslations(catalog, names[static_cast<std::size_t>(t)], others, en, updated, line, why)) {
      fault = {poPath, line, why};
      return false;
    }
    // The Czech source again, with only the lines of changed strings rewritten; each line keeps
    // its own line end (LF or CR LF).
    std::string text;
    std::size_t pos = 0, entry = 0, changedHere = 0;
    while (pos < czText.size()) {
      std::size_t end = czText.find('\n', pos);
      end = end == std::string::npos ? czText.size() : end + 1;
      std::string line_ = czText.substr(pos, end - pos);
      pos = end;
      if (entry < cz.indexed.size() && updated.indexed[entry].value != cz.indexed[entry].value) {
        const tbltext::Entry& e = updated.indexed[entry];
        std::size_t body = line_.size();
        while (body > 0 && (line_[body - 1] == '\n' || line_[body - 1] == '\r')) --body;
        line_ = install::escapeTableText(e.key->c_str()) + "\t" + install::escapeTableText(e.value->c_str()) +
                line_.substr(body);
        ++changedHere;
      }
      text += line_;
      ++entry;
    }
    if (changedHere == 0) continue;
    changed += changedHere;
    writes.emplace_back(czPath, std::move(text));
  }
  for (const auto& [path, text] : writes)
    if (!writeWholeFile(path, text.data(), text.size(), fault)) return false;
  return true;
}

std::string untranslatedPo(const install::CoverageReport& report) {
  std::vector<po::Message> messages;
  // Strings of the same key and text share one message, as gettext wants, across the tables too.
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const std::string name = install::coverageTableName(t);
    for (const install::UntranslatedString& u : report.tables[static_cast<std::size_t>(t)].untranslated) {
      if (u.text.empty()) continue;  // msgid "" is the header; there is nothing to translate
      auto [it, added] = index.try_emplace({u.key, u.text}, messages.size());
      if (added) messages.push_back(po::messageOf(u.key, u.text, ""));
      messages[it->second].references.push_back({name, u.entry});
    }
  }
  return po::format(po::projectName(), po::revisionDateNow(), messages);
}

bool readPoStrings(const std::string& path, bool translated, std::vector<PoString>& out, Fault& fault) {
  po::Catalog catalog;
  if (!parseSource(path, catalog, fault, po::parse)) return false;
  for (const po::Message& m : catalog.messages) {
    if (!m.translated()) continue;
    if (!m.context) {
      fault = {path, m.line, "no msgctxt (the string's key)"};
      return false;
    }
    if (m.references.empty()) {
      fault = {path, m.line, "no reference (#: TABLE:ENTRY) names the string's table"};
      return false;
    }
    std::size_t line = 0;
    std::string why;
    auto key = po::toTable(*m.context, line, why);
    if (!key) {
      fault = {path, line, why};
      return false;
    }
    const po::Text& source = translated ? m.str : m.id;
    auto text = po::toTable(source, line, why);
    if (!text) {
      fault = {path, line, why};
      return false;
    }
    for (const po::Reference& r : m.references) {
      int table = -1;
      for (int t = 0; t < install::kCoverageTables; ++t)
        if (r.table == install::coverageTableName(t)) table = t;
      if (table < 0) {
        fault = {path, m.line, "the reference names " + r.table + ", not string.tbl, expansionstring.tbl or patchstring.tbl"};
        return false;
      }
      out.push_back({table, *key, *text, source.lineAt(0)});
    }
  }
  return true;
}

}  // namespace pack
