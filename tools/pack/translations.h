// The translator's loop around the package sources: measure how much of a game the package
// translates (the installer's own merge, on a package built from the sources in memory), and
// add the translations of the strings that stayed English to the sources.
#pragma once

#include <cstddef>
#include <string>

#include "install/coverage.h"
#include "sources.h"

namespace pack {

// The sources of the three table pairs, English then Czech, in the coverage tables' order.
extern const char* const kPairFiles[install::kCoverageTables][2];

// `brevanta-pack check SOURCE_DIR --game-dir DIR`: builds the package from the sources, starts
// the installer's engine with it on the game in `gameDir` and runs the coverage command. Returns
// what runCoverageCommand returns, or 1 with the fault when the package cannot be built or the
// game cannot be used.
int checkCoverage(const std::string& sourceDir, const std::string& gameDir, const install::CoverageCommand& command,
                  Fault& fault);

// `brevanta-pack --add-translations SOURCE_DIR ENGLISH CZECH`: ENGLISH is a list of strings left
// English as `coverage --untranslated` writes it, CZECH a translated copy of it (the same lines,
// each text translated). Each string is appended to the indexed entries of its table in
// strings/*en.txt and its translation to po/cs.po (po/brevanta.pot follows), so that the next
// package translates it by an exact match. The two files must agree line for line: the same
// groups, the same keys, a Czech text for every string, the same printf conversions, texts a
// table can hold. A string of a PO file whose reference names the package's own string of that
// key and English text (the package's export fed back, or fed twice) is not added again: it
// is counted in `held` when its Czech text is the package's, and refused with its line when it
// is another. Strings of one key and English text share one translation, so a string the
// package holds with another Czech text is refused with its line too. Nothing is written when
// anything is refused, and the files are written all or none (work files, then the renames).
// `added` receives the number of strings added. A PO file (a name ending in ".po") is both lists at
// once: pass it as ENGLISH and CZECH; its translated messages are added.
bool addTranslations(const std::string& sourceDir, const std::string& englishPath, const std::string& czechPath,
                     std::size_t& added, Fault& fault, std::size_t* held = nullptr);

}  // namespace pack
