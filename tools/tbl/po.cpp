/*
 * Converts the game's string tables to gettext PO text and back. On the way out, messagesOfTable
 * merges entries with the same key and English text into one message, and format writes the
 * messages behind a header. On the way in, parse builds a Catalog from the file, and applyCatalog
 * checks its messages against the English table before it stores translations in the Czech one.
 * Messages hold UTF-8 while tables hold Windows-1250; messageOf and toTable are the crossings.
 * Parsed texts remember which file line their pieces came from, so that an error found long after
 * reading can still name a line.
 */
#include "tbl/po.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <stdexcept>
#include <tuple>

#include "platform/text.h"

namespace po {

std::size_t Text::lineAt(std::size_t offset) const {
  std::size_t line = pieces.empty() ? 0 : pieces.front().line;
  for (const Piece& p : pieces)
    if (p.offset <= offset) line = p.line;
  return line;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One quoted string at the start of `s` (after any blanks), unescaped onto `out`; nothing but
// blanks may follow it.
bool parseString(std::string_view s, std::string& out, std::string& error) {
  s = trimLeft(s);
  if (s.empty() || s.front() != '"') {
    error = "a quoted string is missing";
    return false;
  }
  // Index 0 is the opening quote, so reading starts behind it. Characters go straight onto `out`,
  // which therefore holds part of the string when a later one is refused.
  std::size_t i = 1;
  for (;;) {
    if (i >= s.size()) {
      error = "the string has no closing quote";
      return false;
    }
    const char c = s[i++];
    if (c == '"') break;
    if (c == '\0') {
      error = "a zero byte cannot be part of a text";
      return false;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) {
      error = "the string has no closing quote";
      return false;
    }
    const char e = s[i++];
    int value = -1;
    switch (e) {
      case 'n': value = '\n'; break;
      case 't': value = '\t'; break;
      case 'r': value = '\r'; break;
      case 'a': value = '\a'; break;
      case 'b': value = '\b'; break;
      case 'f': value = '\f'; break;
      case 'v': value = '\v'; break;
      case '\\':
      case '"':
      case '\'':
      case '?': value = static_cast<unsigned char>(e); break;
      // At most two hexadecimal digits belong to the escape, so \x414 is the byte 0x41 followed by
      // the character 4.
      case 'x': {
        int digits = 0;
        value = 0;
        while (digits < 2 && i < s.size() && hexDigit(s[i]) >= 0) value = value * 16 + hexDigit(s[i++]), ++digits;
        if (digits == 0) {
          error = "\\x without hexadecimal digits";
          return false;
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          value = e - '0';
          for (int digits = 1; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++digits)
            value = value * 8 + (s[i++] - '0');
          // Three octal digits can reach 511, more than a byte holds: \377 is 255 and passes, \400
          // is 256 and is refused.
          if (value > 0xFF) {
            error = "an octal escape above \\377";
            return false;
          }
          break;
        }
        error = std::string("unknown escape \\") + e;
        return false;
    }
    // Catches \0, \000 and \x00, which the check for a raw zero byte above does not see because
    // there the zero is still spelled out as an escape.
    if (value == 0) {
      error = "a zero byte cannot be part of a text";
      return false;
    }
    out += static_cast<char>(value);
  }
  for (; i < s.size(); ++i)
    if (!isBlank(s[i])) {
      error = "something follows the closing quote";
      return false;
    }
  return true;
}

void appendPiece(Text& text, std::string_view line, std::size_t lineNo, bool& ok, std::string& error) {
  // The piece must be recorded before parseString appends to the text: its offset is the length so
  // far, which is where the new characters will start.
  text.pieces.push_back({text.utf8.size(), lineNo});
  ok = parseString(line, text.utf8, error);
}

bool lowerEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The charset a header names; empty when it names none.
std::string charsetOf(const std::string& header) {
  std::string lower = header;
  // Lowering byte by byte keeps the length, so a position found in `lower` is also valid in
  // `header`, from which the name is cut in its own spelling. The 8 below is the length of
  // "charset=".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::size_t end = at + 8;
  while (end < header.size() && header[end] != ';' && header[end] != '\n' && !isBlank(header[end])) ++end;
  return header.substr(at + 8, end - at - 8);
}

void parseReferences(std::string_view s, std::vector<Reference>& out) {
  while (!(s = trimLeft(s)).empty()) {
    std::size_t end = 0;
    while (end < s.size() && !isBlank(s[end])) ++end;
    const std::string_view token = s.substr(0, end);
    s.remove_prefix(end);
    // The last colon separates table and number, so a name may contain colons itself:
    // "string.tbl:12" gives the table "string.tbl" and the entry 12. Tokens with nothing before or
    // after the colon are skipped, not reported.
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size() || token.size() - colon - 1 > 9)
      continue;
    // The limit of nine digits above keeps the number at 999,999,999 or less, so this sum cannot
    // overflow 32 bits.
    std::uint32_t n = 0;
    bool digits = true;
    for (char c : token.substr(colon + 1)) {
      if (c < '0' || c > '9')
        digits = false;
      else
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // A reference of another program (a source file and line) is passed over; ours name tables.
    if (digits) out.push_back({std::string(token.substr(0, colon)), n});
  }
}

// Keeps the two flags the rest of the code uses; others are dropped, so they do not come back when
// the message is written again. Without a comma, find gives npos and the whole remainder is the
// last flag.
void parseFlags(std::string_view s, Message& m) {
  while (!s.empty()) {
    std::size_t comma = s.find(',');
    std::string_view flag = trimLeft(s.substr(0, comma));
    while (!flag.empty() && isBlank(flag.back())) flag.remove_suffix(1);
    if (flag == "fuzzy")
      m.fuzzy = true;
    else if (flag == "c-format")
      m.cFormat = true;
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
}

// The value of header field `name` ("PO-Revision-Date"); empty when the header lacks it.
std::string headerField(const std::string& header, std::string_view name) {
  // The header arrives unescaped, so its fields are separated by real newlines. The name must
  // stand at the start of a line in exactly this case and be followed directly by a colon.
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view line(header.data() + pos, end - pos);
    if (line.size() > name.size() && startsWith(line, name) && line[name.size()] == ':')
      return std::string(trimLeft(line.substr(name.size() + 1)));
    pos = end + 1;
  }
  return {};
}

// Declared ahead because parse, which wraps it, comes before its definition.
bool parseLines(std::string_view text, Catalog& out, std::size_t& errorLine, std::string& error);

}  // namespace

// Returns the reason for the first fault, with `at` on the first byte of the faulty character, or
// nullopt for valid text. `at` moves during the scan, so it means something only when a reason is
// returned.
std::optional<std::string> utf8Fault(std::string_view s, std::size_t& at) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    at = i;
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0, least = 0;
    if (b >= 0xC2 && b <= 0xDF)
      extra = 1, cp = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
      extra = 2, cp = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
      extra = 3, cp = b & 0x07, least = 0x10000;
    else if (b == 0xC0 || b == 0xC1)
      return "invalid UTF-8 (an overlong form)";
    else if (b >= 0x80 && b <= 0xBF)
      return "invalid UTF-8 (a continuation byte without its lead)";
    else
      return "invalid UTF-8 (a byte that no character starts with)";
    // Checked before the continuation bytes are read, so that the loop below cannot run past the
    // end of the text.
    if (s.size() - i < static_cast<std::size_t>(extra) + 1) return "invalid UTF-8 (a character cut short)";
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return "invalid UTF-8 (a character cut short)";
      cp = (cp << 6) | (c & 0x3F);
    }
    // Catches the overlong forms whose lead byte looks fine: E0 80 80 decodes to 0, below the
    // 0x800 that needs three bytes. In the same way ED A0 80 decodes to the surrogate U+D800, and
    // F4 90 80 80 to 0x110000, past the last character.
    if (cp < least) return "invalid UTF-8 (an overlong form)";
    if (cp >= 0xD800 && cp <= 0xDFFF) return "invalid UTF-8 (a surrogate)";
    if (cp > 0x10FFFF) return "invalid UTF-8 (past U+10FFFF)";
    i += static_cast<std::size_t>(extra) + 1;
  }
  return std::nullopt;
}

