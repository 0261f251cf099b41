#include "install/merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "install/dictionary.h"
#include "mpq/tmpq.h"
#include "state/setup.h"

namespace install {

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string folded(const char* text) {
  std::string out(text);
  for (char& c : out) c = foldAscii(c);
  return out;
}

int gMergeFaultCountdown = 0;

bool isX(const char* key) { return key && foldAscii(key[0]) == 'x' && key[1] == 0; }

// The table of one pair letter, as the dictionary stage sees them.
class RevertingHandler : public DictionaryHandler {
 public:
  RevertingHandler(InstallChoices& choices, TBL* pairs[3][2]) : choices_(choices) {
    for (int i = 0; i < 3; ++i) {
      cz_[i] = pairs[i][0];
      en_[i] = pairs[i][1];
    }
  }

  void range(char pair, int first, int last) override {
    int i = pair == 'S' ? 0 : pair == 'X' ? 1 : pair == 'P' ? 2 : -1;
    if (i < 0 || !cz_[i] || !en_[i]) return;  // "X" without the expansion does nothing
    // Entries outside either table are ignored one by one; skip them all at once.
    const long long end = std::min<long long>(last, static_cast<long long>(std::min(cz_[i]->entryCount, en_[i]->entryCount)) - 1);
    for (long long index = std::max(first, 0); index <= end; ++index) revertEntry(choices_, cz_[i], en_[i], index);
  }

  void redirect(const char* archive, const char* source, const char* target) override {
    addRedirect(choices_.setup(), archive, source, target);
  }

 private:
  InstallChoices& choices_;
  TBL* cz_[3];
  TBL* en_[3];
};

}  // namespace

void failMergeForTesting(int n) { gMergeFaultCountdown = n; }

bool equalsAsciiIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

std::unique_ptr<TBL> readPackageTable(state::SETUP& s, const char* folder, const char* name) {
  s.status = 0;
  if (!s.package) {
    s.status = -3;
    return nullptr;
  }
  const std::string path = std::string(folder) + name;
  s.package->ReadFile(path.c_str(), nullptr);
  if (s.package->status != 0) {
    s.status = s.package->status - 128;
    return nullptr;
  }
  std::unique_ptr<TBL> table(new (std::nothrow) TBL(s.package->fileData, s.package->fileLength));
  if (!table) {
    s.status = -1 - 32;
    return nullptr;
  }
  if (table->status != 0) {
    s.status = table->status - 32;
    return nullptr;
  }
  return table;
}

std::unique_ptr<TBL> readGameTable(state::SETUP& s, const char* folder, const char* name, const char* archiveName) {
  s.status = 0;
  const std::string path = state::SETUP::joinPath(s.gameDir, archiveName);
  mpq::TMPQ archive(path.c_str(), nullptr, 0);
  if (archive.status != 0) {
    s.status = archive.status - 128;
    return nullptr;
  }
  const std::string inside = std::string(folder) + name;
  archive.ReadFile(inside.c_str(), nullptr);
  if (archive.status != 0) {
    s.status = archive.status - 128;
    return nullptr;
  }
  std::unique_ptr<TBL> table(new (std::nothrow) TBL(archive.fileData, archive.fileLength));
  if (!table) {
    s.status = -1 - 32;
    return nullptr;
  }
  if (table->status != 0) {
    s.status = table->status - 32;
    return nullptr;
  }
  return table;
}

void writeTable(state::SETUP& s, mpq::TMPQ* target, TBL* table, const char* folder, const char* name) {
  s.status = 0;
  if (!target || !table) {
    s.status = -3;
    return;
  }
  table->buildLayout();
  if (table->status != 0) {
    s.status = table->status - 32;
    return;
  }
  std::size_t length = 0;
  std::uint8_t* image = table->serialize(length);
  if (!image || table->status != 0) {
    std::free(image);
    s.status = (table->status != 0 ? table->status : -3) - 32;
    return;
  }
  std::free(target->fileData);
  target->fileData = image;
  target->writeCursor = nullptr;
  target->fileLength = static_cast<std::uint32_t>(length);
  const std::string inside = std::string(folder) + name;
  target->AddFile(inside.c_str(), 1);
  if (target->status != 0) s.status = target->status - 128;
}

