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
#include "platform/files.h"
#include "platform/wine_prefixes.h"
#include "state/report.h"
#include "state/setup.h"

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
  Terminal::showMessage(s.message.c_str());
  install::printFileFailure(stderr);
}

}  // namespace

std::string usageText() {
  // Descriptions start in one column; a usage that reaches it has its description a line lower.
  constexpr std::size_t kColumn = 24;
  auto row = [](const std::string& left, const char* does) {
    std::string out = "  " + left;
    if (out.size() + 2 <= kColumn) out.append(kColumn - out.size(), ' ');
    else if (out.size() <= kColumn) out += "  ";
    else out += "\n" + std::string(kColumn, ' ');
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

bool parseCommandLine(int argc, char** argv, Options& o, std::string& error) {
  std::vector<const CommandOption*> given;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const CommandOption* option = findOption(a)) {
      std::string value;
      if (option->value) {
        if (i + 1 >= argc) {
          error = a + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      if (!option->take(o, value, error)) return false;
      given.push_back(option);
    } else if (!a.empty() && a[0] == '-' && !findCommand(a)) {
      error = "unknown option " + a;
      return false;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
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
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const CommandOption* option = findOption(a)) {
      if (!option->value) continue;
      if (i + 1 >= argc) return true;  // an option without its value: the terminal says so
      ++i;
      continue;
    }
    if (findCommand(a)) return true;
    if (!a.empty() && a[0] != '-') return true;  // an unknown command is still a terminal request
  }
  return false;
}

int runCommand(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseCommandLine(argc, argv, o, error)) {
    std::fprintf(stderr, "brevanta: %s\n%s", error.c_str(), usageText().c_str());
    return 2;
  }
  const Command* command = findCommand(o.command);
  if (!command) {
    std::fprintf(stderr, "brevanta: unknown command %s\n%s", o.command.c_str(), usageText().c_str());
    return 2;
  }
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
    lock = state::lockGameFolder(*setup, [&](const char* text) { term.error(text); }, false);
    if (!lock) return 1;
  }
  int result = command->run({&*setup, term, o});
  if (startupError && result == 0) result = 1;
  return result;
}

}  // namespace app