bool parse(std::string_view text, Catalog& out, std::size_t& errorLine, std::string& error) {
  out = Catalog{};
  errorLine = 0;
  if (text.size() > kPoLimit) {
    error = "the file is larger than " + std::to_string(kPoLimit) + " bytes, more than any translation of the tables";
    return false;
  }
  try {
    return parseLines(text, out, errorLine, error);
  } catch (const std::bad_alloc&) {
    out = Catalog{};
    errorLine = 0;
    error = "not enough memory to read the file";
    return false;
  } catch (const std::length_error&) {
    out = Catalog{};
    errorLine = 0;
    error = "not enough memory to read the file";
    return false;
  }
}

namespace {

// A state machine over lines. `m` collects the current message, the three flags tell which parts
// it has, and `last` is the text that continuation strings extend. A message ends at an empty
// line, at the end of the file, or, once it has its msgstr, at the next comment, msgctxt or msgid.
bool parseLines(std::string_view text, Catalog& out, std::size_t& errorLine, std::string& error) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark some editors write

  Message m;
  bool hasContext = false, hasId = false, hasStr = false;
  Text* last = nullptr;
  // The bool keeps a message without msgctxt apart from one with an empty msgctxt, which gettext
  // treats as different. The value is the line of the first such message, for the error about a
  // duplicate.
  std::map<std::tuple<bool, std::string, std::string>, std::size_t> firstLine;
  bool headerSeen = false;

