/*
 * Joins the three English string tables of a package tree with the translations of its PO file,
 * and writes them out again as PO and template text. Loading parses the English, starts the Czech
 * as a copy of it and lets the catalog overwrite entries through pointers into the tree. Export,
 * import and template all end in one routine that rebuilds the messages from the English tables,
 * adds the translator's notes and takes translations from a given catalog state, so both output
 * texts share one message order. Failures travel back as a false return with a path, a line and a
 * reason in the Fault.
 */
#include "translations_po.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

#include "install/dictionary.h"
#include "install/tbl.h"
#include "package.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tbl/po.h"
#include "tbl/tbl_text.h"
#include "translations.h"
#include "translations_fit.h"

namespace pack {

namespace {

// The targets point into `tree` instead of copying it: applying a catalog to them is what changes
// `tree.cz`. The tree must therefore stay alive and unmoved while the targets are in use.
std::vector<po::Target> targetsOf(TreeStrings& tree) {
  std::vector<po::Target> targets;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const auto i = static_cast<std::size_t>(t);
    targets.push_back({install::coverageTableName(t), &tree.en[i], &tree.cz[i]});
  }
  return targets;
}

// `text` keeps the file exactly as read beside the parsed catalog. importPo later compares it with
// the newly formatted text to see whether anything has to be written.
bool readPo(const std::string& path, std::string& text, po::Catalog& catalog, Fault& fault) {
  if (!readSource(path, text, fault, po::kPoLimit)) return false;
  std::size_t line = 0;
  std::string why;
  if (!po::parse(text, catalog, line, why)) {
    fault = {path, line, why};
    return false;
  }
  return true;
}

using MessageKey = std::pair<std::string, std::string>;  // msgctxt and msgid, UTF-8

// A message without a context gets the same key as one whose context is empty. State is carried
// over by this pair, so a changed English text no longer finds its old translation.
MessageKey keyOf(const po::Message& m) { return {m.context ? m.context->utf8 : std::string(), m.id.utf8}; }

// The parts of the translation whose dictionaries name each entry: parts[table][entry] holds
// the part numbers 1 to 9.
using PartsOfEntries = std::array<std::map<std::size_t, std::set<int>>, install::kCoverageTables>;

// Gathers which part numbers name which entries. parseDictionary calls back into range(), so
// `parts`, `sizes` and the current `part` must be set before each dictionary is parsed.
struct PartCollector : install::DictionaryHandler {
  PartsOfEntries* parts = nullptr;
  int part = 0;
  std::array<std::size_t, install::kCoverageTables> sizes{};
  void range(char pair, int first, int last) override {
    const int t = pair == 'S' ? 0 : pair == 'X' ? 1 : pair == 'P' ? 2 : -1;
    // An unknown pair letter, or a range that ends below zero, names no entry here and is passed
    // over.
    if (t < 0 || last < 0) return;
    const auto size = sizes[static_cast<std::size_t>(t)];
    // Both ends are cut to the table: with 100 entries, a range from -3 to 250 marks entries 0 to
    // 99. Entries named several times by one part still hold its number once, since they collect
    // into a set.
    for (long e = std::max(first, 0); e <= last && static_cast<std::size_t>(e) < size; ++e)
      (*parts)[static_cast<std::size_t>(t)][static_cast<std::size_t>(e)].insert(part);
  }
  void redirect(const char*, const char*, const char*) override {}
};

const char* const kPartNames[10] = {"",
                                    "1 town dialogues",
                                    "2 location names",
                                    "3 quests",
                                    "4 item names",
                                    "5 item descriptions",
                                    "6 game menu",
                                    "7 Battle.net texts",
                                    "8 error messages",
                                    "9 skill tree"};

// Part numbers are positions in dictionaryNames() plus one, and notesOf uses them to index
// kPartNames. The two lists must keep the same order, and a tenth dictionary would need a further
// name there.
bool readParts(const std::string& sourceDir, const TreeStrings& tree, PartsOfEntries& parts, Fault& fault) {
  PartCollector collector;
  collector.parts = &parts;
  // The sizes come from the numbered English entries and must be known before parsing, because
  // range() cuts to them.
  for (std::size_t t = 0; t < tree.en.size(); ++t) collector.sizes[t] = tree.en[t].indexed.size();
  const auto& names = dictionaryNames();
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string text;
    if (!readSource(joinPath(sourceDir, "dict/" + names[k]), text, fault)) return false;
    // Where the conversion to Windows-1250 gives no result, the bytes are parsed as they stand in
    // the file.
    const std::string bytes = toCp1250(text).value_or(text);
    collector.part = static_cast<int>(k) + 1;
    install::parseDictionary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), collector);
  }
  return true;
}

