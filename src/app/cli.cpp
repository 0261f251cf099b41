#include "app/cli.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/terminal.h"
#include "install/terminal.h"
#include "platform/args.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"
#include "state/report.h"
#include "state/setup.h"
#include "state/status.h"

using platform::operator""_cz;

namespace app {

namespace {

const Command* findCommand(std::string_view name) {
  for (const Command& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

const CommandOption* findOption(std::string_view name) {
  for (const CommandOption& o : commandOptions())
    if (name == o.name || (o.alias && name == o.alias)) return &o;
  return nullptr;
}

// Whether `option` is among the blank-separated names of a row's `options`.
bool names(const char* list, std::string_view option) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t end = rest.find(' ');
    if (rest.substr(0, end) == option) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// An option that some command names is that command's own; the others go with every command.
bool isGlobal(const CommandOption& option) {
  for (const Command& c : commands())
    if (names(c.options, option.name)) return false;
  return true;
}

// "install or coverage": the commands that take `option`.
std::string commandsTaking(std::string_view option) {
  std::string out;
  for (const Command& c : commands()) {
    if (!names(c.options, option)) continue;
    if (!out.empty()) out += " or ";
    out += c.name;
  }
  return out;
}

std::string optionUsage(const CommandOption& o) {
  return std::string(o.name) + (o.value ? std::string(" ") + o.value : std::string());
}

// Owns the one SETUP for the command's run.
class CommandSetup {
 public:
  explicit CommandSetup(const state::StartOptions& options) : setup_(state::createSetup(options)) {}
  ~CommandSetup() { state::destroySetup(); }
  CommandSetup(const CommandSetup&) = delete;
  CommandSetup& operator=(const CommandSetup&) = delete;
  state::SETUP& operator*() const { return setup_; }
  state::SETUP* operator->() const { return &setup_; }

 private:
  state::SETUP& setup_;
};

// The start-up message of the main window, for the terminal.
void startupMessage(state::SETUP& s) {
  state::composeStartupMessage(s);
  if (s.gameNotFound) s.message.append("\nZadej složku hry volbou --game-dir SLOŽKA."_cz.c_str());
  Terminal::showMessage(s.message.c_str());
  install::printFileFailure(stderr);
}

}  // namespace

std::string usageText() {
  // Descriptions start in one column; a usage that reaches it has its description a line lower.
  constexpr std::size_t kColumn = 24;
  auto row = [](const std::string& left, const char* does) {
    std::string out = "  " + left;
    if (out.size() + 2 <= kColumn)
      out.append(kColumn - out.size(), ' ');
    else if (out.size() <= kColumn)
      out += "  ";
    else
      out += "\n" + std::string(kColumn, ' ');
    for (const char* p = does; *p; ++p) {
      out += *p;
      if (*p == '\n') out.append(kColumn, ' ');
    }
    return out + "\n";
  };
  std::string out = "usage: brevanta [--game-dir DIR] [--yes] COMMAND\n";
  out += row("(no command)", "open the installer's window");
  for (const Command& c : commands())
    if (c.does) out += row(c.usage, c.does);
  out += "options:\n";
  for (const CommandOption& o : commandOptions())
    if (isGlobal(o) && o.does) out += row(optionUsage(o), o.does);
  out += row("--help", "this text");
  out += row("--version", "the installer's version (as the command version)");
  out += "An option's value may also be joined to it (--game-dir=DIR); -- ends the options.\n";
  return out;
}

std::string commandSynopsis() {
  std::string out = "brevanta";
  for (const CommandOption& o : commandOptions())
    if (isGlobal(o) && o.value) out += " [" + optionUsage(o) + "]";
  std::string list;
  for (const Command& c : commands()) {
    if (!c.does) continue;
    if (!list.empty()) list += "|";
    list += c.name;
  }
  return out + " " + list;
}

namespace {

// The command line through the toolkit's one reader: the options of the table, `--help` and
// `--version` as the commands help and version.
platform::args::Parsed readCommandLine(int argc, char** argv) {
  std::vector<platform::args::Option> table;
  for (const CommandOption& o : commandOptions()) table.push_back({o.name, o.alias, o.value != nullptr});
  return platform::args::parse(argc, argv, 1, table);
}

}  // namespace

bool parseCommandLine(int argc, char** argv, Options& o, std::string& error) {
  const platform::args::Parsed parsed = readCommandLine(argc, argv);
  if (!parsed.error.empty()) {
    error = parsed.error;
    return false;
  }
  std::vector<const CommandOption*> given;
  for (const platform::args::Given& g : parsed.options) {
    const CommandOption* option = findOption(g.name);
    if (!option->take(o, g.value, error)) return false;
    given.push_back(option);
  }
  for (const std::string& a : parsed.positional) {
    if (o.command.empty()) {
      o.command = a;
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
  // --version and --help answer whatever else is asked.
  if (parsed.version) o.command = "version";
  if (parsed.help) o.command = "help";
  // A command's own option goes with that command only.
  const Command* command = findCommand(o.command);
  for (const CommandOption* option : given) {
    if (isGlobal(*option) || (command && names(command->options, option->name))) continue;
    error = std::string(option->name) + " goes with " + commandsTaking(option->name);
    return false;
  }
  return true;
}

bool isCommand(int argc, char** argv) {
  const platform::args::Parsed parsed = readCommandLine(argc, argv);
  // A command line the window cannot take is the terminal's to explain; an unknown command is
  // still a terminal request. Options alone (--game-dir, --prefix) open the window.
  return !parsed.error.empty() || parsed.help || parsed.version || !parsed.positional.empty();
}

int runCommand(int argc, char** argv) {
  Options o;
  std::string error;
  // A wrong command line: what is wrong and one line of usage (the whole of it is --help's).
  if (!parseCommandLine(argc, argv, o, error))
    return platform::args::usageError("brevanta", error, "usage: " + commandSynopsis());
  const Command* command = findCommand(o.command);
  if (!command)
    return platform::args::usageError("brevanta", "unknown command " + o.command, "usage: " + commandSynopsis());
#ifndef _WIN32
  platform::chooseWinePrefix(o.prefix);
#endif
  Terminal term(o.yes);
  if (command->start == Start::nothing) return command->run({nullptr, term, o});

  state::StartOptions start;
  start.gameDir = o.gameDir;
  start.packagePath = o.package;
  start.maintenance = command->start == Start::maintenance;
  start.packageOnly = command->start == Start::package;
  CommandSetup setup(start);
  // A start-up message is an error shown: where the window would go on (a wrong launcher path)
  // the command still runs, but the run does not end as a success.
  const bool startupError = setup->status != 0;
  if (startupError) {
    startupMessage(*setup);
    // A game file that could not be read is no failed start of the installer: the command
    // stopped on it, as it would later on.
    if (setup->status == state::status::kGameFileUnreadable) return 1;
    if (!state::startupGoesOn(*setup)) return 3;
  }
  setup->releaseTag = state::kReleaseTag;
  // What failed while the game was looked at is no part of what the command does.
  platform::takeFileFailure();

  // A command that changes the game folder holds it for its whole run. The ones that only
  // look (info, coverage) take no lock: they write nothing, and work in a read-only folder.
  // While it only asks, the program may end at once; the uninstall, repair and installation
  // inside it mark their own runs.
  std::unique_ptr<state::GameFolderLock> lock;
  if (command->writes) {
    lock = state::lockGameFolder(
        *setup, [&](const char* text) { term.error(text); }, false);
    if (!lock) return 1;
  }
  int result = command->run({&*setup, term, o});
  if (startupError && result == 0) result = 1;
  return result;
}

}  // namespace app
