#include "install/merge.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "install/dictionary.h"
#include "mpq/tmpq.h"
#include "state/setup.h"
#include "state/status.h"

namespace install {

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool isX(const char* key) { return key && foldAscii(key[0]) == 'x' && key[1] == 0; }

// The table of one pair letter, as the dictionary stage sees them.
class RevertingHandler : public DictionaryHandler {
 public:
  RevertingHandler(InstallChoices& choices, TBL* pairs[3][2], MergeObserver* observer)
      : choices_(choices), observer_(observer) {
    for (int i = 0; i < 3; ++i) {
      cz_[i] = pairs[i][0];
      en_[i] = pairs[i][1];
    }
  }

  void range(char pair, int first, int last) override {
    const int i = pairIndex(pair);
    if (i < 0 || !cz_[i] || !en_[i]) return;  // "X" without the expansion does nothing
    // Entries outside either table are ignored one by one; skip them all at once.
    const long long end =
        std::min<long long>(last, static_cast<long long>(std::min(cz_[i]->entryCount, en_[i]->entryCount)) - 1);
    for (long long index = std::max(first, 0); index <= end; ++index) {
      revertEntry(choices_, cz_[i], en_[i], index);
      if (observer_ && choices_.installResult == 0) observer_->reverted(pair, static_cast<std::uint32_t>(index));
    }
  }

  void redirect(const char* archive, const char* source, const char* target) override {
    addRedirect(choices_.setup(), archive, source, target);
  }

 private:
  InstallChoices& choices_;
  MergeObserver* observer_;
  TBL* cz_[3];
  TBL* en_[3];
};

}  // namespace

int pairIndex(char letter) { return letter == 'S' ? 0 : letter == 'X' ? 1 : letter == 'P' ? 2 : -1; }

bool equalsAsciiIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

namespace {

// folder + name read from an open archive into a table; SETUP's status tells why not.
std::unique_ptr<TBL> readTable(state::SETUP& s, mpq::TMPQ& archive, const char* folder, const char* name) {
  const std::string inside = std::string(folder) + name;
  archive.ReadFile(inside.c_str(), nullptr);
  if (archive.status != 0) {
    s.status = archive.status + state::status::kArchive;
    return nullptr;
  }
  std::unique_ptr<TBL> table(new (std::nothrow) TBL(archive.fileData, archive.fileLength));
  if (!table) {
    s.status = tblstatus::kOutOfMemory + state::status::kTable;
    return nullptr;
  }
  if (table->status != 0) {
    s.status = table->status + state::status::kTable;
    return nullptr;
  }
  return table;
}

}  // namespace

std::unique_ptr<TBL> readPackageTable(state::SETUP& s, const char* folder, const char* name) {
  s.status = 0;
  if (!s.package) {
    s.status = mpq::kNotFound;
    return nullptr;
  }
  return readTable(s, *s.package, folder, name);
}

std::unique_ptr<TBL> readGameTable(state::SETUP& s, const char* folder, const char* name, const char* archiveName) {
  s.status = 0;
  const std::string path = state::SETUP::joinPath(s.gameDir, archiveName);
  // About 800 KB of buffers: on the heap.
  auto archive = std::make_unique<mpq::TMPQ>(path.c_str(), nullptr, 0);
  if (archive->status != 0) {
    s.status = archive->status + state::status::kArchive;
    return nullptr;
  }
  return readTable(s, *archive, folder, name);
}

void writeTable(state::SETUP& s, mpq::TMPQ* target, TBL* table, const char* folder, const char* name) {
  s.status = 0;
  if (!target || !table) {
    s.status = state::status::kMissing;
    return;
  }
  table->buildLayout();
  if (table->status != 0) {
    s.status = table->status + state::status::kTable;
    return;
  }
  std::size_t length = 0;
  std::uint8_t* image = table->serialize(length);
  if (!image || table->status != 0) {
    std::free(image);
    s.status = (table->status != 0 ? table->status : tblstatus::kNothingToWrite) + state::status::kTable;
    return;
  }
  target->GiveFileData(image, static_cast<std::uint32_t>(length));
  const std::string inside = std::string(folder) + name;
  target->AddFile(inside.c_str(), 1);
  if (target->status != 0) s.status = target->status + state::status::kArchive;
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
    s.status = state::status::kMissing;
    return;
  }
  std::unique_ptr<state::FileRedirect> record(new (std::nothrow) state::FileRedirect);
  if (!record) {
    s.status = state::status::kOutOfMemory;
    return;
  }
  record->archive.assign(std::string_view(archive).substr(0, 63));
  record->source.assign(std::string_view(source).substr(0, 191));
  record->target.assign(std::string_view(target).substr(0, 191));
  std::unique_ptr<state::FileRedirect>* tail = &s.fileList;
  while (*tail) tail = &(*tail)->next;
  *tail = std::move(record);
}

