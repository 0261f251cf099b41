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

// Each game string scans the pair's positions from its own number onwards (wrapping), taking the
// first untaken position with the same key and the same English text, else the first untaken
// one with the same key ignoring case; strings keyed "x" are told apart by their texts alone.
// Only positions whose folded key (or, for "x", folded text) equals the game string's can take
// part, so the scan walks just those, kept in position order per folded key: the result is the
// same as walking every position, without the cost growing with the square of the table.
void mergeByReference(state::SETUP& s, TBL* cz, TBL* en, TBL* game) {
  s.status = 0;
  if (!cz || !en || !game) {
    s.status = -3;
    return;
  }
  const std::uint32_t n = cz->entryCount;
  try {
    if (gMergeFaultCountdown > 0 && --gMergeFaultCountdown == 0) throw std::bad_alloc();
    std::vector<std::uint8_t> taken(n, 0);
    const std::uint32_t m = std::min(n, en->entryCount);  // positions the English table has
    std::unordered_map<std::string, std::vector<std::uint32_t>> byKey;
    std::unordered_map<std::string, std::vector<std::uint32_t>> xByText;
    for (std::uint32_t p = 0; p < m; ++p) {
      const char* key = en->keys[p];
      if (!key) continue;
      if (isX(key)) {
        if (en->values[p]) xByText[folded(en->values[p])].push_back(p);
      } else {
        byKey[folded(key)].push_back(p);
      }
    }

    const std::uint32_t indexed = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(game->elementCount, 0)), game->entryCount);
    for (std::uint32_t k = 0; k < indexed; ++k) {
      const char* gameKey = game->keys[k];
      if (!gameKey) continue;
      const char* gameText = game->values[k];
      const bool x = isX(gameKey);
      if (x && !gameText) continue;
      const auto& index = x ? xByText : byKey;
      auto found = index.find(folded(x ? gameText : gameKey));
      if (found == index.end()) continue;
      const std::vector<std::uint32_t>& positions = found->second;

      const std::uint32_t start = k < n ? k : 0;
      const std::size_t first = static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), start) - positions.begin());
      std::int64_t match = -1, fallback = -1;
      for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::uint32_t p = positions[(first + i) % positions.size()];
        if (taken[p]) continue;
        const bool exact = x ? std::strcmp(en->values[p], gameText) == 0
                             : std::strcmp(en->keys[p], gameKey) == 0 && en->values[p] && gameText &&
                                   std::strcmp(en->values[p], gameText) == 0;
        if (exact) {
          match = p;
          break;
        }
        if (fallback < 0) fallback = p;
      }
      const std::int64_t p = match >= 0 ? match : fallback;
      if (p < 0) continue;
      taken[static_cast<std::size_t>(p)] = 1;
      std::swap(cz->values[p], game->values[k]);
    }
  } catch (const std::bad_alloc&) {
    s.status = -1;
  }
}

}  // namespace install