  auto fail = [&](std::size_t line, std::string why) {
    errorLine = line;
    error = std::move(why);
    return false;
  };
  // `last` points into `m`, so it has to be cleared along with it; a string after a finished
  // message is then refused instead of being added to the next one.
  auto reset = [&] {
    m = Message{};
    hasContext = hasId = hasStr = false;
    last = nullptr;
  };
  // Ends the message being read: comments alone are no message.
  auto finish = [&]() -> bool {
    if (!hasContext && !hasId && !hasStr) {
      reset();
      return true;
    }
    if (!hasId) return fail(m.line, "a message without msgid");
    if (!hasStr) return fail(m.line, "a message without msgstr");
    // Escapes (\x8f, \217) can make bytes that are no UTF-8 of their own.
    for (const Text* t : {m.context ? &*m.context : nullptr, &m.id, &m.str}) {
      // The check runs on the joined text, not on single pieces, so "\xC5" on one line and "\x99"
      // on the next together make one valid character. Raw bytes were already checked line by
      // line, which is why a fault here must come from an escape.
      std::size_t at = 0;
      if (!t) continue;
      if (auto why = utf8Fault(t->utf8, at)) return fail(t->lineAt(at), *why + " made by an escape");
    }
    // Built before `m` is moved into the catalog below, and from unescaped text, so two spellings
    // of the same characters count as duplicates.
    auto key = std::make_tuple(hasContext, hasContext ? m.context->utf8 : std::string(), m.id.utf8);
    if (auto it = firstLine.find(key); it != firstLine.end())
      return fail(m.line, "the same msgctxt and msgid as the message on line " + std::to_string(it->second));
    firstLine.emplace(key, m.line);
    if (!hasContext && m.id.utf8.empty() && !headerSeen) {
      headerSeen = true;
      // A header that names no charset is accepted, and so is CHARSET, the placeholder gettext
      // leaves in an unfilled template. ASCII passes because it is a subset of UTF-8.
      const std::string charset = charsetOf(m.str.utf8);
      if (!charset.empty() && !lowerEquals(charset, "utf-8") && !lowerEquals(charset, "utf8") &&
          !lowerEquals(charset, "ascii") && !lowerEquals(charset, "us-ascii") && !lowerEquals(charset, "charset"))
        return fail(m.line, "the file is in " + charset + "; save it as UTF-8");
      // The header does not become a message: these two fields are all that is kept of it, and its
      // comments are dropped with the reset.
      out.revisionDate = headerField(m.str.utf8, "PO-Revision-Date");
      out.lastTranslator = headerField(m.str.utf8, "Last-Translator");
    } else {
      out.messages.push_back(std::move(m));
    }
    reset();
    return true;
  };