// The notes a translator sees for a message: where its strings appear, how wide the English is
// on the screen, and for the strings of key "x" (which says nothing) the string each follows.
std::vector<std::string> notesOf(const po::Message& m, const TreeStrings& tree, const PartsOfEntries& parts,
                                 const TextMeter& meter) {
  // References are first grouped into where-notes, then the width is added, then the neighbour of
  // an "x" key. The order is fixed because the notes become part of the written files, whose bytes
  // are compared.
  std::vector<std::string> notes;
  std::vector<std::string> where;
  for (const po::Reference& r : m.references) {
    int t = 0;
    while (t < install::kCoverageTables && r.table != install::coverageTableName(t)) ++t;
    // A reference to a table outside the three gets no where-note, and the message keeps its
    // others.
    if (t == install::kCoverageTables) continue;
    const auto& ofTable = parts[static_cast<std::size_t>(t)];
    auto it = ofTable.find(r.entry);
    std::string part;
    if (it == ofTable.end()) {
      part = "every part (no part reverts it)";
    } else {
      for (int p : it->second) part += (part.empty() ? "" : ", ") + std::string(kPartNames[p]);
    }
    const std::string text = " part " + part + "; " + r.table;
    // Several references can give the same wording: entries 10 and 20 of string.tbl, both in part
    // 1 alone, yield one note instead of two.
    if (std::find(where.begin(), where.end(), text) == where.end()) where.push_back(text);
  }
  notes = where;
  // English that has no Windows-1250 form is measured as an empty text, not refused at this point.
  const std::string english = platform::fromUtf8(m.id.utf8).value_or(std::string());
  notes.push_back(" English width " + std::to_string(meter.widest(english)) + " px (widest line, the game's font16)");
  if (m.context && (m.context->utf8 == "x" || m.context->utf8 == "X") && !m.references.empty()) {
    // The key names nothing: the string before it in its table does.
    const po::Reference& r = m.references.front();
    int t = 0;
    while (t < install::kCoverageTables && r.table != install::coverageTableName(t)) ++t;
    if (t < install::kCoverageTables) {
      const auto& indexed = tree.en[static_cast<std::size_t>(t)].indexed;
      // Walks back from the entry before the referenced one: reference 5 looks at 4, 3, 2, 1 and
      // 0, while reference 0 looks at nothing. The minimum keeps a reference past the table's end
      // from indexing outside it. Entries without a key, or with an empty or "x" key, are skipped
      // because they would not help the translator either.
      for (std::size_t e = std::min<std::size_t>(r.entry, indexed.size()); e-- > 0;) {
        const tbltext::Entry& before = indexed[e];
        if (before.key && *before.key != "x" && *before.key != "X" && !before.key->empty()) {
          notes.push_back(" key \"x\" names no string; this one follows " + platform::toUtf8(*before.key) + " (" +
                          r.table + ":" + std::to_string(e) + ") and is told apart by its English text");
          break;
        }
      }
    }
  }
  return notes;
}

// The messages of the tree's English tables, one per key and English text, with references.
bool englishMessages(const TreeStrings& tree, std::vector<po::Message>& messages, Fault& fault) {
  // All tables add to the same `messages`, in table order. That order becomes the order of both
  // written files.
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const auto i = static_cast<std::size_t>(t);
    std::size_t entry = 0;
    std::string why;
    if (!po::messagesOfTable(install::coverageTableName(t), tree.en[i], nullptr, messages, entry, why)) {
      fault = {tree.enPath[i], entry + 1, why};  // the numbered entries are the first lines of the source
      return false;
    }
  }
  return true;
}

}  // namespace

