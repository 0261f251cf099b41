// Any bytes as the text form of a string table: parse; a refusal names a line inside the text;
// a text that parses is written again (format) into one that parses to the same entries, and the
// table built from it, when it can be built, dumps to that same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tbl/tbl_text.h"

namespace {
bool sameEntries(const std::vector<tbltext::Entry>& a, const std::vector<tbltext::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tbltext::Table table;
  std::size_t line = 0;
  std::string error;
  if (!tbltext::parse(text, table, line, error)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (line == 0 || line > lines || error.empty()) std::abort();  // a refusal names its line and reason
    return 0;
  }
  const std::string again = tbltext::format(table);
  tbltext::Table back;
  if (!tbltext::parse(again, back, line, error) || !sameEntries(table.indexed, back.indexed) ||
      !sameEntries(table.others, back.others))
    std::abort();
  auto built = tbltext::makeTable(table);
  if (built && built->status == 0 && tbltext::dump(*built) != again) std::abort();
  return 0;
}
