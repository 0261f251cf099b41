// brevanta-tbl: the game's string tables as text and back.
//   brevanta-tbl dump FILE.tbl            the table as UTF-8 text on stdout
//   brevanta-tbl build IN.txt OUT.tbl     a table from that text
//   brevanta-tbl find FILE.tbl KEY        the entries with that key, with their numbers
//   brevanta-tbl topo ENGLISH.tbl [CZECH.tbl] OUT.po
//                                         the strings as a gettext PO file for translators
//   brevanta-tbl frompo IN.po ENGLISH.tbl OUT.tbl
//                                         the Czech table: ENGLISH.tbl with the PO file's
//                                         translations
// Exit 0; 1 with "error: <operation> status <code>" and a line naming the file and the reason;
// 2 with the usage for a command line it does not understand.
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/text.h"
#include "tbl/po.h"
#include "tbl/tbl_text.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brevanta-tbl dump FILE.tbl\n"
               "       brevanta-tbl build IN.txt OUT.tbl\n"
               "       brevanta-tbl find FILE.tbl KEY\n"
               "       brevanta-tbl topo ENGLISH.tbl [CZECH.tbl] OUT.po\n"
               "       brevanta-tbl frompo IN.po ENGLISH.tbl OUT.tbl\n");
  return 2;
}

// What a table's status means, for the line under the error.
const char* meaning(std::int32_t status) {
  switch (status) {
    case -1: return "out of memory";
    case -2: return "not a string table (its header or offsets do not fit its bytes)";
    case -3: return "nothing to write (more than 65,535 numbered strings, or no layout)";
    default: return "failed";
  }
}

// "error: <operation> status <code>", then the file and the reason on a line of their own.
int fail(const char* operation, const std::string& name, std::int32_t status, const std::string& reason) {
  std::fprintf(stderr, "error: %s status %d\n%s: %s\n", operation, status, name.c_str(), reason.c_str());
  return 1;
}
int fail(const char* operation, const std::string& name, std::int32_t status) {
  return fail(operation, name, status, meaning(status));
}

// A file's name from the command line (UTF-8) as the program names files (Windows-1250).
std::optional<std::string> fileName(const std::string& utf8) { return platform::fromUtf8(utf8); }

constexpr std::int32_t kFileFailed = -1;

// Loads a table file; on failure prints the error and returns null.
std::unique_ptr<install::TBL> load(const std::string& path) {
  std::string reason = "the name has a character Windows-1250 cannot hold";
  auto name = fileName(path);
  auto bytes = name ? tbltext::readFile(*name, &reason) : std::nullopt;
  if (!bytes) {
    fail("read", path, kFileFailed, reason);
    return nullptr;
  }
  auto table = std::make_unique<install::TBL>(bytes->data(), bytes->size());
  if (table->status != 0) {
    fail("load", path, table->status);
    return nullptr;
  }
  return table;
}

int finishOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return fail("write", "stdout", kFileFailed, std::strerror(errno));
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int cmdDump(const std::string& path) {
  auto table = load(path);
  if (!table) return 1;
  print(tbltext::dump(*table));
  return finishOutput();
}

int cmdBuild(const std::string& in, const std::string& out) {
  std::string reason = "the name has a character Windows-1250 cannot hold";
  auto inName = fileName(in), outName = fileName(out);
  auto text = inName ? tbltext::readFile(*inName, &reason) : std::nullopt;
  if (!text) return fail("read", in, kFileFailed, reason);
  tbltext::Table parsed;
  std::size_t line = 0;
  std::string error;
  if (!tbltext::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), parsed, line,
                      error)) {
    std::fprintf(stderr, "error: %s line %zu: %s\n", in.c_str(), line, error.c_str());
    return 1;
  }
  auto table = tbltext::makeTable(parsed);
  if (table->status != 0) return fail("build", in, table->status);
  std::vector<std::uint8_t> image;
  if (const std::int32_t s = tbltext::writeImage(*table, image); s != 0) return fail("build", out, s);
  if (!outName) return fail("write", out, kFileFailed, reason);
  if (!tbltext::writeFile(*outName, image, &reason)) return fail("write", out, kFileFailed, reason);
  return 0;
}

int cmdFind(const std::string& path, const std::string& keyUtf8) {
  auto key = platform::fromUtf8(keyUtf8);
  if (!key) return fail("find", keyUtf8, -2, "the key has a character Windows-1250 cannot hold");
  auto table = load(path);
  if (!table) return 1;
  for (std::uint32_t i = 0; i < table->entryCount; ++i) {
    const char* k = table->keys[i];
    if (!k || *key != k) continue;
    std::string line = std::to_string(i);
    line += static_cast<std::int64_t>(i) < table->elementCount ? "\t" : "\t(not indexed)\t";
    line += install::escapeTableText(k);
    line += '\t';
    line += install::escapeTableText(table->values[i]);
    line += '\n';
    print(line);
  }
  return finishOutput();
}