  // Lines end in LF, CR LF or a lone CR (old Mac editors): all three alike.
  std::size_t lineNo = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The LF of a CR LF pair is skipped here; otherwise it would count as an empty line, which
    // would both spoil the line numbers and end the message after each of its lines.
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    ++lineNo;
    if (std::size_t at = 0; auto why = utf8Fault(line, at)) return fail(lineNo, *why);
    line = trimLeft(line);
    bool ok = true;

    if (line.empty()) {
      if (!finish()) return false;
      continue;
    }
    if (line.front() == '#') {
      // A comment after a msgstr belongs to the next message, so the current one is closed first.
      // If msgctxt or msgid is still open after that, the message is incomplete and the comment is
      // an error.
      if (hasStr && !finish()) return false;
      if (hasContext || hasId) return fail(lineNo, "a comment inside a message");
      // A message's line is its first line, comments included. The zero test keeps later lines
      // from overwriting it.
      if (m.line == 0) m.line = lineNo;
      if (startsWith(line, "#:"))
        parseReferences(line.substr(2), m.references);
      else if (startsWith(line, "#,"))
        parseFlags(line.substr(2), m);
      else if (startsWith(line, "#."))
        m.extracted.emplace_back(line.substr(2));
      else if (startsWith(line, "#|"))
        m.previous.emplace_back(line.substr(2));
      else if (line.size() == 1 || isBlank(line[1]))
        m.comments.emplace_back(line.substr(1));
      continue;  // obsolete messages are passed over
    }
    if (line.front() == '"') {
      if (!last) return fail(lineNo, "a string that follows no msgctxt, msgid or msgstr");
      appendPiece(*last, line, lineNo, ok, error);
      if (!ok) return fail(lineNo, error);
      continue;
    }
    // The word must be followed by a blank or a quote, so that `msgid"x"` is read but a longer
    // word starting with msgid is not.
    auto keyword = [&](std::string_view word) {
      return startsWith(line, word) && line.size() > word.size() &&
             (isBlank(line[word.size()]) || line[word.size()] == '"');
    };
    if (startsWith(line, "msgid_plural") || startsWith(line, "msgstr[")) {
      return fail(lineNo, "plural forms: a string of the tables has one text");
    } else if (keyword("msgctxt")) {
      if (hasStr && !finish()) return false;
      if (hasContext || hasId) return fail(lineNo, "msgctxt must come once, before msgid");
      if (m.line == 0) m.line = lineNo;
      hasContext = true;
      m.context.emplace();
      last = &*m.context;
      appendPiece(*last, line.substr(7), lineNo, ok, error);
    } else if (keyword("msgid")) {
      if (hasStr && !finish()) return false;
      if (hasId) return fail(lineNo, "a second msgid");
      if (m.line == 0) m.line = lineNo;
      hasId = true;
      last = &m.id;
      appendPiece(*last, line.substr(5), lineNo, ok, error);
    } else if (keyword("msgstr")) {
      if (!hasId) return fail(lineNo, "msgstr without msgid");
      if (hasStr) return fail(lineNo, "a second msgstr");
      hasStr = true;
      last = &m.str;
      appendPiece(*last, line.substr(6), lineNo, ok, error);
    } else {
      return fail(lineNo, "not a line of a PO file");
    }
    if (!ok) return fail(lineNo, error);
  }
  // Closes the last message of a file that does not end with an empty line.
  return finish();
}

}  // namespace

std::string projectName() { return BREVANTA_PROJECT; }

std::string header(const std::string& project, const std::string& revisionDate, const std::string& lastTranslator,
                   bool pot) {
  // Texts of the header are the file's own, but a Last-Translator read from a file goes back
  // into one: quotes and backslashes must not end or break its string.
  std::string translator;
  for (char c : lastTranslator)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) translator += c;
  return std::string(pot ? "# English texts of the game's string tables: the template of every translation.\n"
                         : "# Czech texts of the game's string tables.\n") +
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Project-Id-Version: " +
         project +
         "\\n\"\n"
         "\"Report-Msgid-Bugs-To: \\n\"\n"
         "\"PO-Revision-Date: " +
         (pot ? std::string("YEAR-MO-DA HO:MI+ZONE") : revisionDate) +
         "\\n\"\n"
         "\"Last-Translator: " +
         (pot ? std::string("FULL NAME <EMAIL@ADDRESS>") : translator) +
         "\\n\"\n"
         "\"Language-Team: " +
         (pot ? "LANGUAGE" : "Czech") +
         "\\n\"\n"
         "\"Language: " +
         (pot ? "" : "cs") +
         "\\n\"\n"
         "\"MIME-Version: 1.0\\n\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\"Content-Transfer-Encoding: 8bit\\n\"\n" +
         (pot ? std::string() : "\"Plural-Forms: nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;\\n\"\n") +
         "\n";
}

