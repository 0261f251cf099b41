// brevanta-tbl: the game's string tables as text and back.
//   brevanta-tbl dump FILE.tbl            the table as UTF-8 text on stdout
//   brevanta-tbl build IN.txt OUT.tbl     a table from that text
//   brevanta-tbl find FILE.tbl KEY        the entries with that key, with their numbers
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "tbl/tbl_text.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brevanta-tbl dump FILE.tbl\n"
               "       brevanta-tbl build IN.txt OUT.tbl\n"
               "       brevanta-tbl find FILE.tbl KEY\n");
  return 1;
}

int fail(const char* what, const std::string& name, int code) {
  std::fprintf(stderr, "error: %s %s status %d\n", what, name.c_str(), code);
  return 1;
}

// Loads a table file; on failure prints the error and returns null.
std::unique_ptr<install::TBL> load(const std::string& path) {
  auto bytes = tbltext::readFile(path);
  if (!bytes) {
    fail("read", path, -1);
    return nullptr;
  }
  auto table = std::make_unique<install::TBL>(bytes->data(), bytes->size());
  if (table->status != 0) {
    fail("load", path, table->status);
    return nullptr;
  }
  return table;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int cmdDump(const std::string& path) {
  auto table = load(path);
  if (!table) return 1;
  print(tbltext::dump(*table));
  return std::fflush(stdout) == 0 ? 0 : fail("write", "stdout", -1);
}

int cmdBuild(const std::string& in, const std::string& out) {
  auto text = tbltext::readFile(in);
  if (!text) return fail("read", in, -1);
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
  if (!tbltext::writeFile(out, image)) return fail("write", out, -1);
  return 0;
}

int cmdFind(const std::string& path, const std::string& keyUtf8) {
  auto key = platform::fromUtf8(keyUtf8);
  if (!key) return fail("find: key not in Windows-1250:", keyUtf8, -2);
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
  return std::fflush(stdout) == 0 ? 0 : fail("write", "stdout", -1);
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
