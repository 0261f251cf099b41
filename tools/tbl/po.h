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
  std::optional<Text> context;  // msgctxt: the key
  Text id;                      // msgid: the English text
  Text str;                     // msgstr: the Czech text; empty = not translated
  std::vector<Reference> references;
  bool cFormat = false;
  bool fuzzy = false;   // gettext's "needs review": such a translation is not taken
  std::size_t line = 0;  // where the message begins (its first comment or keyword)

  bool translated() const { return !fuzzy && !str.utf8.empty(); }
};

struct Catalog {
  std::vector<Message> messages;  // without the header
};

// Parses a PO file. Comments other than references and flags, obsolete messages ("#~") and
// previous texts ("#|") are passed over. Refused, with the 1-based line: a line that is no PO
// syntax, an unterminated string or unknown escape, a zero byte, plural forms (the tables have
// none), a message without msgid or msgstr, a header naming another charset than UTF-8, and a
// second message with the context and msgid of an earlier one.
bool parse(std::string_view text, Catalog& out, std::size_t& errorLine, std::string& error);

// "Brevanta VERSION", the Project-Id-Version of the files the tools write.
std::string projectName();

// The header of a Czech PO file: Language cs, UTF-8, the Czech plural forms. `revisionDate` as
// gettext writes it ("2026-12-16 01:20+0000").
std::string header(const std::string& project, const std::string& revisionDate);
// The current time in that form.
std::string revisionDateNow();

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

// Takes the translations of a catalog into `czech`, a copy of the English table `english`
// (entry for entry the same structure). Each message's references must name entries of
// `tableName` (others are passed over when `otherTables` lists their names, refused otherwise)
// whose key and English text are the message's. A translated message sets the Czech text of
// each entry it names, when its printf conversions are the English ones; an untranslated or
// fuzzy one leaves them. False with the PO line and a reason on the first fault.
bool applyTranslations(const Catalog& catalog, const std::string& tableName, const std::vector<std::string>& otherTables,
                       const tbltext::Table& english, tbltext::Table& czech, std::size_t& errorLine, std::string& error,
                       std::size_t* taken = nullptr);

}  // namespace po
