/*
 * Moves a string table between its text form, the in-memory Table and the binary image. Text goes
 * through parse into a Table, makeTable turns that into an install::TBL, and writeImage lays it
 * out and serializes it; dump and format go the other way, to text. Texts stay in Windows-1250
 * inside a Table and become so in parseField, on the way in. Failures come back as return values:
 * a line and reason from parse, a status from the table steps, the system's reason from the file
 * functions.
 */
#include "tbl/tbl_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace tbltext {

std::string dump(const install::TBL& table) {
  std::string out;
  auto line = [&](std::uint32_t i) {
    out += install::escapeTableText(table.keys ? table.keys[i] : nullptr);
    out += '\t';
    out += install::escapeTableText(table.values ? table.values[i] : nullptr);
    out += '\n';
  };
  // A negative elementCount counts as 0, which puts every entry after the "---". One larger than
  // entryCount is held back by the second loop condition, so the arrays are not read past their
  // end.
  const auto indexed = static_cast<std::uint32_t>(table.elementCount < 0 ? 0 : table.elementCount);
  for (std::uint32_t i = 0; i < indexed && i < table.entryCount; ++i) line(i);
  out += "---\n";
  for (std::uint32_t i = indexed; i < table.entryCount; ++i) line(i);
  return out;
}

namespace {

// One field of a line: unescaped, then converted to Windows-1250.
bool parseField(std::string_view field, std::optional<std::string>& out, std::string& error) {
  // Only the exact two characters \N mean a missing text. An empty field is a present text of
  // length 0, and the two stay distinct through the Table.
  if (field == "\\N") {
    out.reset();
    return true;
  }
  std::string utf8;
  utf8.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    // format passes texts on as C strings, where a zero byte would cut off the rest.
    if (c == '\0') {
      error = "a zero byte cannot be part of a text";
      return false;
    }
    if (c != '\\') {
      utf8 += c;
      continue;
    }
    if (i + 1 >= field.size()) {
      error = "a backslash ends the field";
      return false;
    }
    switch (field[++i]) {
      case '\\': utf8 += '\\'; break;
      case 't': utf8 += '\t'; break;
      case 'n': utf8 += '\n'; break;
      case 'r': utf8 += '\r'; break;
      case 'N': error = "\\N must be the whole field"; return false;
      default: error = std::string("unknown escape \\") + field[i]; return false;
    }
  }
  // The position counts bytes after unescaping: in "a\tX" the X is byte 2, though it is the fourth
  // character of the field.
  std::size_t bad = 0;
  auto converted = platform::fromUtf8(utf8, &bad);
  if (!converted) {
    error = "a character that Windows-1250 lacks (or broken UTF-8) at byte " + std::to_string(bad) + " of the text";
    return false;
  }
  out = std::move(*converted);
  return true;
}

}  // namespace

bool parse(std::string_view utf8, Table& out, std::size_t& errorLine, std::string& error) {
  out = Table{};
  errorLine = 0;
  bool inOthers = false;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t end = utf8.find('\n', pos);
    if (end == std::string_view::npos) end = utf8.size();
    std::string_view line = utf8.substr(pos, end - pos);
    // With no final line feed, end is the size and pos goes one past it, which ends the loop. A
    // final line feed starts no extra line, but an empty line in between is refused for want of a
    // tab.
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF files
    // Compared as a whole line, so an entry with the key "---" is still an entry, because its tab
    // follows. Without a separator all entries are indexed.
    if (line == "---") {
      if (inOthers) {
        errorLine = lineNo;
        error = "a second --- line";
        return false;
      }
      inOthers = true;
      continue;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      errorLine = lineNo;
      error = "no tab between key and value";
      return false;
    }
    if (line.find('\t', tab + 1) != std::string_view::npos) {
      errorLine = lineNo;
      error = "more than one tab (write a tab inside a text as \\t)";
      return false;
    }
    Entry e;
    if (!parseField(line.substr(0, tab), e.key, error) || !parseField(line.substr(tab + 1), e.value, error)) {
      errorLine = lineNo;
      return false;
    }
    (inOthers ? out.others : out.indexed).push_back(std::move(e));
  }
  // Checked once all lines are read, so errorLine is here the last line of the text, not the first
  // entry too many.
  if (out.indexed.size() > 0xFFFF) {
    errorLine = lineNo;
    error = "more than 65535 indexed entries";
    return false;
  }
  return true;
}

std::string format(const Table& table) {
  std::string out;
  auto line = [&](const Entry& e) {
    out += install::escapeTableText(e.key ? e.key->c_str() : nullptr);
    out += '\t';
    out += install::escapeTableText(e.value ? e.value->c_str() : nullptr);
    out += '\n';
  };
  for (const Entry& e : table.indexed) line(e);
  out += "---\n";
  for (const Entry& e : table.others) line(e);
  return out;
}

std::unique_ptr<install::TBL> makeTable(const Table& table) {
  auto t = std::make_unique<install::TBL>();
  const std::size_t total = table.indexed.size() + table.others.size();
  if (table.indexed.size() > 0xFFFF || total > 0xFFFFFFFFu) {
    t->status = -2;
    return t;
  }
  t->create(static_cast<std::uint32_t>(total), static_cast<std::int32_t>(table.indexed.size()));
  if (t->status != 0) return t;
  std::uint32_t i = 0;
  // Same order as the text form, with i running on across both parts: two indexed entries and one
  // other fill slots 0, 1 and 2. A failed copy sets the status but does not stop the loop, so the
  // caller must check the status before using the table.
  for (const auto* part : {&table.indexed, &table.others}) {
    for (const Entry& e : *part) {
      if (e.key && !(t->keys[i] = install::TBL::copyText(e.key->data(), e.key->size()))) t->status = -1;
      if (e.value && !(t->values[i] = install::TBL::copyText(e.value->data(), e.value->size()))) t->status = -1;
      ++i;
    }
  }
  return t;
}

std::int32_t writeImage(install::TBL& table, std::vector<std::uint8_t>& image) {
  image.clear();
  table.buildLayout();
  if (table.status != 0) return table.status;
  std::size_t length = 0;
  std::uint8_t* bytes = table.serialize(length);
  if (!bytes) return table.status;
  image.assign(bytes, bytes + length);
  // The serialized buffer belongs to the caller and is released with free once copied into the
  // vector.
  std::free(bytes);
  return 0;
}

namespace {
// The reason errno gives for the call that just failed.
void keepReason(std::string* reason) {
  if (reason) *reason = std::strerror(errno);
}
}  // namespace

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string* reason) {
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) {
    keepReason(reason);
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart. The reason is taken
  // before fclose, which may change errno.
  const bool ok = !std::ferror(f);
  if (!ok) keepReason(reason);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return data;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* reason) {
  std::FILE* f = platform::openFile(path, "wb");
  if (!f) {
    keepReason(reason);
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (!ok) keepReason(reason);
  // Buffered bytes may reach the disk only here, so a full disk can show up first at the close. An
  // earlier fwrite reason is kept.
  if (std::fclose(f) != 0) {
    if (ok) keepReason(reason);
    ok = false;
  }
  if (!ok) platform::removeEntry(path);  // no half-written table left behind
  return ok;
}

}  // namespace tbltext
