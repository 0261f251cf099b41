/*
 * Cuts a dictionary's bytes into lines and hands those that fit a known form to the caller's
 * DictionaryHandler, in file order. parseDictionary finds the lines; scanLine tries the range form
 * first, then the redirect form. Nothing is remembered between lines, and unmatched ones are
 * dropped without a report.
 */
#include "install/dictionary.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace install {

namespace {

// Fields are read one character beyond the limit: a field that fills its buffer is too long.
constexpr std::size_t kField = kDictionaryFieldLimit + 2;

bool tooLong(const char* field) { return std::strlen(field) > kDictionaryFieldLimit; }

bool isBreak(std::uint8_t c) { return c == '\r' || c == '\n'; }

bool equalsMpq(const char* ext) {
  if (std::strlen(ext) != 3) return false;
  const char want[] = "mpq";
  for (int i = 0; i < 3; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

// One line (with its line break, NUL-terminated). Returns after handing the line over, or
// ignoring it.
void scanLine(const char* line, DictionaryHandler& handler) {
  {
    char pair[kField] = {}, dash[kField] = {}, pair2[kField] = {}, closing[kField] = {};
    int first = 0, last = 0;
    // %4d skips white space itself, so "X 4 - X 9" yields X, 4, " - ", X, 9 and the break: 6
    // fields. "S12" stops at its break with 2.
    const int fields =
        std::sscanf(line, "%128[SXP]%4d%128[ -]%128[SXP]%4d%128[ \n\r]", pair, &first, dash, pair2, &last, closing);
    // A redirect from "Patch.mpq" matches only the P here, one field, and so goes on to the second
    // form.
    if (fields >= 2) {
      if (tooLong(pair)) return;
      if (fields == 2) {
        handler.range(pair[0], first, first);
      } else if (fields == 6) {
        if (tooLong(dash) || tooLong(pair2)) return;
        // The first letter names the pair for both ends. "S9-S5" is dropped, which keeps the
        // handler's first <= last.
        if (last >= first) handler.range(pair[0], first, last);
      }
      return;  // 3, 4 or 5 fields: ignored
    }
  }
  char base[kField] = {}, dots[kField] = {}, ext[4] = {}, sep1[kField] = {}, source[kField] = {}, sep2[kField] = {},
       target[kField] = {}, closing[kField] = {};
  const int fields =
      std::sscanf(line, "%128[^.#\n\r]%128[.]%3[a-zA-Z0-9]%128[: ]%128[^\n\r:]%128[: ]%128[^\n\r:]%128[ \n\r]", base,
                  dots, ext, sep1, source, sep2, target, closing);
  if (fields < 7) return;
  if (tooLong(base) || tooLong(dots) || tooLong(sep1) || tooLong(source) || tooLong(sep2) || tooLong(target)) return;
  if (!equalsMpq(ext)) return;
  // A run of dots becomes one: "D2data..mpq" is passed on as "D2data.mpq".
  std::string archive = std::string(base) + "." + ext;
  handler.redirect(archive.c_str(), source, target);
}

}  // namespace

void parseDictionary(const std::uint8_t* bytes, std::size_t length, DictionaryHandler& handler) {
  if (!bytes) return;
  std::string line;
  std::size_t pos = 0;
  while (pos < length) {
    std::size_t end = pos;
    while (end < length && !isBreak(bytes[end])) ++end;
    std::size_t next = end;
    while (next < length && isBreak(bytes[next])) ++next;
    if (end > pos) {
      // The break stays in the copy because a range needs it as its sixth field.
      line.assign(reinterpret_cast<const char*>(bytes + pos), next - pos);
      scanLine(line.c_str(), handler);
    }
    pos = next;
  }
}

}  // namespace install
