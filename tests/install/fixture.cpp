/*
 * Builds what the installation tests run on: a game folder, an installer executable with a package
 * appended, subtitle archives, and a plain merge to check results against. Contents gather in
 * `package`; writeInstaller turns them into bytes, appends those to an executable image and
 * records their place and digest in `seal`, which start() hands to the start-up. A change to
 * `package` therefore reaches the installer only through another writeInstaller. makePackage ends
 * with that call, and writeSubtitles makes it when its digest list changes and an installer is on
 * disk.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "install/choices.h"
#include "mpq/digest.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"
#include "pe_writer.h"
#include "tbl/tbl_text.h"

namespace installtest {

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

const char* tableStem(demogame::TableId id) {
  return id == demogame::TableId::string ? "str" : id == demogame::TableId::expansion ? "exp" : "patch";
}

}  // namespace

std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::vector<Dictionary>& dictionaries() {
  // The position in this list is the dictionary's number, so the empty first element must stay:
  // makePackage pairs element k with the k-th dictionary name, starting at 1.
  static const std::vector<Dictionary> d = {
      {},
      // 1: a range with CR LF.
      {"S0-S9\r\n", {{'S', 0, 9}}, {}},
      // 2: a single entry, an expansion range.
      {"S20\nX0-X4\n", {{'S', 20, 20}, {'X', 0, 4}}, {}},
      // 3: a comment, "P7 P7" style, a file line.
      {"# the palette stays the game's\nP2 "
       "P2\nD2data.mpq:data\\global\\palette\\act1\\pal.dat:data\\local\\ui\\pal.dat\n",
       {{'P', 2, 2}},
       {{"D2data.mpq", "data\\global\\palette\\act1\\pal.dat", "data\\local\\ui\\pal.dat"}}},
      // 4: blanks and a hyphen between the two halves.
      {"S30 - S34\n", {{'S', 30, 34}}, {}},
      // 5:
      {"X5-X9\n", {{'X', 5, 9}}, {}},
      // 6: a range past the end of the table.
      {"P0-P1\nP9990-P9999\n", {{'P', 0, 1}, {'P', 9990, 9999}}, {}},
      // 7: a redirect whose file the patch archive also holds (it wins there).
      {"D2data.mpq:data\\global\\ui\\Loading\\loadingscreen.dc6:data\\local\\ui\\loading.dc6\n",
       {},
       {{"D2data.mpq", "data\\global\\ui\\Loading\\loadingscreen.dc6", "data\\local\\ui\\loading.dc6"}}},
      // 8: a single entry, then a range on an unterminated last line (ignored).
      {"S50\nS40-S44", {{'S', 50, 50}}, {}},
      // 9: the second letter missing (ignored), then a range.
      {"S120-135\nS60-S64\n", {{'S', 60, 64}}, {}},
  };
  return d;
}

// The same three names as in listedFiles, written with mixed line ends, leading blanks and a tab,
// an empty line and trailing words, so a reader of the list has to cope with each.
std::string fileListText() {
  return "data\\local\\ui\\czmenu.dc6\r\n"
         "  data\\local\\ui\\pal.dat  the Czech palette\n"
         "\n"
         "\tdata\\local\\ui\\loading.dc6\n";
}

const std::map<std::string, std::vector<std::uint8_t>>& listedFiles() {
  static const std::map<std::string, std::vector<std::uint8_t>> files = {
      {"data\\local\\ui\\czmenu.dc6", bytesOf("CZECH MENU PICTURE")},
      {"data\\local\\ui\\pal.dat", bytesOf("CZECH PALETTE")},
      {"data\\local\\ui\\loading.dc6", bytesOf("CZECH LOADING SCREEN")},
  };
  return files;
}

// Keeps every entry at its English position, because referenceMerge finds a place in the English
// table and takes the Czech value at that same place. "Gold" becomes "[cz]Gold"; a null key or
// value is not copied, and an empty value still becomes "[cz]".
std::unique_ptr<install::TBL> czechOf(const install::TBL& english) {
  auto cz = std::make_unique<install::TBL>();
  cz->create(english.entryCount, english.elementCount);
  for (std::uint32_t i = 0; i < english.entryCount; ++i) {
    if (english.keys[i]) cz->keys[i] = install::TBL::copyText(english.keys[i]);
    if (english.values[i])
      cz->values[i] = install::TBL::copyText((std::string(kCzechMark) + english.values[i]).c_str());
  }
  return cz;
}

std::unique_ptr<install::TBL> demoTbl(demogame::TableId id, const std::string& version, bool fullSize) {
  tbltext::Table text;
  std::string error;
  demogame::TableRequest request{id, version, fullSize};
  EXPECT_TRUE(demogame::demoTable(demogame::defaultStringsDir(), request, text, error)) << error;
  return tbltext::makeTable(text);
}

std::vector<std::uint8_t> tableImage(install::TBL& table) {
  std::vector<std::uint8_t> image;
  EXPECT_EQ(tbltext::writeImage(table, image), 0);
  return image;
}

// The bytes depend on nothing but `index` and `size`, so writeSubtitles can call this again for
// the digests and get what it stored. The top byte is taken because the low bits of such a
// generator repeat after short periods.
std::vector<std::uint8_t> videoBytes(int index, std::uint32_t size) {
  std::vector<std::uint8_t> v(size);
  std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(index + 1);
  for (std::uint32_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

bool Fixture::makeGame(const demogame::GameOptions& options) {
  gameOptions = options;
  std::string error;
  std::vector<std::string> notes;
  bool ok = demogame::buildGame(dir.str(), options, error, notes);
  EXPECT_TRUE(ok) << error;
  return ok;
}

void Fixture::makePackage(const PackageOptions& o) {
  using demogame::TableId;
  for (TableId id : {TableId::string, TableId::expansion, TableId::patch}) {
    auto en = demoTbl(id, o.referenceVersion, o.fullSize);
    auto cz = czechOf(*en);
    const std::string stem = tableStem(id);
    package.put("installer\\files\\" + stem + "cz.tbl", tableImage(*cz));
    package.put("installer\\files\\" + stem + "en.tbl", tableImage(*en));
  }
  const auto& dicts = dictionaries();
  // Bounded by the installer's own count, which must not exceed the last index of dictionaries().
  for (int k = 1; k <= install::kDictionaryCount; ++k)
    package.put(std::string("installer\\dict\\") + install::kDictionaryNames[k], dicts[k].text);
  package.put("installer\\files\\dirlist", fileListText());
  for (const auto& [name, bytes] : listedFiles()) package.put("installer\\files\\" + name, bytes);

  if (o.templateIsArchive) {
    mpqbuild::Settings settings;
    settings.hashTableSize = o.templateHashSize;
    mpqbuild::ArchiveBuilder b(settings);
    for (int i = 0; i < o.templateFiles; ++i)
      b.add("data\\local\\brevanta" + std::to_string(i) + ".txt",
            bytesOf("Brevanta template file " + std::to_string(i)));
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(b.build(bytes)) << b.error();
    package.put("installer\\files\\v2azadi.vur", bytes);
  } else {
    package.put("installer\\files\\v2azadi.vur", "this is no archive at all, just some text");
  }
  writeInstaller();
}

void Fixture::writeInstaller() {
  pe::VersionFields v;
  v.strings = {{"FileVersion", "2, 1, 0, 5"}};
  pe::ImageLayout image;
  image.version = &v;
  auto exe = pe::buildImage(image);
  auto pkg = package.build();
  // Sealed as the package builder seals a release: the start-up reads the package at this
  // place and checks it by this digest.
  seal = mpq::Seal{exe.size(), pkg.size(), mpq::sha256(pkg.data(), pkg.size())};
  exe.insert(exe.end(), pkg.begin(), pkg.end());
  dir.write("installer.exe", exe);
}

void Fixture::writeSubtitles(const std::string& path, std::uint32_t videoSize, const std::vector<int>& leaveOut,
                             int shortVideo, bool digests) {
  // `leaveOut` and `shortVideo` are indexes into this list: {0, 5} leaves out the two intro
  // videos.
  static const char* kMovies[6] = {"d2intro640x292",    "act02start640x292", "act03start640x292",
                                   "act04start640x292", "act04end640x292",   "d2x_intro_640x292"};
  mpqbuild::Settings settings;
  settings.hashTableSize = 16;
  mpqbuild::ArchiveBuilder b(settings);
  std::vector<mpq::DigestEntry> list;
  b.add("installer\\movies\\signature", bytesOf("Titulky 1.0"));
  for (int i = 0; i < 6; ++i) {
    bool out = false;
    for (int l : leaveOut) out = out || l == i;
    const std::string name = std::string("installer\\movies\\") + kMovies[i] + ".bik";
    if (i == shortVideo)
      b.addRaw(name, videoBytes(i, videoSize), videoSize + 10000, mpqbuild::kFlagFile);
    else if (!out)
      b.add(name, videoBytes(i, videoSize));
    if (!out) {
      const auto v = videoBytes(i, videoSize);
      list.push_back({name, mpq::sha256(v.data(), v.size())});
    }
  }
  if (digests) b.add(mpq::kDigestListName, bytesOf(mpq::formatDigestList(list)));
  // The release's videos are these six: the installer carries their digests in its package.
  std::vector<mpq::DigestEntry> release;
  // Covers the six videos whatever was left out or cut short above, so the package describes the
  // full release even when the archive at `path` does not match it.
  for (int i = 0; i < 6; ++i) {
    const auto v = videoBytes(i, videoSize);
    release.push_back({std::string("installer\\movies\\") + kMovies[i] + ".bik", mpq::sha256(v.data(), v.size())});
  }
  const std::string releaseList = mpq::formatDigestList(release);
  const auto known = package.files.find(state::kSubtitleDigestsName);
  // With an unchanged `videoSize` the list is the same and the installer stays untouched, along
  // with its seal.
  if (known == package.files.end() ||
      known->second != std::vector<std::uint8_t>(releaseList.begin(), releaseList.end())) {
    package.put(state::kSubtitleDigestsName, releaseList);
    // Before the first makePackage there is no installer yet; the list then waits in `package` and
    // goes in with the first write.
    if (std::filesystem::exists(installer)) writeInstaller();
  }
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(b.build(bytes)) << b.error();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Hands over the seal as it is now, so a SETUP started before a later writeInstaller was given the
// older one. The object is returned even when the start-up failed; callers look at its status.
std::unique_ptr<state::SETUP> Fixture::start() {
  state::StartOptions o;
  o.gameDir = game;
  o.executablePath = installer;
  o.seal = seal;
  auto s = std::make_unique<state::SETUP>(o);
  s->releaseTag = "FINAL";
  return s;
}

// For each game entry with a key, looks for an unused English entry, then swaps the Czech value at
// that place with the game's. Ordinary entries are found by key, those with the key "x" by their
// text, since that key is shared and tells nothing apart.
void referenceMerge(install::TBL& cz, install::TBL& en, install::TBL& game) {
  // Lowers ASCII letters only, so the result does not depend on the locale and other bytes stay as
  // they are.
  auto fold = [](const char* s) {
    std::string o(s);
    for (char& c : o)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return o;
  };
  const std::uint32_t n = cz.entryCount;
  std::vector<bool> taken(n, false);
  for (std::int32_t k = 0; k < game.elementCount; ++k) {
    const char* key = game.keys[k];
    if (!key) continue;
    const char* value = game.values[k];
    const bool x = fold(key) == "x";
    // An "x" entry can be found by its text alone, and the comparisons below need one that is not
    // null.
    if (x && !value) continue;
    std::int64_t match = -1, fallback = -1;
    // The search begins at the entry's own position and wraps around: with n = 5 and k = 3 it
    // visits 3, 4, 0, 1, 2. Among several equal candidates this order decides. When n is 0 the
    // loop does not run, so the remainder is never taken by zero.
    std::uint32_t p = static_cast<std::uint32_t>(k) < n ? static_cast<std::uint32_t>(k) : 0;
    for (std::uint32_t i = 0; i < n; ++i, p = (p + 1) % n) {
      // The English table may be shorter than the Czech one; places past its end count as empty.
      const char* ek = p < en.entryCount ? en.keys[p] : nullptr;
      const char* ev = p < en.entryCount ? en.values[p] : nullptr;
      if (!ek) continue;
      if (!x) {
        // An exact match needs the same key and the same text, so a game entry with a null value
        // can get only the fallback.
        if (std::strcmp(ek, key) == 0 && !taken[p] && ev && value && std::strcmp(ev, value) == 0) {
          match = p;
          break;
        }
        // The first entry whose key agrees apart from case is remembered, whatever its text, and
        // the search goes on, because an exact match further along still wins.
        if (fallback < 0 && fold(ek) == fold(key) && !taken[p]) fallback = p;
      } else {
        if (fold(ek) != "x") continue;
        if (ev && std::strcmp(ev, value) == 0 && !taken[p]) {
          match = p;
          break;
        }
        if (fallback < 0 && !taken[p] && ev && fold(ev) == fold(value)) fallback = p;
      }
    }
    std::int64_t r = match >= 0 ? match : fallback;
    if (r >= 0 && !taken[static_cast<std::size_t>(r)]) {
      // Each Czech value is given out once. If the game holds a key twice, the second entry has to
      // find another place with that key or keeps its own text.
      taken[static_cast<std::size_t>(r)] = true;
      // Swapping instead of copying leaves each text in exactly one table, and the game's former
      // text ends up in `cz`.
      std::swap(cz.values[r], game.values[k]);
    }
  }
}

std::optional<std::vector<std::uint8_t>> readFromArchive(const std::string& archive, const std::string& name) {
  mpq::TMPQ a(archive.c_str(), nullptr, 0);
  if (a.status != 0) return std::nullopt;
  a.ReadFile(name.c_str(), nullptr);
  if (a.status != 0 || !a.fileData) return std::nullopt;
  // Copied so that the result outlives the archive object, which ends with this function.
  return std::vector<std::uint8_t>(a.fileData, a.fileData + a.fileLength);
}

}  // namespace installtest
