// brevanta-tbl: the game's string tables as text and back.
//   brevanta-tbl dump FILE.tbl            the table as UTF-8 text on stdout
//   brevanta-tbl build IN.txt OUT.tbl     a table from that text
//   brevanta-tbl find FILE.tbl KEY        the entries with that key, with their numbers
// Exit 0; 1 with "error: <operation> status <code>" and a line naming the file and the reason;
// 2 with the usage for a command line it does not understand.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/text.h"
#include "tbl/tbl_text.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brevanta-tbl dump FILE.tbl\n"
               "       brevanta-tbl build IN.txt OUT.tbl\n"
               "       brevanta-tbl find FILE.tbl KEY\n");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "dump" && argc == 3) return cmdDump(argv[2]);
  if (cmd == "build" && argc == 4) return cmdBuild(argv[2], argv[3]);
  if (cmd == "find" && argc == 4) return cmdFind(argv[2], argv[3]);
  return usage();
}