// Gives the time in UTC, which is why the offset in the format is the fixed text +0000. A
// SOURCE_DATE_EPOCH that is not a plain number, or is too long, is ignored and the clock is used.
std::string revisionDateNow() {
  std::time_t now = std::time(nullptr);
  // Reproducible builds name their time in SOURCE_DATE_EPOCH: seconds since 1970, digits only.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    std::uint64_t seconds = 0;
    bool digits = true;
    for (const char* c = epoch; *c; ++c) {
      // The bound is tested before the multiplication, so the number stays near 1.1e13 at most and
      // cannot overflow 64 bits.
      if (*c < '0' || *c > '9' || seconds > 0xFFFFFFFFFFull)
        digits = false;
      else
        seconds = seconds * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    if (digits) now = static_cast<std::time_t>(seconds);
  }
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M+0000", &utc);
  return text;
}

// Lets a file that is written again keep its old date, so that it does not change just because
// time has passed. A non-empty SOURCE_DATE_EPOCH takes precedence, and an empty `kept` gets a new
// date.
std::string revisionDateKeeping(const std::string& kept) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if ((!epoch || !*epoch) && !kept.empty()) return kept;
  return revisionDateNow();
}

namespace {

// A text as PO strings after `keyword`: one string, or, for a text of several lines, an empty
// one followed by one string per line, as the gettext tools write it.
std::string quoted(std::string_view keyword, const std::string& utf8) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Fetched anew for each character because emplace_back below may move the strings and leave an
    // older reference dangling.
    std::string& s = lines.back();
    switch (c) {
      case '\\': s += "\\\\"; break;
      case '"': s += "\\\""; break;
      // A new string starts only if text follows the newline: "a\n" stays on the keyword's line,
      // while "a\nb" becomes an empty string, then "a\n", then "b".
      case '\n':
        s += "\\n";
        if (i + 1 < utf8.size()) lines.emplace_back();
        break;
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      case '\a': s += "\\a"; break;
      case '\b': s += "\\b"; break;
      case '\f': s += "\\f"; break;
      case '\v': s += "\\v"; break;
      default:
        // The octal form has three digits, the most a reader takes, so a digit that follows stays
        // separate: byte 1 and the character 2 give \0012, read back as \001 and 2. Bytes from
        // 0x80 up are parts of UTF-8 characters and are written as they are.
        if (c < 0x20 || c == 0x7F) {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          s += octal;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  std::string out(keyword);
  if (lines.size() == 1) return out + " \"" + lines[0] + "\"\n";
  out += " \"\"\n";
  for (const std::string& l : lines) out += "\"" + l + "\"\n";
  return out;
}

}  // namespace

// Comment texts were stored with everything after their marker, the blank included, so the marker
// alone is put back in front. The empty line at the end is what ends the message for parseLines.
std::string formatMessage(const Message& m) {
  std::string out;
  for (const std::string& c : m.comments) out += "#" + c + "\n";
  for (const std::string& c : m.extracted) out += "#." + c + "\n";
  if (!m.references.empty()) {
    // One reference a line keeps long lists readable and lines short.
    for (const Reference& r : m.references) out += "#: " + r.table + ":" + std::to_string(r.entry) + "\n";
  }
  if (m.fuzzy || m.cFormat) {
    out += "#,";
    if (m.fuzzy) out += " fuzzy";
    if (m.fuzzy && m.cFormat) out += ",";
    if (m.cFormat) out += " c-format";
    out += "\n";
  }
  for (const std::string& p : m.previous) out += "#|" + p + "\n";
  if (m.context) out += quoted("msgctxt", m.context->utf8);
  out += quoted("msgid", m.id.utf8);
  out += quoted("msgstr", m.str.utf8);
  out += "\n";
  return out;
}

// Reduces a text to its conversion letters in order, so that two texts can be compared: "%-5d of
// %s" gives "ds", "%%" gives nothing, and %i counts as %d. Width, precision and length are
// ignored, so a translation may change them but not the order of the arguments.
std::string conversions(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    while (j < text.size() && std::string_view("-+ #0123456789.hlL").find(text[j]) != std::string_view::npos) ++j;
    if (j < text.size()) out.push_back(text[j] == 'i' ? 'd' : text[j]);
    i = j;
  }
  return out;
}

