#include "app/cli.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal.h"
#include "install/coverage.h"
#include "install/terminal.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"
#include "state/games.h"
#include "state/report.h"
#include "state/setup.h"

using platform::operator""_cz;

namespace app {

namespace {

const char* kUsage =
    "usage: brevanta [--game-dir DIR] [--yes] COMMAND\n"
    "  (no command)          open the installer's window\n"
    "  install [--parts LIST]  install the localization (LIST like 1-9 or 1,2,5,10)\n"
    "  uninstall             remove the localization\n"
    "  repair                repair a broken installation\n"
    "  info                  the installation report\n"
    "  coverage [--parts LIST] [--untranslated FILE]\n"
    "                        how much of the game the package translates; FILE gets the strings\n"
    "                        left English\n"
#ifndef _WIN32
    "  games                 every installation of the game in the Wine prefixes\n"
#endif
    "options:\n"
    "  --game-dir DIR        the game's folder (skips the registry)\n"
#ifndef _WIN32
    "  --prefix DIR          look for the game in this Wine prefix only\n"
#endif
    "  --yes                 answer yes to every question\n";

const char* const kCommands[] = {"install", "uninstall", "repair", "info", "coverage", "games", "help", "--help", "-h"};

bool takesValue(const std::string& option) {
  return option == "--game-dir" || option == "--parts" || option == "--untranslated" || option == "--prefix";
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

}  // namespace

bool parseCommandLine(int argc, char** argv, Options& o, std::string& error) {
  bool gameDirGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (takesValue(a)) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      std::string v = argv[++i];
      if (a == "--untranslated") {
        o.untranslated = v;
        continue;
      }
      if (a == "--parts") {
        if (o.partsGiven) {
          error = "--parts given twice";
          return false;
        }
        o.parts = v;
        o.partsGiven = true;
        continue;
      }
      if (a == "--prefix") {
        if (!platform::isWinePrefix(v)) {
          error = v + " is not a Wine prefix (it has no system.reg)";
          return false;
        }
        o.prefix = v;
        continue;
      }
      if (gameDirGiven) {
        error = "--game-dir given twice";
        return false;
      }
      gameDirGiven = true;
      auto cp = platform::fromUtf8(v);
      if (!cp) {
        error = "the game folder's name has a character the game's texts cannot hold";
        return false;
      }
      o.gameDir = *cp;
    } else if (a == "--yes" || a == "-y") {
      o.yes = true;
    } else if (!a.empty() && a[0] == '-' && a != "-h" && a != "--help") {
      error = "unknown option " + a;
      return false;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      error = "unexpected argument " + a;
      return false;
    }
  }
  if (o.partsGiven && o.command != "install" && o.command != "coverage") {
    error = "--parts goes with install or coverage";
    return false;
  }
  if (!o.untranslated.empty() && o.command != "coverage") {
    error = "--untranslated goes with coverage";
    return false;
  }
  return true;
}