bool isPoFile(const std::string& path) {
  if (path.size() < 3) return false;
  std::string end = path.substr(path.size() - 3);
  // tolower is undefined for negative values other than EOF, so each character passes through
  // unsigned char first; a file name may hold bytes above 127.
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".po";
}

namespace {

// The English half of the tree: all the template is made of.
bool loadEnglish(const std::string& sourceDir, TreeStrings& out, Fault& fault) {
  // Starts from an empty tree so that nothing of an earlier load survives, the catalog included;
  // templateText relies on that catalog being empty.
  out = TreeStrings{};
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const std::string former = joinPath(sourceDir, kPairFiles[t][1]);
    // Checked before the table's English is parsed, so a leftover Czech source is reported even if
    // the English beside it has errors.
    if (platform::fileExists(former)) {
      fault = {
          former, 0,
          std::string("Czech texts beside ") + kTranslationFile +
              ", which holds the package's Czech: make that file of them (po/README.md says how) and remove this one"};
      return false;
    }
    out.enPath[i] = joinPath(sourceDir, kPairFiles[t][0]);
    if (!parseSource(out.enPath[i], out.enText[i], out.en[i], fault, tbltext::parse)) return false;
    // The Czech starts as the English, so an entry that the catalog does not translate already has
    // its fallback text.
    out.cz[i] = out.en[i];
  }
  return true;
}

}  // namespace

bool loadTreeStrings(const std::string& sourceDir, TreeStrings& out, Fault& fault) {
  // The English has to be loaded first: the catalog's messages are matched against these tables
  // and written over the copies in `cz`.
  if (!loadEnglish(sourceDir, out, fault)) return false;
  out.poPath = joinPath(sourceDir, kTranslationFile);
  if (!readPo(out.poPath, out.poText, out.catalog, fault)) return false;
  std::size_t line = 0;
  std::string why;
  if (!po::applyCatalog(out.catalog, targetsOf(out), {}, line, why)) {
    fault = {out.poPath, line, why};
    return false;
  }
  return true;
}

// The English tables decide which messages are written and in what order; `state` merely supplies
// translations for them. A message of `state` whose key matches no English string is left out
// without an error. `tree.cz` is not read here, so a caller that wants new Czech in the output
// must pass it through `state`.
bool treeFiles(const std::string& sourceDir, const TreeStrings& tree, const po::Catalog& state,
               const std::string& revisionDate, const PoOptions& options, std::string& poText, std::string& potText,
               Fault& fault) {
  std::vector<po::Message> messages;
  if (!englishMessages(tree, messages, fault)) return false;
  PartsOfEntries parts;
  if (!readParts(sourceDir, tree, parts, fault)) return false;
  TextMeter meter;
  if (!meter.load(sourceDir, PackOptions{}.fontDir, fault)) return false;
  // The map points into `state.messages`, which must stay unchanged while it is used. If a key
  // occurs twice, emplace keeps the first message.
  std::map<MessageKey, const po::Message*> byKey;
  for (const po::Message& m : state.messages) byKey.emplace(keyOf(m), &m);

  // The two lists run in parallel: index k is the same string in both, with an empty translation
  // in `messages`, which becomes the template.
  std::vector<po::Message> translated = messages;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    messages[k].extracted = notesOf(messages[k], tree, parts, meter);
    po::Message& c = translated[k];
    c.extracted = messages[k].extracted;
    auto it = byKey.find(keyOf(c));
    // A string that `state` does not know stays in the PO text with an empty translation, ready to
    // be filled in.
    if (it == byKey.end()) continue;
    c.str = it->second->str;
    c.fuzzy = it->second->fuzzy;
    c.comments = it->second->comments;
    if (c.fuzzy) c.previous = it->second->previous;  // what the fuzzy translation was made for
    // The width warning goes into the translated copy alone. In `messages` it would make the
    // template change with the Czech.
    if (options.fit && c.translated()) {
      const std::uint64_t en = meter.widest(platform::fromUtf8(c.id.utf8).value_or(std::string()));
      const std::uint64_t cz = meter.widest(platform::fromUtf8(c.str.utf8).value_or(std::string()));
      if (tooWide(cz, en))
        c.extracted.push_back(" too wide: the Czech takes " + std::to_string(cz) + " px, the English " +
                              std::to_string(en) + " px (" + kFitLimitText + ")");
    }
  }
  // The template gets no date and no translator, so its bytes do not depend on when it was made or
  // on who translated last.
  potText = po::format(po::header(po::projectName(), "", "", true), messages);
  poText = po::format(po::header(po::projectName(), revisionDate, state.lastTranslator), translated);
  return true;
}