// Stricter than conversions: flags, width, precision, length and letter must come in that order,
// and one malformed '%' makes the whole answer false. "%s has 5%" is therefore not c-format, and
// neither is a text with nothing but "%%".
bool hasCFormat(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos) ++j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (j < text.size() && text[j] == '.') {
      ++j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    }
    while (j < text.size() && std::string_view("hlL").find(text[j]) != std::string_view::npos) ++j;
    // A '%' that starts no conversion would make the gettext tools reject the msgid itself.
    if (j >= text.size() || std::string_view("diouxXeEfFgGcsp").find(text[j]) == std::string_view::npos) return false;
    any = true;
    i = j;
  }
  return any;
}

// Converts a message's text to the bytes a table stores. On failure it sets `line` and `error`,
// naming the character: U+0416, a Cyrillic letter, is reported as such because Windows-1250 has no
// place for it.
std::optional<std::string> toTable(const Text& text, std::size_t& line, std::string& error) {
  std::size_t bad = 0;
  auto converted = platform::fromUtf8(text.utf8, &bad);
  if (converted) return converted;
  line = text.lineAt(bad);
  std::size_t at = bad;
  const char32_t cp = platform::cp1250::decodeUtf8(text.utf8.data(), text.utf8.size(), at);
  char what[64];
  if (cp == 0xFFFFFFFF)
    std::snprintf(what, sizeof what, "broken UTF-8");
  else
    std::snprintf(what, sizeof what, "the character U+%04X", static_cast<unsigned>(cp));
  error = std::string(what) + ", which the game's tables (Windows-1250) cannot hold";
  return std::nullopt;
}

// The arguments are table bytes and the message gets UTF-8. It has no pieces and no references
// yet; messagesOfTable adds the references.
Message messageOf(const std::string& key, const std::string& english, const std::string& czech) {
  Message m;
  m.context.emplace();
  m.context->utf8 = platform::toUtf8(key);
  m.id.utf8 = platform::toUtf8(english);
  m.str.utf8 = platform::toUtf8(czech);
  m.cFormat = hasCFormat(english);
  return m;
}

// Decides which strings a PO file can hold: those with a key and a non-empty English text.
// messagesOfTable checks the rest for equality instead of writing them, and applyCatalog leaves
// them out of its lookup by text.
bool carried(const tbltext::Entry& english) { return english.key && english.value && !english.value->empty(); }

