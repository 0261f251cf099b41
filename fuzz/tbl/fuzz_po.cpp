// Any bytes as a PO file: parse; a file that parses must write back (formatMessage) into a file
// that parses to the same messages; every text converts to the tables' encoding or is refused
// with a line inside the file, and the translations apply to a small table or are refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tbl/po.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  po::Catalog catalog;
  std::size_t line = 0;
  std::string error;
  if (!po::parse(text, catalog, line, error)) {
    // A refusal names its line and reason (only a file past the limit is refused as a whole).
    if ((line == 0 && size <= po::kPoLimit) || error.empty()) std::abort();
    return 0;
  }
  // Lines end in LF, CR LF or CR, as the reader counts them.
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i)
    lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));

  std::string again = po::header("Fuzz", "2026-01-01 00:00+0000");
  for (const po::Message& m : catalog.messages) {
    again += po::formatMessage(m);
    for (const po::Text* t : {m.context ? &*m.context : nullptr, &m.id, &m.str}) {
      if (!t) continue;
      std::size_t at = 0;
      std::string why;
      if (!po::toTable(*t, at, why) && (at == 0 || at > lines)) std::abort();
    }
  }
  po::Catalog back;
  if (!po::parse(again, back, line, error) || back.messages.size() != catalog.messages.size()) std::abort();
  for (std::size_t i = 0; i < back.messages.size(); ++i) {
    const po::Message& a = catalog.messages[i];
    const po::Message& b = back.messages[i];
    if (a.context.has_value() != b.context.has_value() || (a.context && a.context->utf8 != b.context->utf8) ||
        a.id.utf8 != b.id.utf8 || a.str.utf8 != b.str.utf8 || a.references != b.references || a.fuzzy != b.fuzzy ||
        a.cFormat != b.cFormat || a.comments != b.comments || a.extracted != b.extracted || a.previous != b.previous)
      std::abort();
  }

  tbltext::Table english;
  english.indexed = {{"x", "Hello"}, {"k", "%d of %s"}, {"k", std::nullopt}};
  tbltext::Table czech = english;
  if (!po::applyTranslations(catalog, "string.tbl", {"patchstring.tbl"}, english, czech, line, error) &&
      (line > lines || error.empty()))
    std::abort();
  return 0;
}
