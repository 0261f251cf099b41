/*
 * Turns an argument vector into a Parsed record in one left-to-right pass and prints a program's
 * standard replies. Options are looked up in the caller's table and stored under the table's name,
 * which is what the query methods compare with, so asking them for an alias does not find the
 * option. The first error ends the pass but keeps what was read before it, so `error` has to be
 * checked before the rest is relied on.
 */
#include "platform/args.h"

#ifndef BREVANTA_VERSION_TEXT
#define BREVANTA_VERSION_TEXT "0.0.0.0"
#endif

namespace platform::args {

const char* projectVersion() { return BREVANTA_VERSION_TEXT; }

namespace {

// The result points into the caller's table, and the first matching entry wins.
const Option* find(std::span<const Option> options, std::string_view name) {
  for (const Option& o : options)
    if (name == o.name || (o.alias && name == o.alias)) return &o;
  return nullptr;
}

}  // namespace

bool Parsed::has(std::string_view name) const { return count(name) > 0; }

std::optional<std::string> Parsed::value(std::string_view name) const {
  std::optional<std::string> out;
  for (const Given& g : options)
    if (g.name == name) out = g.value;
  return out;
}

std::vector<std::string> Parsed::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const Given& g : options)
    if (g.name == name) out.push_back(g.value);
  return out;
}

int Parsed::count(std::string_view name) const {
  int n = 0;
  for (const Given& g : options) n += g.name == name;
  return n;
}

Parsed parse(int argc, char** argv, int from, std::span<const Option> options) {
  Parsed p;
  bool optionsEnded = false;
  for (int i = from; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The length test comes first, so an empty argument counts as plain and a[0] is not read from
    // it.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      p.positional.emplace_back(a);  // also "-": standard input or output
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value": the value joined to a long option.
    std::string_view name = a;
    std::optional<std::string_view> joined;
    // Only the first '=' splits: "--out=a=b" gives "--out" and "a=b", while "-p=x" stays whole and
    // is looked up as it stands.
    if (const std::size_t eq = a.find('='); a.substr(0, 2) == "--" && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      joined = a.substr(eq + 1);
    }
    const Option* option = find(options, name);
    if (!option && !joined && (name == "--help" || name == "-h")) {
      p.help = true;
      continue;
    }
    if (!option && !joined && name == "--version") {
      p.version = true;
      continue;
    }
    if (!option) {
      p.error = "unknown option " + std::string(name);
      return p;
    }
    Given g{option->name, {}};
    if (option->takesValue) {
      if (joined) {
        g.value = *joined;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so even "--" becomes the value here
        // and does not end the options.
        g.value = argv[++i];
      } else {
        p.error = std::string(name) + " needs a value";
        return p;
      }
    } else if (joined) {
      p.error = std::string(name) + " takes no value";
      return p;
    }
    p.options.push_back(std::move(g));
  }
  return p;
}

int usageError(const char* program, const std::string& error, const std::string& synopsis) {
  std::fprintf(stderr, "%s: %s\n%s\n", program, error.c_str(), synopsis.c_str());
  return kExitUsage;
}

int printHelp(const std::string& usage) {
  std::fputs(usage.c_str(), stdout);
  if (!usage.empty() && usage.back() != '\n') std::fputc('\n', stdout);
  // Output may sit in the buffer until now, so a failed flush turns the exit code into 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int printVersion(const char* program) {
  std::printf("%s %s\n", program, projectVersion());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace platform::args
