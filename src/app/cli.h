// The terminal commands: the same engine as the window, on the headless host.
#pragma once

#include <string>

namespace app {

// What the command line asks for; the window takes the options that apply to it.
struct Options {
  std::string gameDir;  // Windows-1250, as the game's texts hold it
  bool gameDirGiven = false;
  std::string prefix;   // a host path
  std::string package;  // a separate package file (translators, tests); empty: the sealed one
  bool yes = false;
  std::string command;  // empty: the window
  std::string parts;
  bool partsGiven = false;
  std::string untranslated;
  bool untranslatedGiven = false;
};

// Reads the options and the command; false with `error` (one line) for wrong usage.
bool parseCommandLine(int argc, char** argv, Options& options, std::string& error);

// Runs `brevanta [--game-dir DIR] [--yes] COMMAND ...`. Returns the process exit status:
// 0 success, 1 an error message was shown, 2 wrong usage, 3 the start-up failed.
int runCommand(int argc, char** argv);

// True when argv names a terminal command (or asks for help).
bool isCommand(int argc, char** argv);

// The usage text: the commands and options of this build.
std::string usageText();
// "brevanta [--game-dir DIR] [--prefix DIR] install|uninstall|...": one line naming the listed
// commands, for where the window cannot open.
std::string commandSynopsis();

}  // namespace app
