#include "app/cli.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal.h"
#include "platform/text.h"
#include "state/report.h"
#include "state/setup.h"
#include "ui/main.h"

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
    "options:\n"
    "  --game-dir DIR        the game's folder (skips the registry)\n"
    "  --yes                 answer yes to every question\n";

const char* const kCommands[] = {"install", "uninstall", "repair", "info", "help", "--help", "-h"};

struct Options {
  std::string gameDir;
  bool yes = false;
  std::string command;
  std::string parts;
  bool partsGiven = false;
};

bool parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--game-dir" || a == "--parts") {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      std::string v = argv[++i];
      if (a == "--parts") {
        o.parts = v;
        o.partsGiven = true;
        continue;
      }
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
  if (o.partsGiven && o.command != "install") {
    error = "--parts goes with install";
    return false;
  }
  return true;
}

// The start-up message of the main window, for the terminal.
void startupMessage(state::SETUP& s) {
  ui::composeStartupMessage(s);
  Terminal::showMessage(s.message.c_str());
}

std::string stateLines(state::SETUP& s) {
  std::string out;
  out += s.hasExpansion ? "Datadisk: LoD" : "Datadisk: Ne";
  out += "\n";
  bool mod = (s.hasExpansion && s.patchHasStringTbl && s.patchHasExpansionStringTbl && s.patchHasPatchStringTbl) ||
             (s.hasPatchArchive && s.patchHasExpScreen);
  platform::FixedText<128> version;
  version.format("Verze: %d.%.2d%s%s%s", s.gameVersionMajor, s.gameVersionPatch, s.musicOnDisk ? " NoCD" : "",
                 s.localizationInstalled ? " CZ" : "", mod ? " MOD" : "");
  out += version.str() + "\n";
  out += s.subtitlesInstalled ? s.textSubtitles.str() : std::string(" ");
  out += "\n";
  return out;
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
  out += "\n" + stateLines(s) + offeredCommands(s);
  for (const std::string& warning : state::virtualStoreWarnings(s)) out += warning + "\n";
  Terminal::print(out);
  return 0;
}

int commandUninstall(state::SETUP& s, Terminal& term) {
  s.refreshInstallState(nullptr);
  if (!s.localizationInstalled) {
    Terminal::note("Čeština není nainstalována: není co odinstalovat."_cz.c_str());
    return 0;
  }
  if (!term.confirm({"", "Opravdu chceš"_cz.c_str(), "odinstalovat češtinu ??"_cz.c_str(), "", ""})) return 0;
  state::uninstallLocalization(s, [&](const char* text) { term.error(text); });
  return term.errorShown() ? 1 : 0;
}

int commandRepair(state::SETUP& s, Terminal& term) {
  s.refreshInstallState(nullptr);
  if (!s.needsRepair) {
    Terminal::note("Instalace je v pořádku: oprava není potřeba."_cz.c_str());
    return 0;
  }
  bool needsInstall = state::repairNeedsInstallation(s, [&](const char* text) { term.error(text); });
  int result = term.errorShown() ? 1 : 0;
  if (needsInstall) result = term.runInstallation(s, "Opravit", nullptr);
  s.refreshInstallState(nullptr);
  s.anyHighlighted = false;
  return result;
}

int commandInstall(state::SETUP& s, Terminal& term, const Options& o) {
  s.refreshInstallState(nullptr);
  auto forced = s.forcedLanguage();
  if (forced.present) {
    platform::FixedText<128> third;
    third.format("'%s'. Instalace češtiny"_cz.c_str(), s.languageNames[forced.language].c_str());
    if (!term.confirm({"Instalovaná verze hry má"_cz.c_str(), "napevno nastavený jazyk na"_cz.c_str(), third.c_str(),
                       "nemusí správně fungovat."_cz.c_str(), "Chceš i přesto pokračovat??"_cz.c_str()}))
      return 0;
  }
  if (!s.virtualStoreCopies().empty()) {
    for (const std::string& warning : state::virtualStoreWarnings(s)) Terminal::note(warning.c_str());
    const char* const* q = state::kVirtualStoreQuestion;
    if (!term.confirm({q[0], q[1], q[2], q[3], q[4]})) return 0;
  }
  int result = term.runInstallation(s, "Instalovat", o.partsGiven ? &o.parts : nullptr);
  s.anyHighlighted = false;
  return result;
}

}  // namespace

bool isCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--game-dir" || a == "--parts") {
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
  if (!parse(argc, argv, o, error)) {
    std::fprintf(stderr, "brevanta: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (o.command == "help" || o.command == "--help" || o.command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (o.command != "install" && o.command != "uninstall" && o.command != "repair" && o.command != "info") {
    std::fprintf(stderr, "brevanta: unknown command %s\n%s", o.command.c_str(), kUsage);
    return 2;
  }

  state::StartOptions start;
  start.gameDir = o.gameDir;
  auto setup = std::make_unique<state::SETUP>(start);
  state::gSetup = setup.get();
  if (setup->status != 0) {
    startupMessage(*setup);
    if (setup->status != -10) return 3;
  }
  setup->releaseTag = "FINAL";

  Terminal term(o.yes);
  int result = 0;
  if (o.command == "info") result = commandInfo(*setup);
  else if (o.command == "uninstall") result = commandUninstall(*setup, term);
  else if (o.command == "repair") result = commandRepair(*setup, term);
  else result = commandInstall(*setup, term, o);
  state::gSetup = nullptr;
  return result;
}

}  // namespace app
