// The command-line reader every program shares: each convention as a row of what is typed and
// what is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/args.h"

namespace {

using platform::args::Option;
using platform::args::Parsed;

// Each entry is the long name, the alias and whether a value follows. --image passes nullptr for
// no alias; --builtin leaves both out and so refuses a value.
constexpr Option kOptions[] = {{"--palette", "-p", true}, {"--builtin"}, {"--image", nullptr, true}};

// argv points into these strings, so they are taken by value and live until the parse has
// returned.
Parsed read(std::vector<std::string> words) {
  std::vector<char*> argv{const_cast<char*>("tool")};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The closing null is not counted, so {"-h"} gives a count of 2. Reading starts at index 1,
  // behind the program's name.
  return platform::args::parse(static_cast<int>(argv.size()) - 1, argv.data(), 1, kOptions);
}

// An error hides whatever else was read. Options come out before positional words, so a row does
// not show how the two were interleaved.
std::string shown(const Parsed& p) {
  if (!p.error.empty()) return "error: " + p.error;
  std::string out;
  if (p.help) out += "help ";
  if (p.version) out += "version ";
  // An empty value prints as the name alone, just like an option without one.
  for (const auto& g : p.options) out += g.name + (g.value.empty() ? "" : "=" + g.value) + " ";
  for (const auto& a : p.positional) out += "[" + a + "] ";
  return out;
}

TEST(Arguments, EachConventionAsTyped) {
  const struct {
    std::vector<std::string> typed;
    const char* read;
  } cases[] = {
      {{"topng", "a.dc6", "b.png", "--palette", "x.dat"}, "--palette=x.dat [topng] [a.dc6] [b.png] "},
      {{"--palette=x.dat", "topng"}, "--palette=x.dat [topng] "},
      {{"-p", "x.dat"}, "--palette=x.dat "},  // an alias is read as its option
      {{"--palette="}, "--palette "},         // a value joined but empty
      {{"--palette=a=b"}, "--palette=a=b "},  // only the first = joins
      {{"-", "-"}, "[-] [-] "},               // standard input and output
      {{"--", "--builtin", "-x", "--"}, "[--builtin] [-x] [--] "},
      {{"info", "--help"}, "help [info] "},
      {{"-h"}, "help "},
      {{"--version"}, "version "},
      {{"--palette"}, "error: --palette needs a value"},
      {{"--builtin=yes"}, "error: --builtin takes no value"},
      {{"--bogus"}, "error: unknown option --bogus"},
      {{"--help=x"}, "error: unknown option --help"},
      {{"-x"}, "error: unknown option -x"},
  };
  for (const auto& c : cases) {
    std::string typed;
    for (const auto& w : c.typed) typed += w + " ";
    EXPECT_EQ(shown(read(c.typed)), c.read) << typed;
  }
}

TEST(Arguments, AProgramThatNamesVersionItselfKeepsIt) {
  // Listing --version here takes it from the built-in switch, so it consumes 1.09 as its value.
  constexpr Option own[] = {{"--version", nullptr, true}};
  std::vector<std::string> words = {"--version", "1.09"};
  std::vector<char*> argv{const_cast<char*>("tool")};
  for (std::string& w : words) argv.push_back(w.data());
  // No null was pushed here, so the count is the whole vector, 3.
  const Parsed p = platform::args::parse(static_cast<int>(argv.size()), argv.data(), 1, own);
  EXPECT_FALSE(p.version);
  EXPECT_EQ(p.value("--version"), "1.09");
}

}  // namespace
