// brevanta-tbl: the game's string tables as text and back.
//   brevanta-tbl dump FILE.tbl            the table as UTF-8 text on stdout
//   brevanta-tbl build IN.txt OUT.tbl     a table from that text
//   brevanta-tbl find FILE.tbl KEY        the entries with that key, with their numbers
//   brevanta-tbl topo ENGLISH.tbl [CZECH.tbl | --czech CZECH.tbl] OUT.po
//                                         the strings as a gettext PO file for translators
//   brevanta-tbl frompo IN.po ENGLISH.tbl OUT.tbl
//                                         the Czech table: ENGLISH.tbl with the PO file's
//                                         translations
// A file named "-" is standard input or output. Exit 0; 1 with "error: <operation> status
// <code>" and a line naming the file and the reason; 2 with one line of usage for a command
// line it does not understand (--help prints the whole usage on stdout).
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/args.h"
#include "platform/text.h"
#include "tbl/po.h"
#include "tbl/tbl_text.h"

namespace {

constexpr const char* kProgram = "brevanta-tbl";
constexpr const char* kSynopsis = "usage: brevanta-tbl dump|build|find|topo|frompo ARGUMENTS... (brevanta-tbl --help)";
constexpr const char* kUsage =
    "usage: brevanta-tbl dump FILE.tbl\n"
    "       brevanta-tbl build IN.txt OUT.tbl\n"
    "       brevanta-tbl find FILE.tbl KEY\n"
    "       brevanta-tbl topo ENGLISH.tbl [CZECH.tbl | --czech CZECH.tbl] OUT.po\n"
    "       brevanta-tbl frompo IN.po ENGLISH.tbl OUT.tbl\n"
    "A file named - is standard input or output.\n";

int usage(const std::string& error) { return platform::args::usageError(kProgram, error, kSynopsis); }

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

constexpr std::int32_t kFileFailed = -1;

// A whole file by the name the system gives it (never converted), or standard input for "-".
std::optional<std::vector<std::uint8_t>> readInput(const std::string& path, std::string* reason) {
  if (!platform::args::isStdio(path)) return tbltext::readFile(path, reason);
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + n);
  if (std::ferror(stdin)) {
    *reason = std::strerror(errno);
    return std::nullopt;
  }
  return data;
}

// A whole file written, or standard output for "-".
bool writeOutput(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* reason) {
  if (!platform::args::isStdio(path)) return tbltext::writeFile(path, bytes, reason);
  const bool ok =
      (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) && std::fflush(stdout) == 0;
  if (!ok) *reason = std::strerror(errno);
  return ok;
}

// The name a failure line gives a file: "-" is standard input or output.
std::string shown(const std::string& path, bool output) {
  return platform::args::isStdio(path) ? (output ? "stdout" : "stdin") : path;
}

// Loads a table file; on failure prints the error and returns null.
std::unique_ptr<install::TBL> load(const std::string& path) {
  std::string reason = "failed";
  auto bytes = readInput(path, &reason);
  if (!bytes) {
    fail("read", shown(path, false), kFileFailed, reason);
    return nullptr;
  }
  auto table = std::make_unique<install::TBL>(bytes->data(), bytes->size());
  if (table->status != 0) {
    fail("load", shown(path, false), table->status);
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
  std::string reason = "failed";
  auto text = readInput(in, &reason);
  if (!text) return fail("read", shown(in, false), kFileFailed, reason);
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
  if (!writeOutput(out, image, &reason)) return fail("write", shown(out, true), kFileFailed, reason);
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
    std::fprintf(stderr, "error: %s entry %zu: %s\n", czechPath ? czechPath->c_str() : englishPath.c_str(), entry,
                 error.c_str());
    return 1;
  }
  const std::string text = po::format(po::projectName(), po::revisionDateNow(), messages);
  std::string reason = "failed";
  if (!writeOutput(out, std::vector<std::uint8_t>(text.begin(), text.end()), &reason))
    return fail("write", shown(out, true), kFileFailed, reason);
  return 0;
}

int cmdFromPo(const std::string& in, const std::string& englishPath, const std::string& out) {
  std::string reason = "failed";
  auto text = readInput(in, &reason);
  if (!text) return fail("read", shown(in, false), kFileFailed, reason);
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
      if (r.table != name && std::find(others.begin(), others.end(), r.table) == others.end())
        others.push_back(r.table);
  if (!po::applyTranslations(catalog, name, others, en, cz, line, error)) {
    std::fprintf(stderr, "error: %s line %zu: %s\n", in.c_str(), line, error.c_str());
    return 1;
  }
  auto table = tbltext::makeTable(cz);
  if (table->status != 0) return fail("build", out, table->status);
  std::vector<std::uint8_t> image;
  if (const std::int32_t s = tbltext::writeImage(*table, image); s != 0) return fail("build", out, s);
  if (!writeOutput(out, image, &reason)) return fail("write", shown(out, true), kFileFailed, reason);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr platform::args::Option kOptions[] = {{"--czech", nullptr, true}};
  const platform::args::Parsed p = platform::args::parse(argc, argv, 1, kOptions);
  if (!p.error.empty()) return usage(p.error);
  if (p.help) return platform::args::printHelp(kUsage);
  if (p.version) return platform::args::printVersion(kProgram);
  if (p.positional.empty()) return usage("no command given");
  const std::string& cmd = p.positional[0];
  const std::vector<std::string> a(p.positional.begin() + 1, p.positional.end());
  const std::optional<std::string> czech = p.value("--czech");
  if (czech && cmd != "topo") return usage("--czech is an option of topo");
  if (p.count("--czech") > 1) return usage("--czech given twice");
  // Standard input is read once: two files of one command cannot both be "-".
  int fromStdin = 0;
  const std::size_t inputs = cmd == "dump"                     ? 1
                             : cmd == "build" || cmd == "find" ? 1
                             : cmd == "frompo"                 ? 2
                                                               : a.size() - 1;
  for (std::size_t i = 0; i < a.size() && i < inputs; ++i) fromStdin += platform::args::isStdio(a[i]);
  if (czech) fromStdin += platform::args::isStdio(*czech);
  if (fromStdin > 1) return usage("only one file can be read from standard input");

  auto wrongCount = [&](const char* form) { return usage(cmd + " takes " + form); };
  if (cmd == "dump") return a.size() == 1 ? cmdDump(a[0]) : wrongCount("FILE.tbl");
  if (cmd == "build") return a.size() == 2 ? cmdBuild(a[0], a[1]) : wrongCount("IN.txt OUT.tbl");
  if (cmd == "find") return a.size() == 2 ? cmdFind(a[0], a[1]) : wrongCount("FILE.tbl KEY");
  if (cmd == "topo") {
    if (czech && a.size() == 2) return cmdToPo(a[0], &*czech, a[1]);
    if (!czech && (a.size() == 2 || a.size() == 3)) {
      const std::string second = a.size() == 3 ? a[1] : "";
      return cmdToPo(a[0], a.size() == 3 ? &second : nullptr, a.back());
    }
    return wrongCount("ENGLISH.tbl [CZECH.tbl | --czech CZECH.tbl] OUT.po");
  }
  if (cmd == "frompo") return a.size() == 3 ? cmdFromPo(a[0], a[1], a[2]) : wrongCount("IN.po ENGLISH.tbl OUT.tbl");
  return usage("unknown command " + cmd);
}
