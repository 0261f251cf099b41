// The translator's loop in gettext PO files: the package's table pairs out as one PO file and a
// translated one back into the sources, the strings a game keeps English as a PO file, and such
// a file read as the two lists that --add-translations takes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "install/coverage.h"
#include "sources.h"

namespace pack {

// True for a name ending in ".po" (any case): the file is a PO file, not the text form.
bool isPoFile(const std::string& path);

// `brevanta-pack --export-po SOURCE_DIR OUT.po`: every numbered string of the three table pairs
// in strings/ as one message (references "string.tbl:N", "expansionstring.tbl:N",
// "patchstring.tbl:N"; the msgstr is the Czech text).
bool exportPo(const std::string& sourceDir, const std::string& outPath, Fault& fault);

// `brevanta-pack --import-po SOURCE_DIR IN.po`: the translations of the file into the Czech
// sources strings/*cz.txt. Each message must name entries whose key and English text it has; a
// translated message replaces the Czech text of each, when its printf conversions are the
// English ones; an untranslated or fuzzy one leaves them. Only the lines of changed strings are
// rewritten, so a file imported unchanged leaves the sources byte for byte as they were.
// Nothing is written when any message is refused. `changed` receives the strings changed.
bool importPo(const std::string& sourceDir, const std::string& poPath, std::size_t& changed, Fault& fault);

// The strings a game keeps English, as a PO file with empty msgstr (the references give the
// game's entry numbers); what `check --untranslated FILE.po` writes.
std::string untranslatedPo(const install::CoverageReport& report);

// One string of a translated PO file as --add-translations takes it: its table (0 string,
// 1 expansion, 2 patch), key and text in Windows-1250, and the line it stands on.
struct PoString {
  int table = 0;
  std::string key, text;
  std::size_t line = 0;
};

// The translated messages of a PO file, one string per reference (a message naming two game
// strings adds two package strings, as two lines of the text form would). `translated` picks
// the msgstr (else the msgid). Messages without a translation, or fuzzy, are passed over.
bool readPoStrings(const std::string& path, bool translated, std::vector<PoString>& out, Fault& fault);

}  // namespace pack