namespace {

// The start-up message of the main window, for the terminal.
void startupMessage(state::SETUP& s) {
  state::composeStartupMessage(s);
  Terminal::showMessage(s.message.c_str());
  install::printFileFailure(stderr);
}

// The main window's three state lines.
std::string stateLines(const state::SETUP& s) {
  return std::string(state::expansionLine(s)) + "\n" + state::versionLine(s).str() + "\n" + state::subtitlesLine(s) +
         "\n";
}

bool ask(Terminal& term, const state::Question& q) {
  const auto lines = state::questionLines(q);
  return term.confirm({lines[0], lines[1], lines[2], lines[3], lines[4]});
}

std::string offeredCommands(state::SETUP& s) {
  std::string out = "Příkazy:"_cz.str();
  auto add = [&](const platform::FixedText<32>& label, const char* command) {
    if (label.empty()) return;
    out += " " + label.str() + " (" + command + "),";
  };
  add(s.btnInstall.label, "install");
  add(s.btnUninstall.label, "uninstall");
  add(s.btnRepair.label, "repair");
  add(s.btnInfo.label, "info");
  out.pop_back();
  return out + "\n";
}

int commandInfo(state::SETUP& s) {
  state::ReportLines lines;
  state::composeReport(s, lines);
  std::string out;
  for (const auto& l : lines) out += l.str() + "\n";
#ifndef _WIN32
  platform::FixedText<128> prefix;
  state::composePrefixLine(s, prefix);
  if (!prefix.empty()) out += prefix.str() + "\n";
#endif
  if (auto fit = install::poorFitLine(s)) out += *fit + "\n";
  out += "\n" + stateLines(s) + offeredCommands(s);
  for (const std::string& warning : state::virtualStoreWarnings(s)) out += warning + "\n";
  Terminal::print(out);
  return 0;
}

#ifndef _WIN32
// One line per installation found: who keeps the prefix, the prefix, the game's folder as the
// game sees it and as a Linux path, its version, the expansion, the localization.
int commandGames() {
  std::string out;
  for (const state::FoundGame& g : state::findGames(platform::findWinePrefixes(platform::prefixSearchPlaces()))) {
    platform::FixedText<64> facts;
    facts.format("Verze: %d.%.2d\tDatadisk: %s\t%s: %s", g.versionMajor, g.versionPatch, g.expansion ? "LoD" : "Ne",
                 "Čeština"_cz.c_str(), g.localizationInstalled ? "Ano" : "Ne");
    // Folder names may hold tabs and line breaks: escaped, they cannot pose as lines of their own.
    out += install::escapeText(g.prefix.kind) + "\t" + install::escapeText(g.prefix.path) + "\t" +
           install::escapeText(platform::toUtf8(g.gameDir)) + "\t" + install::escapeText(g.hostDir) + "\t" +
           platform::toUtf8(facts.str()) + "\n";
  }
  if (out.empty()) out = platform::toUtf8("Hra Diablo II nebyla nalezena v žádném prefixu Wine.\n"_cz.str());
  std::fputs(out.c_str(), stdout);
  return 0;
}
#endif

int commandUninstall(state::SETUP& s, Terminal& term) {
  state::removeLeftovers(s);
  s.refreshInstallState(nullptr);
  if (!s.localizationInstalled) {
    Terminal::note("Čeština není nainstalována: není co odinstalovat."_cz.c_str());
    return 0;
  }
  if (!ask(term, state::uninstallQuestion())) return 0;
  state::uninstallLocalization(s, [&](const char* text) { term.error(text); });
  return term.errorShown() ? 1 : 0;
}

int commandRepair(state::SETUP& s, Terminal& term) {
  state::removeLeftovers(s);
  s.refreshInstallState(nullptr);
  if (!s.needsRepair) {
    Terminal::note("Instalace je v pořádku: oprava není potřeba."_cz.c_str());
    return 0;
  }
  const bool needsInstall = state::repairNeedsInstallation(s, [&](const char* text) { term.error(text); });
  int result = term.errorShown() ? 1 : 0;
  if (needsInstall) result = term.runInstallation(s, nullptr);
  s.refreshInstallState(nullptr);
  s.anyHighlighted = false;
  return result;
}

int commandInstall(state::SETUP& s, Terminal& term, const Options& o) {
  s.refreshInstallState(nullptr);
  if (auto forced = state::forcedLanguageQuestion(s); forced && !ask(term, *forced)) return 0;
  for (const std::string& warning : state::virtualStoreWarnings(s)) Terminal::note(warning.c_str());
  if (auto copies = state::virtualStoreQuestion(s); copies && !ask(term, *copies)) return 0;
  int result = term.runInstallation(s, o.partsGiven ? &o.parts : nullptr);
  s.anyHighlighted = false;
  return result;
}

int commandCoverage(state::SETUP& s, const Options& o) {
  install::CoverageCommand c;
  c.parts = o.partsGiven ? &o.parts : nullptr;
  c.untranslatedPath = o.untranslated.empty() ? nullptr : &o.untranslated;
  const int result = install::runCoverageCommand(s, c);
  if (result == install::kTerminalBadPartsList) std::fprintf(stderr, "brevanta: %s\n", install::kPartsListHelp);
  return result;
}

}  // namespace

bool isCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (takesValue(a)) {
      if (i + 1 >= argc) return true;  // an option without its value: the terminal says so
      ++i;
      continue;
    }
    for (const char* c : kCommands)
      if (a == c) return true;
    if (!a.empty() && a[0] != '-') return true;  // an unknown command is still a terminal request
  }
  return false;
}

int runCommand(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseCommandLine(argc, argv, o, error)) {
    std::fprintf(stderr, "brevanta: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (o.command == "help" || o.command == "--help" || o.command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
#ifndef _WIN32
  platform::chooseWinePrefix(o.prefix);
  if (o.command == "games") return commandGames();
#endif
  if (o.command != "install" && o.command != "uninstall" && o.command != "repair" && o.command != "info" &&
      o.command != "coverage") {
    std::fprintf(stderr, "brevanta: unknown command %s\n%s", o.command.c_str(), kUsage);
    return 2;
  }

  state::StartOptions start;
  start.gameDir = o.gameDir;
  start.maintenance = o.command == "uninstall" || o.command == "repair";
  CommandSetup setup(start);
  // A start-up message is an error shown: where the window would go on (a wrong launcher path)
  // the command still runs, but the run does not end as a success.
  const bool startupError = setup->status != 0;
  if (startupError) {
    startupMessage(*setup);
    if (!state::startupGoesOn(*setup)) return 3;
  }
  setup->releaseTag = "FINAL";
  // What failed while the game was looked at is no part of what the command does.
  platform::takeFileFailure();

  Terminal term(o.yes);
  // A command that changes the game folder holds it for its whole run. The ones that only
  // look (info, coverage) take no lock: they write nothing, and work in a read-only folder.
  // While it only asks, the program may end at once; the uninstall, repair and installation
  // inside it mark their own runs.
  std::unique_ptr<state::GameFolderLock> lock;
  if (o.command == "install" || o.command == "uninstall" || o.command == "repair") {
    lock = state::lockGameFolder(*setup, [&](const char* text) { term.error(text); }, false);
    if (!lock) return 1;
  }
  int result = 0;
  if (o.command == "info") result = commandInfo(*setup);
  else if (o.command == "uninstall") result = commandUninstall(*setup, term);
  else if (o.command == "repair") result = commandRepair(*setup, term);
  else if (o.command == "coverage") result = commandCoverage(*setup, o);
  else result = commandInstall(*setup, term, o);
  if (startupError && result == 0) result = 1;
  return result;
}

}  // namespace app
