// Gettext PO files for translators: the strings of a string table (or of an English table and
// its Czech partner) as PO messages, and PO files read back.
//
// One message per string: the key is the msgctxt, the English text the msgid, the Czech text
// the msgstr, and a reference comment "#: TABLE:ENTRY" says where the string stands (strings
// with the same key and texts share one message, with one reference each, as gettext wants no
// two messages with the same context and msgid). Texts with printf conversions are marked
// c-format, so that the gettext tools check a translation's conversions.
//
// PO files are UTF-8; the tables are Windows-1250. A character that Windows-1250 cannot hold is
// refused with the line it stands on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tbl/tbl_text.h"

namespace po {

struct Reference {
  std::string table;  // "string.tbl"
  std::uint32_t entry = 0;
  bool operator==(const Reference&) const = default;
};

// Where each piece of a text came from in the file: the text from `offset` on was written on
// `line`. Lets a fault inside a text of several lines name the right line.
struct Piece {
  std::size_t offset = 0;
  std::size_t line = 0;
};

struct Text {
  std::string utf8;
  std::vector<Piece> pieces;
  std::size_t lineAt(std::size_t offset) const;  // the line of the byte at `offset`
};

struct Message {
  std::vector<std::string> comments;   // translator comments, each the text after its '#'
  std::vector<std::string> extracted;  // "#." notes for the translator, each the text after "#."
  std::vector<std::string> previous;   // "#|" lines (the English a fuzzy translation was made for), after "#|"
  std::optional<Text> context;         // msgctxt: the key
  Text id;                             // msgid: the English text
  Text str;                            // msgstr: the Czech text; empty = not translated
  std::vector<Reference> references;
  bool cFormat = false;
  bool fuzzy = false;    // gettext's "needs review": such a translation is not taken
  std::size_t line = 0;  // where the message begins (its first comment or keyword)

  bool translated() const { return !fuzzy && !str.utf8.empty(); }
};

struct Catalog {
  std::vector<Message> messages;  // without the header
  std::string revisionDate;       // the header's PO-Revision-Date; empty when it has none
  std::string lastTranslator;     // the header's Last-Translator
};

// The largest PO file read: 16 MiB. The whole translation of the game (three tables, some ten
// thousand strings, with the notes for the translator) is about 4 MB as a PO file. Past the
// limit a file is refused before it is parsed; within it a parse takes at most some 25 times the
// file (a file of nothing but the shortest messages), about 400 MB.
inline constexpr std::size_t kPoLimit = 16u << 20;

// The position and kind of the first fault in strict UTF-8 (overlong forms, surrogates, values
// past U+10FFFF, cut or stray continuation bytes); nullopt when the text is well formed.
std::optional<std::string> utf8Fault(std::string_view text, std::size_t& at);

// Parses a PO file. Lines end in LF, CR LF or CR. Translator comments ("# ...") and "#." notes
// are kept with their message, and so are previous texts ("#|", as msgmerge writes them for a
// fuzzy translation); obsolete messages ("#~") are passed over. Refused, with the 1-based line: a line that is no PO
// syntax or not strict UTF-8, an unterminated string or unknown escape, a zero byte, plural forms (the tables have
// none), a message without msgid or msgstr, a header naming another charset than UTF-8, and a second message with the
// context and msgid of an earlier one. A file larger than kPoLimit is refused (line 0), and so is one the memory does
// not suffice for; no exception leaves.
bool parse(std::string_view text, Catalog& out, std::size_t& errorLine, std::string& error);

// "Brevanta VERSION", the Project-Id-Version of the files the tools write.
std::string projectName();

// The header of a Czech PO file: Language cs, UTF-8, the Czech plural forms. `revisionDate` as
// gettext writes it ("2026-12-16 01:20+0000"). A template (`pot`) names no language and leaves
// the date as gettext's templates do.
std::string header(const std::string& project, const std::string& revisionDate, const std::string& lastTranslator = {},
                   bool pot = false);
// The time of SOURCE_DATE_EPOCH when it is set to a number of seconds, else the current time,
// in that form: a file written twice from the same sources with the same SOURCE_DATE_EPOCH is
// the same file.
std::string revisionDateNow();
// `kept` (the date of the file being updated) when it is not empty and SOURCE_DATE_EPOCH is not
// set; else revisionDateNow().
std::string revisionDateKeeping(const std::string& kept);

// One message as text (followed by a blank line).
std::string formatMessage(const Message& message);

// True when the text holds at least one printf conversion and every '%' starts one (or is "%%").
bool hasCFormat(std::string_view text);
// The conversion letters of a text, in order ("%%" is none): "ds" for "%d of %s".
std::string conversions(std::string_view text);

// The text converted to Windows-1250, or nullopt with the line of the first character that
// Windows-1250 lacks (or of broken UTF-8) and a reason.
std::optional<std::string> toTable(const Text& text, std::size_t& line, std::string& error);

// A message for a table string: Windows-1250 key and texts in, UTF-8 out.
Message messageOf(const std::string& key, const std::string& english, const std::string& czech);

// Whether a PO file carries this indexed entry: it needs a key and a non-empty English text
// (msgid "" is the header). The others stay as the table has them.
bool carried(const tbltext::Entry& english);

// The messages of one table, or of an English table and its Czech partner (null: the msgstr
// are left empty, a template). Strings of equal key and texts share a message. False, with the
// 0-based entry and a reason, when the Czech table does not match the English one entry for
// entry where a PO file cannot carry the difference: another key, a text where the English has
// none, another text in an entry the file does not carry, or two strings of the same key and
// English text translated differently.
bool messagesOfTable(const std::string& tableName, const tbltext::Table& english, const tbltext::Table* czech,
                     std::vector<Message>& out, std::size_t& badEntry, std::string& error);

// A whole PO file: header, then the messages.
std::string format(const std::string& project, const std::string& revisionDate, const std::vector<Message>& messages);
std::string format(const std::string& headerText, const std::vector<Message>& messages);

// The longest text a string of a table can hold, in bytes (its length and zero in 16 bits).
inline constexpr std::size_t kMaxTableText = install::kTblMaxValueLength - 1;

// One table a catalog is applied to: its name in references, the English table and the Czech
// copy the translations go into.
struct Target {
  std::string name;
  const tbltext::Table* english = nullptr;
  tbltext::Table* czech = nullptr;
};

// Takes the translations of a catalog into the Czech tables. A message is identified by its
// context (the key) and msgid (the English text): its "#:" references, when it has them, say
// which strings of those it is (each must name an entry with that key and English text, in a
// table of `targets` or of `otherTables`, whose strings are passed over); without references it
// goes to every numbered string of the targets with that key and English text, and is refused
// when there is none. A translated message (not fuzzy, not empty) sets the Czech text of each,
// when its printf conversions are the English ones and it fits a table; the others leave them.
// False with the PO line and a reason on the first fault. `taken` counts the strings set.
bool applyCatalog(const Catalog& catalog, const std::vector<Target>& targets,
                  const std::vector<std::string>& otherTables, std::size_t& errorLine, std::string& error,
                  std::size_t* taken = nullptr);

// applyCatalog for the one table `tableName`: `czech` is a copy of the English table `english`
// (entry for entry the same structure).
bool applyTranslations(const Catalog& catalog, const std::string& tableName,
                       const std::vector<std::string>& otherTables, const tbltext::Table& english,
                       tbltext::Table& czech, std::size_t& errorLine, std::string& error, std::size_t* taken = nullptr);

}  // namespace po
