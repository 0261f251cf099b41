// Moving Czech texts into the game's own string tables.
//
// The translation was made against one version of the game; the user may have any other. So the
// game's tables are loaded and each game string takes the Czech text of the package string with
// the same key and, preferably, the same English text (the English reference table is parallel
// to the Czech one). Strings without a partner keep their English text.
//
// Before the merge, the dictionary of every part the user did not choose reverts its entries of
// the Czech tables to the English reference texts, and may redirect files of the file list to
// the game's archives.
//
// Errors: SETUP's status (archive status - 128, table status - 32), except applyDictionaries and
// revertEntry, which report through the choices' installResult.
#pragma once

#include <memory>

#include "install/choices.h"
#include "install/tbl.h"

namespace mpq {
class TMPQ;
}
namespace state {
class SETUP;
}

namespace install {

// How a game string found its package position.
enum class MatchKind {
  exact,        // the same key and the same English text
  keyFallback,  // the same key (ignoring case), another English text
  x,            // a string keyed "x", placed by its English text (exactly or ignoring case)
};

// Told what the dictionary stage and the merge do, as they do it; the installation runs without
// one. The coverage report counts through it, so its figures are the merge's own.
class MergeObserver {
 public:
  virtual ~MergeObserver() = default;
  // Position `position` of pair 'S', 'X' or 'P' now holds the English reference text.
  virtual void reverted(char pair, std::uint32_t position) = 0;
  // Game string `gameEntry` took the text of package position `position`.
  virtual void matched(std::uint32_t gameEntry, std::uint32_t position, MatchKind kind) = 0;
  // A merge is about to allocate its working tables. Running out of memory there is the one way
  // a merge fails (status -1); a test's observer throws std::bad_alloc here to stand for it.
  virtual void merging() {}
};

// folder + name from the package archive.
std::unique_ptr<TBL> readPackageTable(state::SETUP& setup, const char* folder, const char* name);
// folder + name from the game archive gameDir\archiveName.
std::unique_ptr<TBL> readGameTable(state::SETUP& setup, const char* folder, const char* name, const char* archiveName);
// Lays the table out and adds it to the writable target as folder + name.
void writeTable(state::SETUP& setup, mpq::TMPQ* target, TBL* table, const char* folder, const char* name);

// The dictionaries of the unchosen parts 1..9, with progress from..to. The expansion pair may
// be null (no expansion installed).
void applyDictionaries(InstallChoices& choices, TBL* strCz, TBL* strEn, TBL* expCz, TBL* expEn, TBL* patchCz,
                       TBL* patchEn, std::int32_t fromPercent, std::int32_t toPercent,
                       MergeObserver* observer = nullptr);
void revertEntry(InstallChoices& choices, TBL* cz, TBL* en, long long index);
void addRedirect(state::SETUP& setup, const char* archive, const char* source, const char* target);

void mergeByReference(state::SETUP& setup, TBL* cz, TBL* en, TBL* game, MergeObserver* observer = nullptr);

// The pair a dictionary letter names: 0 'S' (string), 1 'X' (expansion), 2 'P' (patch); -1 none.
int pairIndex(char letter);

// Equality with ASCII letters folded, as the merge and the file list compare names and texts.
bool equalsAsciiIgnoringCase(const char* a, const char* b);

}  // namespace install