// Adds to `out` instead of replacing it, so it can be called once per table to fill one file. On
// failure `badEntry` is the entry's number, with unnumbered entries counted on after the indexed
// ones, and `out` may already hold part of this table.
bool messagesOfTable(const std::string& tableName, const tbltext::Table& english, const tbltext::Table* czech,
                     std::vector<Message>& out, std::size_t& badEntry, std::string& error) {
  auto fail = [&](std::size_t entry, std::string why) {
    badEntry = entry;
    error = std::move(why);
    return false;
  };
  if (czech && (czech->indexed.size() != english.indexed.size() || czech->others.size() != english.others.size()))
    return fail(std::min(czech->indexed.size(), english.indexed.size()),
                "the Czech table has " + std::to_string(czech->indexed.size()) + "+" +
                    std::to_string(czech->others.size()) + " entries, the English one " +
                    std::to_string(english.indexed.size()) + "+" + std::to_string(english.others.size()));
  // Messages are keyed by key and English text in the file's UTF-8, so that a string of an
  // earlier table in the same file (the game repeats some in its three tables) shares its message.
  std::map<std::pair<std::string, std::string>, std::size_t> byKeyAndText;
  for (std::size_t m = 0; m < out.size(); ++m)
    if (out[m].context) byKeyAndText.emplace(std::make_pair(out[m].context->utf8, out[m].id.utf8), m);
  for (std::size_t i = 0; i < english.indexed.size(); ++i) {
    const tbltext::Entry& e = english.indexed[i];
    const tbltext::Entry* c = czech ? &czech->indexed[i] : nullptr;
    if (c && c->key != e.key) return fail(i, "the Czech table has another key");
    if (c && c->value.has_value() != e.value.has_value())
      return fail(i, "the Czech table has a text where the English has none, or none where it has one");
    if (!carried(e)) {
      // Such a string gets no message, so a difference here would be lost without a trace when the
      // Czech table is rebuilt from the PO file.
      if (c && c->value != e.value) return fail(i, "the Czech text differs in a string without a key or English text");
      continue;
    }
    // The value can be read without a test: carried(e) proves the English one is there, and the
    // check above proves the Czech one is there whenever the English is.
    const std::string cz = c ? *c->value : std::string();
    if (c && cz.empty()) return fail(i, "the Czech text is empty; a PO file reads an empty msgstr as not translated");
    Message m = messageOf(*e.key, *e.value, cz);
    // The position is the one the message will have if it is new. For a key and text already seen,
    // nothing is inserted and `it` leads to the earlier message, which then only gains a
    // reference.
    auto [it, added] = byKeyAndText.try_emplace({m.context->utf8, m.id.utf8}, out.size());
    if (added) {
      out.push_back(std::move(m));
    } else if (out[it->second].str.utf8 != m.str.utf8) {
      // Messages passed in by the caller need at least one reference, since the first is read here
      // to name the conflicting entry.
      const Reference& first = out[it->second].references.front();
      return fail(i, "the same key and English text as entry " + std::to_string(first.entry) + " of " + first.table +
                         " but another Czech text; a PO file cannot tell them apart");
    }
    out[it->second].references.push_back({tableName, static_cast<std::uint32_t>(i)});
  }
  if (czech)
    for (std::size_t i = 0; i < english.others.size(); ++i) {
      const tbltext::Entry& e = english.others[i];
      const tbltext::Entry& c = czech->others[i];
      if (c.key != e.key || c.value != e.value)
        return fail(english.indexed.size() + i, "the Czech table differs in an entry that is not numbered");
    }
  return true;
}

std::string format(const std::string& project, const std::string& revisionDate, const std::vector<Message>& messages) {
  return format(header(project, revisionDate), messages);
}

std::string format(const std::string& headerText, const std::vector<Message>& messages) {
  std::string out = headerText;
  for (const Message& m : messages) out += formatMessage(m);
  // Both the header and each message end with an empty line, so one newline is taken off whichever
  // comes last.
  if (out.size() >= 2 && out.back() == '\n' && out[out.size() - 2] == '\n') out.pop_back();  // no blank last line
  return out;
}

