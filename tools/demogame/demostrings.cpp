/*
 * Builds one string table of the demo game as a list of entries. demoTable parses the table's base
 * file, runs the delta files of later versions up to the requested one over that same list, and
 * for a full-size game appends generated entries until a target count is reached. The order
 * matters: a delta names entries by key and text, so it depends on what the previous delta left,
 * and an addition at the end of the table must land before the generated entries. The generator
 * keeps no state between calls, so an entry depends only on its number, table and version.
 */
#include "demostrings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#ifndef BREVANTA_DEMO_STRINGS
// Used when the build defines no path. It is relative, so it resolves against the working
// directory of the running program.
#define BREVANTA_DEMO_STRINGS "assets/demo-game/strings"
#endif

namespace demogame {

namespace {

std::optional<std::string> readText(const std::string& path) {
  auto bytes = tbltext::readFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Fields of a delta line, unescaped and converted like the fields of a table line.
bool splitFields(std::string_view line, std::vector<std::optional<std::string>>& fields, std::string& error) {
  fields.clear();
  // Reuse the table parser one field at a time: "field<TAB>field" is a one-line table.
  std::size_t start = 0;
  std::vector<std::string_view> raw;
  // Empty fields count: "a<TAB><TAB>b" gives three pieces, and a trailing tab gives an empty last
  // one. applyDelta relies on this for its check of the field count.
  while (true) {
    const std::size_t tab = line.find('\t', start);
    raw.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  for (std::string_view f : raw) {
    tbltext::Table one;
    std::size_t bad = 0;
    // The \N only fills the text column; the field itself is read back as the key. Using the table
    // parser keeps escapes identical to those of the base file, which findEntry needs because it
    // compares by plain equality.
    std::string text = std::string(f) + "\t\\N\n";
    if (!tbltext::parse(text, one, bad, error)) return false;
    fields.push_back(one.indexed.at(0).key);
  }
  return true;
}

using Entries = std::vector<tbltext::Entry>;

// The key alone is not enough, since many entries can share one, such as "x". Of exact duplicates
// the first is taken. An absent field matches only an absent one, not an empty one.
Entries::iterator findEntry(Entries& entries, const std::optional<std::string>& key,
                            const std::optional<std::string>& value) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const tbltext::Entry& e) { return e.key == key && e.value == value; });
}

// Applies the lines in file order directly to the entries, so after a reword, later lines must
// name the entry by its new text. A failing line stops the run and leaves the earlier changes in
// place, so the caller must not use the entries then.
bool applyDelta(const std::string& path, Entries& entries, std::string& error) {
  auto text = readText(path);
  if (!text) {
    error = "cannot read " + path;
    return false;
  }
  std::size_t lineNo = 0, pos = 0;
  std::vector<std::optional<std::string>> f;
  while (pos < text->size()) {
    std::size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // Without this, a file with CRLF line ends would carry the carriage return in its last field,
    // and that text would match no entry.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    auto where = [&] { return path + " line " + std::to_string(lineNo) + ": "; };
    if (!splitFields(line, f, error)) {
      error = where() + error;
      return false;
    }
    const std::string op = f[0].value_or("");
    // Counts include the operation word. reword: key, text, new text. remove: key, text. add: key
    // and text of the entry to insert before, then the new key and text. move: key and text of the
    // entry, then those of the one to insert before.
    const std::size_t want = op == "reword" ? 4 : op == "remove" ? 3 : (op == "add" || op == "move") ? 5 : 0;
    if (want == 0 || f.size() != want) {
      error = where() + "expected reword/remove/add/move with its fields";
      return false;
    }
    // Looks up the entry named by fields k and k + 1. On a miss it sets the error and returns the
    // end iterator, which callers must test before use.
    auto named = [&](std::size_t k) {
      auto it = findEntry(entries, f[k], f[k + 1]);
      if (it == entries.end()) error = where() + "no entry with that key and text";
      return it;
    };
    // Finds the insertion point. Two absent fields mean the end of the table, which is why success
    // is reported separately from the iterator: here the end iterator is a valid answer.
    auto before = [&](std::size_t k, Entries::iterator& it) {
      if (!f[k] && !f[k + 1]) {
        it = entries.end();
        return true;
      }
      it = named(k);
      return it != entries.end();
    };
    if (op == "reword") {
      auto it = named(1);
      if (it == entries.end()) return false;
      it->value = f[3];
    } else if (op == "remove") {
      auto it = named(1);
      if (it == entries.end()) return false;
      entries.erase(it);
    } else if (op == "add") {
      Entries::iterator it;
      if (!before(1, it)) return false;
      entries.insert(it, tbltext::Entry{f[3], f[4]});
    } else {
      auto it = named(1);
      if (it == entries.end()) return false;
      // The copy must be taken before the erase destroys the entry.
      tbltext::Entry moved = *it;
      entries.erase(it);
      Entries::iterator at;
      // The target is looked up after the erase, because erasing invalidates iterators from that
      // place on.
      if (!before(3, at)) return false;
      entries.insert(at, std::move(moved));
    }
  }
  return true;
}

// A small deterministic generator, so that every build of the full-size game is the same.
struct Lcg {
  std::uint32_t s;
  std::uint32_t next() {
    s = s * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat with short periods in a generator modulo 2^32; the
    // lowest one merely alternates. The result is below 2^24.
    return s >> 8;
  }
  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& a) {
    return a[next() % N];
  }
};

