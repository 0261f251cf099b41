// The terminal's commands and options. A new command is a row here and its handler in
// command_handlers.cpp.
#include <string>

#include "app/commands.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"

namespace app {

// The handlers (command_handlers.cpp).
int commandHelp(const CommandRun& run);
int commandInstall(const CommandRun& run);
int commandUninstall(const CommandRun& run);
int commandRepair(const CommandRun& run);
int commandInfo(const CommandRun& run);
int commandCoverage(const CommandRun& run);
int commandVersion(const CommandRun& run);
#ifndef _WIN32
int commandGames(const CommandRun& run);
#endif

namespace {

// name, usage, description, own options, writes, start, handler
constexpr Command kCommands[] = {
    {"install", "install [--parts LIST]", "install the localization (LIST like 1-9 or 1,2,5,10)", "--parts", true,
     Start::game, commandInstall},
    {"uninstall", "uninstall", "remove the localization", "", true, Start::maintenance, commandUninstall},
    {"repair", "repair", "repair a broken installation", "", true, Start::maintenance, commandRepair},
    {"info", "info", "the installation report", "", false, Start::game, commandInfo},
    {"coverage", "coverage [--parts LIST] [--untranslated FILE]",
     "how much of the game the package translates; FILE (- for the\nstandard output) gets the strings left English",
     "--parts --untranslated", false, Start::game, commandCoverage},
#ifndef _WIN32
    {"games", "games", "every installation of the game in the Wine prefixes", "", false, Start::nothing, commandGames},
#endif
    {"version", "version", "the installer's version", "", false, Start::package, commandVersion},
    // --help, -h and --version are read as these two (platform/args.h).
    {"help", "help", nullptr, "", false, Start::nothing, commandHelp},
};

bool takeGameDir(Options& o, const std::string& value, std::string& error) {
  if (o.gameDirGiven) {
    error = "--game-dir given twice";
    return false;
  }
  o.gameDirGiven = true;
  o.gameDir = value;  // a host path, as the system gave it
  return true;
}

#ifndef _WIN32
bool takePrefix(Options& o, const std::string& value, std::string& error) {
  if (!platform::isWinePrefix(value)) {
    error = value + " is not a Wine prefix (it has no system.reg)";
    return false;
  }
  o.prefix = value;
  return true;
}
#endif

// The only way to make the installer read another package than the one sealed into it: named
// on its command line, never found in a folder or taken from the environment (which any
// program of the same user can set for an elevated start).
bool takePackage(Options& o, const std::string& value, std::string& error) {
  if (!o.package.empty()) {
    error = "--package given twice";
    return false;
  }
  if (value.empty()) {
    error = "--package needs a file";
    return false;
  }
  o.package = value;
  return true;
}

bool takeYes(Options& o, const std::string&, std::string&) {
  o.yes = true;
  return true;
}

bool takeParts(Options& o, const std::string& value, std::string& error) {
  if (o.partsGiven) {
    error = "--parts given twice";
    return false;
  }
  o.parts = value;
  o.partsGiven = true;
  return true;
}

bool takeUntranslated(Options& o, const std::string& value, std::string&) {
  o.untranslated = value;
  o.untranslatedGiven = true;
  return true;
}

// Global options first (every command takes them), then those that commands name in their rows.
constexpr CommandOption kOptions[] = {
    {"--game-dir", nullptr, "DIR", "the game's folder (skips the registry)", takeGameDir},
#ifndef _WIN32
    {"--prefix", nullptr, "DIR", "look for the game in this Wine prefix only", takePrefix},
#endif
    {"--yes", "-y", nullptr, "answer yes to every question", takeYes},
    {"--package", nullptr, "FILE", "read the package from FILE instead of the installer (for translators)",
     takePackage},
    {"--parts", nullptr, "LIST", nullptr, takeParts},
    {"--untranslated", nullptr, "FILE", nullptr, takeUntranslated},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }
std::span<const CommandOption> commandOptions() { return kOptions; }

}  // namespace app