// Checks each message fully and then stores its translation at once, so after a failure the Czech
// tables may already hold the translations of earlier messages and must not be used. `taken`
// counts strings, not messages: one message with three references adds 3.
bool applyCatalog(const Catalog& catalog, const std::vector<Target>& targets,
                  const std::vector<std::string>& otherTables, std::size_t& errorLine, std::string& error,
                  std::size_t* taken) {
  auto fail = [&](std::size_t line, std::string why) {
    errorLine = line;
    error = std::move(why);
    return false;
  };
  if (taken) *taken = 0;
  // Equal sizes are what allow an entry number checked against the English table to index the
  // Czech one further down.
  for (const Target& t : targets)
    if (t.czech->indexed.size() != t.english->indexed.size())
      return fail(0, "the Czech and English tables of " + t.name + " differ in size");
  // Without references a message goes to every string of its key and English text.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::size_t, std::size_t>>> byKeyAndText;
  for (std::size_t t = 0; t < targets.size(); ++t)
    for (std::size_t i = 0; i < targets[t].english->indexed.size(); ++i) {
      // These keys are table bytes, unlike the UTF-8 keys in messagesOfTable, so a message is
      // converted with toTable before it is looked up.
      const tbltext::Entry& e = targets[t].english->indexed[i];
      if (carried(e)) byKeyAndText[{*e.key, *e.value}].emplace_back(t, i);
    }
  for (const Message& m : catalog.messages) {
    if (!m.context) return fail(m.line, "no msgctxt (the string's key)");
    std::size_t line = 0;
    auto key = toTable(*m.context, line, error);
    if (!key) return fail(line, error);
    auto id = toTable(m.id, line, error);
    if (!id) return fail(line, error);
    std::optional<std::string> str;
    if (m.translated()) {
      if (conversions(m.str.utf8) != conversions(m.id.utf8))
        return fail(m.str.lineAt(0), "the printf conversions \"" + conversions(m.str.utf8) +
                                         "\" differ from the English \"" + conversions(m.id.utf8) + "\"");
      str = toTable(m.str, line, error);
      if (!str) return fail(line, error);
      // Measured after conversion, in the bytes the table stores: a Czech ř counts once here
      // although it takes two bytes in UTF-8.
      if (str->size() > kMaxTableText)
        return fail(m.str.lineAt(0), "the translation is " + std::to_string(str->size()) +
                                         " bytes; a string of the game's tables holds at most " +
                                         std::to_string(kMaxTableText));
    }
    std::vector<std::pair<std::size_t, std::size_t>> strings;
    if (m.references.empty()) {
      auto it = byKeyAndText.find({*key, *id});
      if (it == byKeyAndText.end())
        return fail(m.context->lineAt(0), "no string of the tables has this msgctxt (key) and msgid (English text)");
      strings = it->second;
    }
    for (const Reference& r : m.references) {
      std::size_t t = 0;
      while (t < targets.size() && targets[t].name != r.table) ++t;
      if (t == targets.size()) {
        // A reference to a known other table is passed over. If a message has no other kind,
        // `strings` stays empty and the message changes nothing.
        if (std::find(otherTables.begin(), otherTables.end(), r.table) != otherTables.end()) continue;
        std::string names;
        for (const Target& target : targets) names += (names.empty() ? "" : ", ") + target.name;
        return fail(m.line, "the reference names " + r.table + ", not " + names);
      }
      const Target& target = targets[t];
      if (r.entry >= target.english->indexed.size())
        return fail(m.line, "entry " + std::to_string(r.entry) + " is past the " +
                                std::to_string(target.english->indexed.size()) + " numbered strings of " + target.name);
      const tbltext::Entry& e = target.english->indexed[r.entry];
      // An optional compared with a filled one is unequal when empty, so an entry without a key
      // fails here too. Together with the text check below, this refuses a file made from a
      // different English table, whose entry numbers may have shifted.
      if (e.key != key)
        return fail(m.context->lineAt(0),
                    "entry " + std::to_string(r.entry) + " of " + target.name + " has another key");
      if (e.value != id)
        return fail(m.id.lineAt(0),
                    "entry " + std::to_string(r.entry) + " of " + target.name + " has another English text");
      if (target.czech->indexed[r.entry].key != e.key)
        return fail(m.line, "entry " + std::to_string(r.entry) + " of the Czech " + target.name + " has another key");
      strings.emplace_back(t, r.entry);
    }
    // Comes after the checks on purpose: an untranslated message must still match the tables, but
    // it leaves the Czech string as the caller supplied it.
    if (!str) continue;
    for (const auto& [t, i] : strings) {
      targets[t].czech->indexed[i].value = *str;
      if (taken) ++*taken;
    }
  }
  return true;
}

// The same work for a single table. `czech` must come in with as many indexed entries as
// `english`, since strings without a translation keep what it already holds.
bool applyTranslations(const Catalog& catalog, const std::string& tableName,
                       const std::vector<std::string>& otherTables, const tbltext::Table& english,
                       tbltext::Table& czech, std::size_t& errorLine, std::string& error, std::size_t* taken) {
  return applyCatalog(catalog, {Target{tableName, &english, &czech}}, otherTables, errorLine, error, taken);
}

}  // namespace po