// The entries of a loaded table in the text form's two groups.
tbltext::Table entriesOf(const install::TBL& table) {
  tbltext::Table out;
  const auto indexed = static_cast<std::uint32_t>(table.elementCount < 0 ? 0 : table.elementCount);
  for (std::uint32_t i = 0; i < table.entryCount; ++i) {
    tbltext::Entry e;
    if (table.keys && table.keys[i]) e.key = table.keys[i];
    if (table.values && table.values[i]) e.value = table.values[i];
    (i < indexed ? out.indexed : out.others).push_back(std::move(e));
  }
  return out;
}

// The name a PO file's references give the table: its file name without the folders.
std::string tableName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int cmdToPo(const std::string& englishPath, const std::string* czechPath, const std::string& out) {
  auto english = load(englishPath);
  if (!english) return 1;
  std::unique_ptr<install::TBL> czech;
  if (czechPath && !(czech = load(*czechPath))) return 1;
  const tbltext::Table en = entriesOf(*english);
  const tbltext::Table cz = czech ? entriesOf(*czech) : tbltext::Table{};
  std::vector<po::Message> messages;
  std::size_t entry = 0;
  std::string error;
  if (!po::messagesOfTable(tableName(englishPath), en, czech ? &cz : nullptr, messages, entry, error)) {
    std::fprintf(stderr, "error: %s entry %zu: %s\n", czechPath ? czechPath->c_str() : englishPath.c_str(), entry, error.c_str());
    return 1;
  }
  const std::string text = po::format(po::projectName(), po::revisionDateNow(), messages);
  std::string reason = "the name has a character Windows-1250 cannot hold";
  auto outName = fileName(out);
  if (!outName || !tbltext::writeFile(*outName, std::vector<std::uint8_t>(text.begin(), text.end()), &reason))
    return fail("write", out, kFileFailed, reason);
  return 0;
}

int cmdFromPo(const std::string& in, const std::string& englishPath, const std::string& out) {
  std::string reason = "the name has a character Windows-1250 cannot hold";
  auto inName = fileName(in), outName = fileName(out);
  auto text = inName ? tbltext::readFile(*inName, &reason) : std::nullopt;
  if (!text) return fail("read", in, kFileFailed, reason);
  po::Catalog catalog;
  std::size_t line = 0;
  std::string error;
  if (!po::parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), catalog, line, error)) {
    std::fprintf(stderr, "error: %s line %zu: %s\n", in.c_str(), line, error.c_str());
    return 1;
  }
  auto english = load(englishPath);
  if (!english) return 1;
  const tbltext::Table en = entriesOf(*english);
  tbltext::Table cz = en;
  // The references name the table the file was made from; ENGLISH.tbl may have another name
  // on this disk (stren.tbl for string.tbl), so a file naming one other table is that table.
  std::string name = tableName(englishPath);
  bool named = false;
  for (const po::Message& m : catalog.messages)
    for (const po::Reference& r : m.references) named = named || r.table == name;
  if (!named)
    for (const po::Message& m : catalog.messages)
      if (!m.references.empty()) {
        name = m.references.front().table;
        break;
      }
  // A file of several tables (the package's whole translation) gives this table its strings;
  // the messages of the others are passed over.
  std::vector<std::string> others;
  for (const po::Message& m : catalog.messages)
    for (const po::Reference& r : m.references)
      if (r.table != name && std::find(others.begin(), others.end(), r.table) == others.end()) others.push_back(r.table);
  if (!po::applyTranslations(catalog, name, others, en, cz, line, error)) {
    std::fprintf(stderr, "error: %s line %zu: %s\n", in.c_str(), line, error.c_str());
    return 1;
  }
  auto table = tbltext::makeTable(cz);
  if (table->status != 0) return fail("build", out, table->status);
  std::vector<std::uint8_t> image;
  if (const std::int32_t s = tbltext::writeImage(*table, image); s != 0) return fail("build", out, s);
  if (!outName || !tbltext::writeFile(*outName, image, &reason)) return fail("write", out, kFileFailed, reason);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "dump" && argc == 3) return cmdDump(argv[2]);
  if (cmd == "build" && argc == 4) return cmdBuild(argv[2], argv[3]);
  if (cmd == "find" && argc == 4) return cmdFind(argv[2], argv[3]);
  if (cmd == "topo" && (argc == 4 || argc == 5)) {
    const std::string czech = argc == 5 ? argv[3] : "";
    return cmdToPo(argv[2], argc == 5 ? &czech : nullptr, argv[argc - 1]);
  }
  if (cmd == "frompo" && argc == 5) return cmdFromPo(argv[2], argv[3], argv[4]);
  return usage();
}
