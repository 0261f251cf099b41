// One reader of command lines for the installer and every tool of the toolkit, so that all of
// them follow the same conventions:
//
// - `--help` (or `-h`) prints the whole usage on standard output and the program ends with 0;
// - `--version` prints the program's name and version and the program ends with 0;
// - an option's value follows it (`--palette FILE`) or is joined to it (`--palette=FILE`);
// - `--` ends the options: every argument after it is a plain argument, even one beginning
//   with a dash;
// - `-` alone is a plain argument, the name a program takes for standard input or output where
//   it reads or writes a file;
// - a command line the program cannot take is told in one line, then one line of usage, on
//   standard error, and the program ends with 2.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::args {

inline constexpr int kExitUsage = 2;

// The project's version ("2.1.0.5"), what `--version` prints after the program's name.
const char* projectVersion();

struct Option {
  const char* name;             // "--palette"
  const char* alias = nullptr;  // "-p", or null
  bool takesValue = false;
};

struct Given {
  std::string name;   // the option's name as the table has it (an alias is given as its name)
  std::string value;  // empty for an option without a value
};

struct Parsed {
  std::vector<std::string> positional;
  std::vector<Given> options;  // in the order given
  bool help = false;
  bool version = false;
  std::string error;  // one line; empty when the command line could be read

  bool has(std::string_view name) const;
  // The value of the last `name` given, if any.
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  int count(std::string_view name) const;
};

// Reads argv[from..argc). `--help`, `-h` and `--version` are taken unless `options` names them
// itself.
Parsed parse(int argc, char** argv, int from, std::span<const Option> options);

// `-` as a file name: standard input or output.
inline bool isStdio(std::string_view name) { return name == "-"; }

// What a program does with the reader's answers. `usageError`: "<program>: <error>" and the
// one-line `synopsis` on standard error, exit 2. `printHelp`: the whole usage on standard
// output, exit 0. `printVersion`: "<program> <version>" on standard output, exit 0.
int usageError(const char* program, const std::string& error, const std::string& synopsis);
int printHelp(const std::string& usage);
int printVersion(const char* program);

}  // namespace platform::args