// The declared size of these word lists must equal the number of words: a missing word would leave
// a null pointer that pick could return. Reordering or resizing a list changes the generated
// texts.
constexpr std::array<const char*, 24> kAdjectives = {
    "Gaunt",    "Hollow", "Grim",        "Pale",     "Rotting", "Howling", "Ashen",   "Drowned",
    "Feral",    "Silent", "Bloated",     "Withered", "Gilded",  "Brittle", "Sallow",  "Restless",
    "Starving", "Cinder", "Frostbitten", "Shrouded", "Crooked", "Blind",   "Weeping", "Iron"};
constexpr std::array<const char*, 20> kCreatures = {
    "Marsh Stalker", "Bone Crawler", "Reed Witch",  "Carrion Bird", "Tomb Rat",    "Lantern Ghost", "Bog Troll",
    "Ash Hound",     "Grave Digger", "Bell Wraith", "Mire Leech",   "Hill Giant",  "Cave Bat",      "Stone Imp",
    "Ferry Ghoul",   "Mud Golem",    "Thorn Beast", "Dusk Archer",  "Choir Shade", "Cinder Fiend"};
constexpr std::array<const char*, 16> kPrefixes = {
    "Notched",  "Stout",  "Polished", "Hallowed",   "Vicious", "Bloodied",  "Warden's", "Pilgrim's",
    "Shadowed", "Gilded", "Rimed",    "Smoldering", "Humming", "Thirsting", "Timeworn", "Serrated"};
constexpr std::array<const char*, 18> kBases = {
    "Hatchet",  "War Axe", "Short Sword", "Falchion", "Cudgel", "Maul",   "Boar Spear", "Glaive",  "Hunting Bow",
    "Crossbow", "Staff",   "Wand",        "Cap",      "Helm",   "Jerkin", "Hauberk",    "Buckler", "Greaves"};
constexpr std::array<const char*, 14> kSuffixes = {
    "of the Hare",  "of the Ox",    "of Embers",   "of Rime",   "of the Gale",  "of the Tick", "of Warding",
    "of Swiftness", "of the Heron", "of Brambles", "of Plenty", "of the Vigil", "of Ashes",    "of the Ferry"};
constexpr std::array<const char*, 16> kStats = {"Strength",     "Dexterity",   "Vitality",     "Energy",
                                                "Life",         "Mana",        "Armor",        "Attack Rating",
                                                "Fire Spells",  "Cold Spells", "Block Chance", "Movement Speed",
                                                "Light Radius", "Gold Found",  "Experience",   "Stamina"};
constexpr std::array<const char*, 14> kOpenings = {
    "The river", "My brother", "The old wardens",        "Every pilgrim",  "The bell",         "Our scouts",
    "The dead",  "A stranger", "The smith's apprentice", "Nobody in camp", "The chapel choir", "The ferryman",
    "A crow",    "The fog"};
constexpr std::array<const char*, 14> kMiddles = {
    "remembers",    "whispered of",        "went looking for", "has forgotten",   "still fears",
    "once guarded", "never returned from", "dreams of",        "was buried near", "sang about",
    "curses",       "swore to find",       "lost a hand to",   "still waits by"};
constexpr std::array<const char*, 14> kEnds = {"the Weeping Causeway", "the vault below the Ossuary",
                                               "the hill fires",       "the drowned chapel",
                                               "the seventh key",      "the Ember Throne",
                                               "the old mine",         "the gallows",
                                               "the frozen gate",      "the reed marshes",
                                               "the broken bridge",    "the silent cloister",
                                               "the glass dunes",      "the long stair"};
constexpr std::array<const char*, 12> kPlaces = {"Barrow", "Crypt", "Cellar",   "Sewer", "Catacomb", "Cistern",
                                                 "Tunnel", "Mine",  "Cloister", "Vault", "Cave",     "Undercroft"};

