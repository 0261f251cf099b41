// The terminal commands: the same engine as the window, on the headless host.
#pragma once

namespace app {

// Runs `brevanta [--game-dir DIR] [--yes] COMMAND ...`. Returns the process exit status:
// 0 success, 1 an error message was shown, 2 wrong usage, 3 the start-up failed.
int runCommand(int argc, char** argv);

// True when argv names a terminal command (or asks for help).
bool isCommand(int argc, char** argv);

}  // namespace app