bool templateText(const std::string& sourceDir, std::string& text, Fault& fault) {
  // Made of the English alone: after a change of the English the template comes first, and
  // po/cs.po follows it (msgmerge, or the platform's update).
  TreeStrings tree;
  if (!loadEnglish(sourceDir, tree, fault)) return false;
  std::string poText;
  // The catalog is still empty here, so the PO text that comes along has no translations and is
  // dropped.
  return treeFiles(sourceDir, tree, tree.catalog, "", {}, poText, text, fault);
}

bool exportPot(const std::string& sourceDir, const std::string& outPath, Fault& fault) {
  std::string text;
  // The file is written after the whole text has been made; a failure before that leaves an
  // existing file as it was.
  return templateText(sourceDir, text, fault) && writeWholeFile(outPath, text.data(), text.size(), fault);
}

bool exportPo(const std::string& sourceDir, const std::string& outPath, const PoOptions& options, Fault& fault) {
  TreeStrings tree;
  if (!loadTreeStrings(sourceDir, tree, fault)) return false;
  std::string poText, potText;
  // The date already in the catalog is handed on, which is what lets an unchanged tree export the
  // same text again.
  if (!treeFiles(sourceDir, tree, tree.catalog, po::revisionDateKeeping(tree.catalog.revisionDate), options, poText,
                 potText, fault))
    return false;
  return writeWholeFile(outPath, poText.data(), poText.size(), fault);
}

// Merges in memory, checks twice and writes last, so a refused file leaves the tree's PO file
// untouched. The merged state comes first, then the check of the incoming messages alone, then the
// merged result, the count and the output.
bool importPo(const std::string& sourceDir, const std::string& poPath, std::size_t& changed, Fault& fault) {
  changed = 0;
  TreeStrings tree;
  if (!loadTreeStrings(sourceDir, tree, fault)) return false;
  std::string text;
  po::Catalog incoming;
  if (!readPo(poPath, text, incoming, fault)) return false;
  TreeStrings updated = tree;
  // Back to English before applying: a string whose translation was withdrawn or made fuzzy must
  // fall back to English, not keep the old Czech copied from `tree`.
  for (std::size_t t = 0; t < updated.cz.size(); ++t) updated.cz[t] = updated.en[t];
  // The state of every message: the incoming one where the file has it, else the tree's.
  // An empty translation that is not fuzzy (a template's, or one an editor has not reached)
  // takes nothing away from the tree.
  std::set<MessageKey> held;
  for (const po::Message& m : tree.catalog.messages) held.insert(keyOf(m));
  po::Catalog state;
  state.lastTranslator = incoming.lastTranslator;
  std::set<MessageKey> given;
  for (const po::Message& m : incoming.messages) {
    // Example: the file has msgstr "" for a string that the tree has translated. The message is
    // skipped and not entered in `given`, so the tree's own message is taken over below. An empty
    // message marked fuzzy does replace the tree's.
    if (m.str.utf8.empty() && !m.fuzzy && held.count(keyOf(m))) continue;
    given.insert(keyOf(m));
    state.messages.push_back(m);
  }
  // Adds what the file did not give. The order in `state` does not matter for the output, since
  // treeFiles goes by the tables.
  for (const po::Message& m : tree.catalog.messages)
    if (!given.count(keyOf(m))) state.messages.push_back(m);
  // Every incoming message must name strings of the tables and fit them; the tree's own
  // messages were checked when it was read.
  std::size_t line = 0;
  std::string why;
  // The incoming messages are applied on their own first because `state` mixes messages from two
  // files. Here a reported line surely belongs to `poPath`.
  if (!po::applyCatalog(incoming, targetsOf(updated), {}, line, why)) {
    fault = {poPath, line, why};
    return false;
  }
  // The check above wrote into `updated.cz`, so it is reset once more before the full state is
  // applied.
  for (std::size_t t = 0; t < updated.cz.size(); ++t) updated.cz[t] = updated.en[t];
  if (!po::applyCatalog(state, targetsOf(updated), {}, line, why)) {
    fault = {tree.poPath, line, why};
    return false;
  }
  // Both tables started as copies of the same English, so their entries line up by index. The
  // count covers texts alone: it can be 0 while a changed comment or fuzzy flag still causes a
  // write.
  for (std::size_t t = 0; t < updated.cz.size(); ++t)
    for (std::size_t e = 0; e < updated.cz[t].indexed.size(); ++e)
      if (updated.cz[t].indexed[e].value != tree.cz[t].indexed[e].value) ++changed;
  const std::string date = !incoming.revisionDate.empty() ? incoming.revisionDate : tree.catalog.revisionDate;
  if (incoming.lastTranslator.empty()) state.lastTranslator = tree.catalog.lastTranslator;
  std::string poText, potText;
  if (!treeFiles(sourceDir, updated, state, po::revisionDateKeeping(date), {}, poText, potText, fault)) return false;
  // When the text matches what was read, the file is not written at all.
  if (poText == tree.poText) return true;
  return writeFilesTogether({{tree.poPath, poText, tree.poText}}, fault);
}