// Entry j of the generated bulk of a table; the version changes a few of them the way patches
// do: some keyed texts are reworded from 1.10 on, some "x" strings dropped in 1.13.
std::optional<tbltext::Entry> generated(TableId id, std::size_t j, const std::string& version) {
  // The version is left out of the seed, so entry j draws the same words in every version and
  // differs only by the explicit rules at the end.
  Lcg g{static_cast<std::uint32_t>(j * 2654435761u + static_cast<std::uint32_t>(id) * 97u + 12345u)};
  g.next();
  // Keeps generated keys apart between tables: entry 6 is "GenSItem6" in one and "GenXItem6" in
  // another.
  const char* tag = id == TableId::string ? "S" : id == TableId::expansion ? "X" : "P";
  std::string key, text;
  // Two of every five entries get a unique key; the other three share "x".
  switch (j % 5) {
    case 0:
      key = "x";
      text = std::string(g.pick(kAdjectives)) + " " + g.pick(kCreatures);
      break;
    case 1:
      key = std::string("Gen") + tag + "Item" + std::to_string(j);
      text = std::string(g.pick(kPrefixes)) + " " + g.pick(kBases) + " " + g.pick(kSuffixes);
      break;
    case 2:
      key = "x";
      text = std::string("+%d to ") + g.pick(kStats);
      break;
    case 3:
      key = std::string("Gen") + tag + "Line" + std::to_string(j);
      text = std::string(g.pick(kOpenings)) + " " + g.pick(kMiddles) + " " + g.pick(kEnds);
      break;
    default:
      key = "x";
      text = std::string(g.pick(kAdjectives)) + " " + g.pick(kPlaces) + " Level " + std::to_string(1 + g.next() % 4);
      break;
  }
  const bool keyed = key != "x";
  // Entry 58 has 58 % 5 = 3, so it is keyed, and 58 = 2 * 29, so it gains the phrase from 1.10 on.
  // This comes before the full stop: entry 261, also divisible by 3, ends in ", they say."
  if (keyed && j % 29 == 0 && version >= "1.10") text += ", they say";
  if (keyed && j % 3 == 0) text += ".";
  // Entry 62 is an "x" entry (62 % 5 = 2) and a multiple of 31, so 1.13 has no such entry. Entry
  // 31 is keyed and stays.
  if (!keyed && j % 31 == 0 && version >= "1.13") return std::nullopt;
  return tbltext::Entry{key, text};
}

}  // namespace

const char* tableName(TableId id) {
  switch (id) {
    case TableId::string: return "string";
    case TableId::expansion: return "expansionstring";
    case TableId::patch: return "patchstring";
  }
  return "string";
}

// Must stay oldest first, since demoTable applies deltas in this order. A new version also needs a
// delta file for each table that can be requested at it.
const std::vector<std::string>& knownVersions() {
  static const std::vector<std::string> v = {"1.00", "1.09", "1.10", "1.11", "1.13"};
  return v;
}

bool isKnownVersion(const std::string& version) {
  const auto& v = knownVersions();
  return std::find(v.begin(), v.end(), version) != v.end();
}

const char* firstVersion(TableId id) { return id == TableId::expansion ? "1.09" : "1.00"; }

std::string defaultStringsDir() {
  // A build runs on its source tree's strings. An installed program, on a machine without that
  // tree, takes the copy installed beside it: PREFIX/share/brevanta/demo-game/strings for
  // PREFIX/bin/brevanta-demogame.
  std::error_code ec;
  // Tests for the base file rather than the folder, so an empty folder is not chosen.
  if (std::filesystem::exists(std::string(BREVANTA_DEMO_STRINGS) + "/string.txt", ec)) return BREVANTA_DEMO_STRINGS;
#ifdef __linux__
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path installed = self.parent_path().parent_path() / "share/brevanta/demo-game/strings";
    if (std::filesystem::exists(installed / "string.txt", ec)) return installed.string();
  }
#endif
  return BREVANTA_DEMO_STRINGS;
}

std::size_t fullSizeTarget(TableId id) {
  switch (id) {
    case TableId::string: return 6000;
    case TableId::expansion: return 4000;
    case TableId::patch: return 2000;
  }
  return 0;
}

// On failure the table may be partly filled. On success it also gets one empty spare entry per 16
// strings plus three: 6000 strings give 375 + 3 = 378.
bool demoTable(const std::string& stringsDir, const TableRequest& request, tbltext::Table& out, std::string& error) {
  out = tbltext::Table{};
  if (!isKnownVersion(request.version)) {
    error = "unknown version " + request.version;
    return false;
  }
  const std::string name = tableName(request.id);
  const std::string basePath = stringsDir + "/" + name + ".txt";
  auto text = readText(basePath);
  if (!text) {
    error = "cannot read " + basePath;
    return false;
  }
  std::size_t line = 0;
  if (!tbltext::parse(*text, out, line, error)) {
    error = basePath + " line " + std::to_string(line) + ": " + error;
    return false;
  }
  // Versions are "1.NN", so they order as texts.
  for (const std::string& v : knownVersions()) {
    // The base file already is the first version, so its delta is skipped. An expansion table at
    // 1.11 starts from 1.09 and takes the 1.10 and 1.11 deltas; at 1.00 it takes none.
    if (v <= firstVersion(request.id) || v > request.version) continue;
    if (!applyDelta(stringsDir + "/" + name + "-" + v + ".delta", out.indexed, error)) return false;
  }
  if (request.fullSize) {
    const std::size_t target = fullSizeTarget(request.id);
    // The loop counts entries, not j, so numbers dropped by a version are made up by higher ones.
    // A table already at its target gets nothing.
    for (std::size_t j = 0; out.indexed.size() < target; ++j) {
      // Generated numbering is the same in every version, so an entry keeps its key across them.
      if (auto e = generated(request.id, j, request.version)) out.indexed.push_back(std::move(*e));
    }
  }
  // The game's tables have more hash nodes than strings; the spare nodes hold no texts.
  out.others.assign(out.indexed.size() / 16 + 3, tbltext::Entry{});
  return true;
}

}  // namespace demogame