void revertEntry(InstallChoices& choices, TBL* cz, TBL* en, long long index) {
  if (!cz || !en || index < 0) return;
  if (index >= static_cast<long long>(cz->entryCount) || index >= static_cast<long long>(en->entryCount)) return;
  const auto i = static_cast<std::size_t>(index);
  if (en->values[i]) {
    char* copy = TBL::copyText(en->values[i]);
    if (!copy) {
      choices.installResult = -1;
      return;
    }
    TBL::freeText(cz->values[i]);
    cz->values[i] = copy;
  } else {
    TBL::freeText(cz->values[i]);
    cz->values[i] = nullptr;
  }
}

void addRedirect(state::SETUP& s, const char* archive, const char* source, const char* target) {
  s.status = 0;
  if (!archive || !source || !target) {
    s.status = -3;
    return;
  }
  auto* record = new (std::nothrow) state::FileRedirect;
  if (!record) {
    s.status = -1;
    return;
  }
  record->archive.assign(std::string_view(archive).substr(0, 63));
  record->source.assign(std::string_view(source).substr(0, 191));
  record->target.assign(std::string_view(target).substr(0, 191));
  record->next = nullptr;
  state::FileRedirect** tail = &s.fileList;
  while (*tail) tail = &(*tail)->next;
  *tail = record;
}

void applyDictionaries(InstallChoices& choices, TBL* strCz, TBL* strEn, TBL* expCz, TBL* expEn, TBL* patchCz,
                       TBL* patchEn, std::int32_t fromPercent, std::int32_t toPercent) {
  state::SETUP& s = choices.setup();
  choices.installResult = 0;
  const std::int32_t step = (toPercent - fromPercent) / 9;
  TBL* pairs[3][2] = {{strCz, strEn}, {expCz, expEn}, {patchCz, patchEn}};
  if (!expCz || !expEn) pairs[1][0] = pairs[1][1] = nullptr;
  RevertingHandler handler(choices, pairs);
  for (int k = 1; k <= kDictionaryCount && choices.installResult == 0; ++k) {
    choices.showProgress(fromPercent + (k - 1) * step, kPhaseLocalization);
    if (choices.chosen(k)) continue;
    if (!s.package) {
      choices.installResult = -3;
      break;
    }
    const std::string path = s.dirDict.str() + choices.dictName[k].str();
    s.package->ReadFile(path.c_str(), nullptr);
    choices.installResult = s.package->status;
    if (choices.installResult != 0) break;
    // Taken over, so that nothing read from the package meanwhile can free it under the parser.
    std::uint8_t* bytes = s.package->fileData;
    const std::uint32_t length = s.package->fileLength;
    s.package->fileData = nullptr;
    s.package->writeCursor = nullptr;
    s.package->fileLength = 0;
    parseDictionary(bytes, length, handler);
    std::free(bytes);
  }
  choices.showProgress(toPercent, kPhaseLocalization);
}

namespace {

// Positions of the pair that share what the scan compares (a key, or a key and its text), in
// rising order, with the untaken ones found through a union-find "next untaken" link: taking a
// position costs nearly nothing, and the first untaken position from any start, wrapping, is a
// couple of steps away however many are taken.
struct Group {
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> next;  // next[i] == i while positions[i] is untaken; one sentinel at the end

  void close() {
    next.resize(positions.size() + 1);
    for (std::uint32_t i = 0; i < next.size(); ++i) next[i] = i;
  }
  std::uint32_t find(std::uint32_t i) {
    while (next[i] != i) {
      next[i] = next[next[i]];
      i = next[i];
    }
    return i;
  }
  void take(std::uint32_t index) { next[index] = index + 1; }
  // The first untaken position at or after `start`, wrapping to the beginning; -1 when none.
  std::int64_t firstFrom(std::uint32_t start, std::uint32_t& index) {
    const auto begin = static_cast<std::uint32_t>(std::lower_bound(positions.begin(), positions.end(), start) - positions.begin());
    std::uint32_t r = find(begin);
    if (r == positions.size()) r = find(0);
    if (r == positions.size()) return -1;
    index = r;
    return positions[r];
  }
};

struct Membership {
  Group* folded = nullptr;
  std::uint32_t foldedIndex = 0;
  Group* exact = nullptr;
  std::uint32_t exactIndex = 0;
};

}  // namespace

