// What each terminal command does, once SETUP is built as its row in command_table.cpp asks.
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands.h"
#include "install/coverage.h"
#include "install/terminal.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"
#include "state/games.h"
#include "state/report.h"

using platform::operator""_cz;

namespace app {

namespace {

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

}  // namespace

int commandHelp(const CommandRun&) {
  std::fputs(usageText().c_str(), stdout);
  return 0;
}

int commandInfo(const CommandRun& run) {
  state::SETUP& s = *run.setup;
  state::ReportLines lines;
  state::composeReport(s, lines);
  if (state::stopOnGameFileFault(s, [&](const char* text) { run.terminal.error(text); })) return 1;
  std::string out;
  for (const auto& l : lines) out += l.str() + "\n";
#ifndef _WIN32
  platform::FixedText<128> prefix;
  state::composePrefixLine(s, prefix);
  if (!prefix.empty()) out += prefix.str() + "\n";
#endif
  if (auto fit = install::poorFitLine(s)) out += *fit + "\n";
  // A subtitle archive where the installer looks for one, but not the release's: said, so the
  // player knows why the subtitles are not offered.
  if (!s.subtitleRefusal.empty()) out += "Archiv titulků nepřijat: "_cz.str() + s.subtitleRefusal + "\n";
  out += "\n" + stateLines(s) + offeredCommands(s);
  for (const std::string& warning : state::virtualStoreWarnings(s)) out += warning + "\n";
  Terminal::print(out);
  return 0;
}

#ifndef _WIN32
// One line per installation found: who keeps the prefix, the prefix, the game's folder as the
// game sees it and as a Linux path, its version, the expansion, the localization. A game whose
// file could not be read shows that file and the reason in place of its facts (each other game
// is listed as ever), and the command ends as one that showed an error.
int commandGames(const CommandRun& run) {
  std::string out;
  std::vector<platform::FileFailure> faults;
  for (const state::FoundGame& g : state::findGames(platform::findWinePrefixes(platform::prefixSearchPlaces()))) {
    std::string facts;
    if (g.fault) {
      facts = platform::toUtf8("Soubor hry nelze přečíst"_cz.str()) + ": " + install::escapeText(g.fault->file) + ": " +
              install::escapeText(g.fault->reason);
      faults.push_back(*g.fault);
    } else {
      platform::FixedText<64> line;
      line.format("Verze: %d.%.2d\tDatadisk: %s\t%s: %s", g.versionMajor, g.versionPatch, g.expansion ? "LoD" : "Ne",
                  "Čeština"_cz.c_str(), g.localizationInstalled ? "Ano" : "Ne");
      facts = platform::toUtf8(line.str());
    }
    // Folder names may hold tabs and line breaks: escaped, they cannot pose as lines of their own.
    out += install::escapeText(g.prefix.kind) + "\t" + install::escapeText(g.prefix.path) + "\t" +
           install::escapeText(platform::toUtf8(g.gameDir)) + "\t" + install::escapeText(g.hostDir) + "\t" + facts + "\n";
  }
  if (out.empty()) out = platform::toUtf8("Hra Diablo II nebyla nalezena v žádném prefixu Wine.\n"_cz.str());
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  // What else failed while the prefixes were searched belongs to no message here.
  platform::takeFileFailure();
  for (const platform::FileFailure& fault : faults) run.terminal.error(state::gameFileFaultMessage(fault).c_str());
  return faults.empty() ? 0 : 1;
}
#endif

int commandUninstall(const CommandRun& run) {
  state::SETUP& s = *run.setup;
  Terminal& term = run.terminal;
  state::removeLeftovers(s);
  s.refreshInstallState(nullptr);
  if (state::stopOnGameFileFault(s, [&](const char* text) { term.error(text); })) return 1;
  if (!s.localizationInstalled) {
    Terminal::note("Čeština není nainstalována: není co odinstalovat."_cz.c_str());
    return 0;
  }
  if (!ask(term, state::uninstallQuestion())) return 0;
  state::uninstallLocalization(s, [&](const char* text) { term.error(text); });
  return term.errorShown() ? 1 : 0;
}

int commandRepair(const CommandRun& run) {
  state::SETUP& s = *run.setup;
  Terminal& term = run.terminal;
  state::removeLeftovers(s);
  s.refreshInstallState(nullptr);
  if (state::stopOnGameFileFault(s, [&](const char* text) { term.error(text); })) return 1;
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

int commandInstall(const CommandRun& run) {
  state::SETUP& s = *run.setup;
  Terminal& term = run.terminal;
  const Options& o = run.options;
  s.refreshInstallState(nullptr);
  if (state::stopOnGameFileFault(s, [&](const char* text) { term.error(text); })) return 1;
  if (auto forced = state::forcedLanguageQuestion(s); forced && !ask(term, *forced)) return 0;
  for (const std::string& warning : state::virtualStoreWarnings(s)) Terminal::note(warning.c_str());
  if (auto copies = state::virtualStoreQuestion(s); copies && !ask(term, *copies)) return 0;
  int result = term.runInstallation(s, o.partsGiven ? &o.parts : nullptr);
  s.anyHighlighted = false;
  return result;
}

int commandCoverage(const CommandRun& run) {
  state::SETUP& s = *run.setup;
  const Options& o = run.options;
  install::CoverageCommand c;
  c.parts = o.partsGiven ? &o.parts : nullptr;
  c.untranslatedPath = o.untranslated.empty() ? nullptr : &o.untranslated;
  const int result = install::runCoverageCommand(s, c);
  if (result == install::kTerminalBadPartsList) std::fprintf(stderr, "brevanta: %s\n", install::kPartsListHelp);
  return result;
}

// The installer's version line, as the installation report begins: no game is needed.
int commandVersion(const CommandRun& run) {
  Terminal::print(state::installerFileVersionLine(*run.setup).str() + "\n");
  return 0;
}

}  // namespace app
