// The package's translation as a gettext project: the English tables of strings/*en.txt are
// the template po/brevanta.pot, the Czech texts are po/cs.po (the one source of the Czech
// tables: the package builder reads them from there). Out of these come the PO files of the
// translator's loop: the whole translation out and back, the strings a game keeps English as a
// PO file, and such a file read as the two lists that --add-translations takes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "install/coverage.h"
#include "sources.h"
#include "tbl/po.h"
#include "tbl/tbl_text.h"

namespace pack {

// The translation project inside a package tree.
inline constexpr const char* kTranslationFile = "po/cs.po";
inline constexpr const char* kTemplateFile = "po/brevanta.pot";

// True for a name ending in ".po" (any case): the file is a PO file, not the text form.
bool isPoFile(const std::string& path);

// The string sources of a package tree: the three English tables and the Czech ones made of
// them with the translations of po/cs.po (a string without a translation, or a fuzzy one, keeps
// its English text). `catalog` is po/cs.po as read.
struct TreeStrings {
  std::array<std::string, install::kCoverageTables> enPath, enText;
  std::array<tbltext::Table, install::kCoverageTables> en, cz;
  std::string poPath, poText;
  po::Catalog catalog;
};

// Reads them. Refused with the file and line: a source that does not parse, a message of
// po/cs.po that names no string of the tables (by its key and English text, or its references),
// a translation with other printf conversions, a character Windows-1250 lacks or a text longer
// than a table holds; and a Czech table source of the former layout (strings/*cz.txt) beside
// them, since the Czech would then have two sources.
bool loadTreeStrings(const std::string& sourceDir, TreeStrings& out, Fault& fault);

// How the translator's files are written: with the width each English text takes on the
// game's screen, and with `fit` also a note on each translation that runs too wide.
struct PoOptions {
  bool fit = false;
};

// `brevanta-pack --export-po SOURCE_DIR OUT.po [--fit]`: po/cs.po as the tools write it: every
// numbered string of the three pairs (references "string.tbl:N", ...), notes for the translator
// ("#." lines: the part and table, the English width, for a key "x" the string it follows), the
// translations, translator comments and fuzzy flags as po/cs.po holds them. The date is the one
// po/cs.po carries (else SOURCE_DATE_EPOCH, else now): an unchanged tree exports the same bytes.
bool exportPo(const std::string& sourceDir, const std::string& outPath, const PoOptions& options, Fault& fault);

// The template: the same messages with empty translations and no Czech notes. What
// po/brevanta.pot must hold; `brevanta-pack --export-pot SOURCE_DIR OUT.pot` writes it.
bool templateText(const std::string& sourceDir, std::string& text, Fault& fault);
bool exportPot(const std::string& sourceDir, const std::string& outPath, Fault& fault);

// `brevanta-pack --import-po SOURCE_DIR IN.po`: the messages of IN.po (a file of Poedit, Weblate,
// msgmerge, msgcat --no-location...) into po/cs.po: each message's translation, fuzzy flag and
// translator comments replace those po/cs.po holds for its string; messages IN.po lacks stay as
// they are. A message is identified by its key and English text (references are not needed);
// one that names no string of the tables, a translation with other printf conversions, one a
// table cannot hold (a character, the length) are refused with their line, and nothing is
// written then. po/cs.po is written in the tools' form, with its date kept (IN.po's, else its
// own). `changed` receives the number of table strings whose Czech text changed.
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
  std::size_t entry = 0;  // the entry its reference names
};

// The translated messages of a PO file, one string per reference (a message naming two game
// strings adds two package strings, as two lines of the text form would). `translated` picks
// the msgstr (else the msgid). Messages without a translation, or fuzzy, are passed over. A text
// longer than a table holds is refused with its line.
bool readPoStrings(const std::string& path, bool translated, std::vector<PoString>& out, Fault& fault);

// The PO files of a tree as they are after `tree` changed: po/cs.po (its messages' state kept
// from `tree.catalog`, its date from `revisionDate`) and po/brevanta.pot.
bool treeFiles(const std::string& sourceDir, const TreeStrings& tree, const po::Catalog& state,
               const std::string& revisionDate, const PoOptions& options, std::string& poText, std::string& potText,
               Fault& fault);

}  // namespace pack
