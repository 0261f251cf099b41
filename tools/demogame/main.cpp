// brevanta-demogame OUT_DIR [--game-version 1.00|1.09|1.10|1.11|1.13] [--no-expansion] [--no-patch]
//                   [--forced-language N] [--full-size] [--strings DIR]
// Builds a demo game folder OUT_DIR/"Diablo II" for the demo and the tests.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demogame.h"
#include "platform/args.h"

namespace {

constexpr const char* kProgram = "brevanta-demogame";
// The short form shown with an error; kUsage is the longer text for the help option.
constexpr const char* kSynopsis =
    "usage: brevanta-demogame OUT_DIR [--game-version V] [--no-expansion] [--no-patch] [--forced-language N] "
    "[--full-size] [--strings DIR]";
constexpr const char* kUsage =
    "usage: brevanta-demogame OUT_DIR [--game-version 1.00|1.09|1.10|1.11|1.13] [--no-expansion] [--no-patch]\n"
    "                         [--forced-language N] [--full-size] [--strings DIR]\n"
    "Builds a demo game folder OUT_DIR/\"Diablo II\". --version V is the older spelling of\n"
    "--game-version V; --version alone prints the program's version.\n";

int usage(const std::string& error) { return platform::args::usageError(kProgram, error, kSynopsis); }

// The entries with true are the options whose value main reads; the rest are plain switches.
constexpr platform::args::Option kOptions[] = {
    {"--game-version", nullptr, true},    {"--no-expansion"},           {"--no-patch"}, {"--full-size"},
    {"--forced-language", nullptr, true}, {"--strings", nullptr, true},
};

// "--version 1.09" named the game's version before --game-version did: a value that begins with
// a digit keeps that meaning; --version alone (or before another option) is the program's.
void takeOldGameVersion(int argc, char** argv, std::vector<std::string>& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Copies "--" and everything after it unchanged, so a later "--version" is not rewritten.
    if (a == "--") {
      for (; i < argc; ++i) args.push_back(argv[i]);
      break;
    }
    // Only the option word is replaced; the value follows as an ordinary argument in the next
    // turn. "out --version 1.09" becomes "out --game-version 1.09". An empty next argument starts
    // with the terminator, not a digit, and changes nothing.
    if (a == "--version" && i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
      args.push_back("--game-version");
      continue;
    }
    args.push_back(a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  takeOldGameVersion(argc, argv, args);
  // These pointers lead into the strings of args, so args must not be changed or destroyed while
  // they are in use.
  std::vector<char*> rewritten{argv[0]};
  for (std::string& a : args) rewritten.push_back(a.data());
  rewritten.push_back(nullptr);
  // The count leaves out the closing null pointer, as argc does for argv.
  const platform::args::Parsed p =
      platform::args::parse(static_cast<int>(rewritten.size()) - 1, rewritten.data(), 1, kOptions);
  if (!p.error.empty()) return usage(p.error);
  if (p.help) return platform::args::printHelp(kUsage);
  if (p.version) return platform::args::printVersion(kProgram);
  // Checked after help and version, so both work without an output folder.
  if (p.positional.size() != 1) return usage(p.positional.empty() ? "no OUT_DIR" : "one OUT_DIR only");
  // The old spelling counts too, since it was rewritten: "--version 1.09 --game-version 1.10" is
  // refused here.
  for (const char* once : {"--game-version", "--forced-language", "--strings"})
    if (p.count(once) > 1) return usage(std::string(once) + " given twice");

  demogame::GameOptions o;
  if (auto v = p.value("--game-version")) o.version = *v;
  o.expansion = !p.has("--no-expansion");
  o.patch = !p.has("--no-patch");
  o.fullSize = p.has("--full-size");
  if (auto v = p.value("--forced-language")) {
    char* end = nullptr;
    const long n = std::strtol(v->c_str(), &end, 10);
    // Trailing characters, as in "12x", leave end on the "x". Empty text needs its own test,
    // because end then points at the terminator just as after a full number.
    if (v->empty() || *end) return usage("--forced-language takes a number");
    o.forcedLanguage = static_cast<int>(n);
  }
  if (auto v = p.value("--strings")) o.stringsDir = *v;
  std::string error;
  std::vector<std::string> notes;
  const bool ok = demogame::buildGame(p.positional[0], o, error, notes);
  // Notes are printed before the result is tested, so they also appear when the build fails.
  for (const std::string& n : notes) std::fprintf(stderr, "note: %s\n", n.c_str());
  if (!ok) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