// Each game string scans the pair's positions from its own number onwards (wrapping) and takes
// the first untaken position with the same key and the same English text, else the first
// untaken one with the same key ignoring case; strings keyed "x" are told apart by their texts
// alone (the same text, else the same text ignoring case). The first untaken position in that
// order within the positions that share the key and text (the match), or the key ignoring case
// (the fallback), is exactly what the scan finds, so each group keeps its positions and finds
// the first untaken one directly: the cost stays near linear in the table sizes, also with many
// strings under one key.
void mergeByReference(state::SETUP& s, TBL* cz, TBL* en, TBL* game) {
  s.status = 0;
  if (!cz || !en || !game) {
    s.status = -3;
    return;
  }
  const std::uint32_t n = cz->entryCount;
  try {
    if (gMergeFaultCountdown > 0 && --gMergeFaultCountdown == 0) throw std::bad_alloc();
    const std::uint32_t m = std::min(n, en->entryCount);  // positions the English table has
    std::unordered_map<std::string, Group> byKey, byKeyAndText, xByFoldedText, xByText;
    for (auto* index : {&byKey, &byKeyAndText, &xByFoldedText, &xByText}) index->reserve(m);
    std::vector<Membership> member(m);
    auto join = [](Group& g, std::uint32_t p, Group*& group, std::uint32_t& index) {
      group = &g;
      index = static_cast<std::uint32_t>(g.positions.size());
      g.positions.push_back(p);
    };
    for (std::uint32_t p = 0; p < m; ++p) {
      const char* key = en->keys[p];
      const char* text = en->values[p];
      if (!key) continue;
      Membership& mp = member[p];
      if (isX(key)) {
        if (!text) continue;
        join(xByFoldedText[folded(text)], p, mp.folded, mp.foldedIndex);
        join(xByText[text], p, mp.exact, mp.exactIndex);
      } else {
        join(byKey[folded(key)], p, mp.folded, mp.foldedIndex);
        if (text) join(byKeyAndText[std::string(key) + '\0' + text], p, mp.exact, mp.exactIndex);
      }
    }
    for (auto* index : {&byKey, &byKeyAndText, &xByFoldedText, &xByText})
      for (auto& [name, group] : *index) group.close();

    auto lookup = [](std::unordered_map<std::string, Group>& index, const std::string& name) -> Group* {
      auto it = index.find(name);
      return it == index.end() ? nullptr : &it->second;
    };
    const std::uint32_t indexed =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(game->elementCount, 0)), game->entryCount);
    for (std::uint32_t k = 0; k < indexed; ++k) {
      const char* gameKey = game->keys[k];
      if (!gameKey) continue;
      const char* gameText = game->values[k];
      const bool x = isX(gameKey);
      if (x && !gameText) continue;
      Group* exact = nullptr;
      Group* fallback = nullptr;
      if (x) {
        exact = lookup(xByText, gameText);
        fallback = lookup(xByFoldedText, folded(gameText));
      } else {
        if (gameText) exact = lookup(byKeyAndText, std::string(gameKey) + '\0' + gameText);
        fallback = lookup(byKey, folded(gameKey));
      }
      const std::uint32_t start = k < n ? k : 0;
      std::uint32_t unused = 0;
      std::int64_t p = exact ? exact->firstFrom(start, unused) : -1;
      if (p < 0 && fallback) p = fallback->firstFrom(start, unused);
      if (p < 0) continue;
      Membership& mp = member[static_cast<std::size_t>(p)];
      mp.folded->take(mp.foldedIndex);
      if (mp.exact) mp.exact->take(mp.exactIndex);
      std::swap(cz->values[p], game->values[k]);
    }
  } catch (const std::bad_alloc&) {
    s.status = -1;
  }
}

}  // namespace install