void applyDictionaries(InstallChoices& choices, TBL* strCz, TBL* strEn, TBL* expCz, TBL* expEn, TBL* patchCz,
                       TBL* patchEn, std::int32_t fromPercent, std::int32_t toPercent, MergeObserver* observer) {
  state::SETUP& s = choices.setup();
  choices.installResult = 0;
  const std::int32_t step = (toPercent - fromPercent) / 9;
  TBL* pairs[3][2] = {{strCz, strEn}, {expCz, expEn}, {patchCz, patchEn}};
  if (!expCz || !expEn) pairs[1][0] = pairs[1][1] = nullptr;
  RevertingHandler handler(choices, pairs, observer);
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
    std::uint32_t length = 0;
    std::uint8_t* bytes = s.package->TakeFileData(length);
    parseDictionary(bytes, length, handler);
    std::free(bytes);
  }
  choices.showProgress(toPercent, kPhaseLocalization);
}

namespace {

int compareFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(foldAscii(*a));
    const auto cb = static_cast<unsigned char>(foldAscii(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Positions of the pair sorted by what the scan compares (a key, a key and its text, or a text;
// exactly or ignoring case) and then by position, so that the positions sharing a query form one
// run in position order. The untaken ones are found through a union-find "next untaken" link:
// taking a position costs nearly nothing, and the first untaken position of a run from any
// start, wrapping, is a few steps away however many are taken.
class SortedPositions {
 public:
  // `order(a, b)` < 0 when position a sorts before b (positions tie-break).
  template <class Order>
  void build(std::vector<std::uint32_t> positions, Order order, std::vector<std::uint32_t>& indexOf) {
    std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int c = order(a, b);
      return c != 0 ? c < 0 : a < b;
    });
    positions_ = std::move(positions);
    next_.resize(positions_.size() + 1);
    for (std::uint32_t i = 0; i < next_.size(); ++i) next_[i] = i;
    for (std::uint32_t i = 0; i < positions_.size(); ++i) indexOf[positions_[i]] = i;
  }

  // The run of positions for which `versus(p)` is 0 (negative: p sorts before the query).
  template <class Versus>
  void run(Versus versus, std::uint32_t& lo, std::uint32_t& hi) const {
    lo = static_cast<std::uint32_t>(
        std::partition_point(positions_.begin(), positions_.end(), [&](std::uint32_t p) { return versus(p) < 0; }) -
        positions_.begin());
    hi = static_cast<std::uint32_t>(std::partition_point(positions_.begin() + lo, positions_.end(),
                                                         [&](std::uint32_t p) { return versus(p) == 0; }) -
                                    positions_.begin());
  }

  // The first untaken position of the run [lo, hi) at or after `start`, wrapping; -1 when none.
  std::int64_t firstFrom(std::uint32_t lo, std::uint32_t hi, std::uint32_t start) {
    if (lo == hi) return -1;
    const auto from = static_cast<std::uint32_t>(
        std::lower_bound(positions_.begin() + lo, positions_.begin() + hi, start) - positions_.begin());
    std::uint32_t r = find(from);
    if (r >= hi) r = find(lo);
    return r < hi ? static_cast<std::int64_t>(positions_[r]) : -1;
  }

  void take(std::uint32_t index) { next_[index] = index + 1; }

 private:
  std::uint32_t find(std::uint32_t i) {
    while (next_[i] != i) {
      next_[i] = next_[next_[i]];
      i = next_[i];
    }
    return i;
  }
  std::vector<std::uint32_t> positions_;
  std::vector<std::uint32_t> next_;  // next_[i] == i while positions_[i] is untaken; a sentinel at the end
};

constexpr std::uint32_t kNone = 0xFFFFFFFF;

}  // namespace

// Each game string scans the pair's positions from its own number onwards (wrapping) and takes
// the first untaken position with the same key and the same English text, else the first
// untaken one with the same key ignoring case; strings keyed "x" are told apart by their texts
// alone (the same text, else the same text ignoring case). The first untaken position in that
// order among the positions that share the key and text (the match), or the key ignoring case
// (the fallback), is exactly what the scan finds; so the positions are kept sorted by those and
// the first untaken one is found directly. The cost stays near linear in the table sizes, also
// with many strings under one key.
void mergeByReference(state::SETUP& s, TBL* cz, TBL* en, TBL* game, MergeObserver* observer) {
  s.status = 0;
  if (!cz || !en || !game) {
    s.status = state::status::kMissing;
    return;
  }
  const std::uint32_t n = cz->entryCount;
  try {
    if (observer) observer->merging();
    const std::uint32_t m = std::min(n, en->entryCount);  // positions the English table has
    char** keys = en->keys;
    char** texts = en->values;
    std::vector<std::uint32_t> plain, plainWithText, xWithText;
    for (std::uint32_t p = 0; p < m; ++p) {
      if (!keys[p]) continue;
      if (isX(keys[p])) {
        if (texts[p]) xWithText.push_back(p);
      } else {
        plain.push_back(p);
        if (texts[p]) plainWithText.push_back(p);
      }
    }
    // Where each position stands in the orders it belongs to.
    std::vector<std::uint32_t> atKey(m, kNone), atKeyText(m, kNone), atFoldedText(m, kNone), atText(m, kNone);
    SortedPositions byKey, byKeyAndText, xByFoldedText, xByText;
    byKey.build(
        plain, [&](std::uint32_t a, std::uint32_t b) { return compareFolded(keys[a], keys[b]); }, atKey);
    byKeyAndText.build(
        plainWithText,
        [&](std::uint32_t a, std::uint32_t b) {
          const int c = std::strcmp(keys[a], keys[b]);
          return c != 0 ? c : std::strcmp(texts[a], texts[b]);
        },
        atKeyText);
    xByFoldedText.build(
        xWithText, [&](std::uint32_t a, std::uint32_t b) { return compareFolded(texts[a], texts[b]); }, atFoldedText);
    xByText.build(
        xWithText, [&](std::uint32_t a, std::uint32_t b) { return std::strcmp(texts[a], texts[b]); }, atText);

    const std::uint32_t indexed =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(game->elementCount, 0)), game->entryCount);
    for (std::uint32_t k = 0; k < indexed; ++k) {
      const char* gameKey = game->keys[k];
      if (!gameKey) continue;
      const char* gameText = game->values[k];
      const bool x = isX(gameKey);
      if (x && !gameText) continue;
      const std::uint32_t start = k < n ? k : 0;
      std::uint32_t lo = 0, hi = 0;
      std::int64_t p = -1;
      MatchKind kind = MatchKind::x;
      if (x) {
        xByText.run([&](std::uint32_t q) { return std::strcmp(texts[q], gameText); }, lo, hi);
        p = xByText.firstFrom(lo, hi, start);
        if (p < 0) {
          xByFoldedText.run([&](std::uint32_t q) { return compareFolded(texts[q], gameText); }, lo, hi);
          p = xByFoldedText.firstFrom(lo, hi, start);
        }
      } else {
        if (gameText) {
          byKeyAndText.run(
              [&](std::uint32_t q) {
                const int c = std::strcmp(keys[q], gameKey);
                return c != 0 ? c : std::strcmp(texts[q], gameText);
              },
              lo, hi);
          p = byKeyAndText.firstFrom(lo, hi, start);
          kind = MatchKind::exact;
        }
        if (p < 0) {
          kind = MatchKind::keyFallback;
          byKey.run([&](std::uint32_t q) { return compareFolded(keys[q], gameKey); }, lo, hi);
          p = byKey.firstFrom(lo, hi, start);
        }
      }
      if (p < 0) continue;
      const auto q = static_cast<std::size_t>(p);
      for (auto [order, at] : {std::pair{&byKey, &atKey}, std::pair{&byKeyAndText, &atKeyText},
                               std::pair{&xByFoldedText, &atFoldedText}, std::pair{&xByText, &atText}})
        if ((*at)[q] != kNone) order->take((*at)[q]);
      std::swap(cz->values[p], game->values[k]);
      if (observer) observer->matched(k, static_cast<std::uint32_t>(p), kind);
    }
  } catch (const std::bad_alloc&) {
    s.status = state::status::kOutOfMemory;
  }
}

}  // namespace install