// Works from the coverage report instead of a tree, so the entry numbers in the references are
// those of the report.
std::string untranslatedPo(const install::CoverageReport& report) {
  std::vector<po::Message> messages;
  // Strings of the same key and text share one message, as gettext wants, across the tables too.
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const std::string name = install::coverageTableName(t);
    for (const install::UntranslatedString& u : report.tables[static_cast<std::size_t>(t)].untranslated) {
      if (u.text.empty()) continue;  // msgid "" is the header; there is nothing to translate
      // The index stores positions, not pointers, since `messages` may move as it grows. The size
      // taken here is the place the new message gets next. Example: key "x" with text "Ring" at
      // string.tbl 5 and patchstring.tbl 9 makes one message with two references.
      auto [it, added] = index.try_emplace({u.key, u.text}, messages.size());
      if (added) messages.push_back(po::messageOf(u.key, u.text, ""));
      messages[it->second].references.push_back({name, u.entry});
    }
  }
  return po::format(po::projectName(), po::revisionDateNow(), messages);
}

// Results are appended to `out`, which is not cleared; after a failure it may hold the strings
// found before the bad message.
bool readPoStrings(const std::string& path, bool translated, std::vector<PoString>& out, Fault& fault) {
  po::Catalog catalog;
  std::string text;
  if (!readPo(path, text, catalog, fault)) return false;
  for (const po::Message& m : catalog.messages) {
    // Tested before the context and the references, so an untranslated message lacking them does
    // not refuse the file.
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
    // With `translated` false the English is taken, but still just from messages that have a
    // translation. Two successful calls on one file, one for each language, thus give lists that
    // match position by position.
    const po::Text& source = translated ? m.str : m.id;
    auto value = po::toTable(source, line, why);
    if (!value) {
      fault = {path, line, why};
      return false;
    }
    // Measured after the conversion, in bytes of the table's encoding, not in bytes of the UTF-8
    // source.
    if (value->size() > po::kMaxTableText) {
      fault = {path, source.lineAt(0),
               "the text is " + std::to_string(value->size()) + " bytes; a string table holds at most " +
                   std::to_string(po::kMaxTableText) + " in one text"};
      return false;
    }
    for (const po::Reference& r : m.references) {
      // Stays -1 when no table has this name, which is how an unknown table is recognised below.
      int table = -1;
      for (int t = 0; t < install::kCoverageTables; ++t)
        if (r.table == install::coverageTableName(t)) table = t;
      if (table < 0) {
        fault = {path, m.line,
                 "the reference names " + r.table + ", not string.tbl, expansionstring.tbl or patchstring.tbl"};
        return false;
      }
      out.push_back({table, *key, *value, source.lineAt(0), r.entry});
    }
  }
  return true;
}

}  // namespace pack
