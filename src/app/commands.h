// The terminal commands as one table: each row names a command, its usage, its options, what it
// needs of the start-up, whether it writes into the game folder, and the function that runs it.
// The command line's checks, the dispatch, the usage text and the window's hint all read it.
#pragma once

#include <span>
#include <string>

#include "app/cli.h"
#include "app/terminal.h"
#include "state/setup.h"

namespace app {

// What a command needs before its handler runs.
enum class Start {
  nothing,      // no SETUP (help, the list of games)
  package,      // the installer and its package, checked; no game looked for
  game,         // the whole start-up, as the window has it
  maintenance,  // the start-up of the uninstall and the repair: a game folder with missing or
                // damaged files of the game's own does not stop it
};

// What a handler gets: SETUP built as its row asks (null for Start::nothing), with the game
// folder locked for a command that writes.
struct CommandRun {
  state::SETUP* setup;
  Terminal& terminal;
  const Options& options;
};

struct Command {
  const char* name;
  const char* usage;    // the command and its own options, as the usage text shows them
  const char* does;     // the usage text's description; null: the command is not listed
  const char* options;  // its own options, separated by blanks ("" for none)
  bool writes;          // changes the game folder, so holds its lock for the whole run
  Start start;
  int (*run)(const CommandRun&);
};

// An option of the command line: the global ones, and those a command names in its row.
struct CommandOption {
  const char* name;
  const char* alias;  // or null
  const char* value;  // the value's name in the usage text; null: the option takes none
  const char* does;
  // Stores the option's value; false with `error` (one line) when it cannot be taken.
  bool (*take)(Options& options, const std::string& value, std::string& error);
};

std::span<const Command> commands();
std::span<const CommandOption> commandOptions();

}  // namespace app
