// brevanta-demogame OUT_DIR [--version 1.00|1.09|1.10|1.11|1.13] [--no-expansion] [--no-patch]
//                   [--forced-language N] [--full-size] [--strings DIR]
// Builds a demo game folder OUT_DIR/"Diablo II" for the demo and the tests.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demogame.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brevanta-demogame OUT_DIR [--version 1.00|1.09|1.10|1.11|1.13] [--no-expansion] [--no-patch]\n"
               "                         [--forced-language N] [--full-size] [--strings DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  demogame::GameOptions o;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--version") {
      if (!value(o.version)) return usage();
    } else if (a == "--no-expansion") {
      o.expansion = false;
    } else if (a == "--no-patch") {
      o.patch = false;
    } else if (a == "--full-size") {
      o.fullSize = true;
    } else if (a == "--forced-language") {
      char* end = nullptr;
      if (!value(v)) return usage();
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end) return usage();
      o.forcedLanguage = static_cast<int>(n);
    } else if (a == "--strings") {
      if (!value(o.stringsDir)) return usage();
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (out.empty()) {
      out = a;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  std::string error;
  std::vector<std::string> notes;
  const bool ok = demogame::buildGame(out, o, error, notes);
  for (const std::string& n : notes) std::fprintf(stderr, "note: %s\n", n.c_str());
  if (!ok) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
