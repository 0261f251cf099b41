// brevanta: the installer. Without a command it opens its window; with one it runs the same
// engine from a terminal.
#include "app/cli.h"
#include "platform/icon.h"
#include "platform/termination.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace {
// The Windows program is a windowed one; started from a console with a command, it writes to
// that console (standard handles it was given, e.g. redirected to files, are kept).
void attachParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  bool haveOut = out != nullptr && out != INVALID_HANDLE_VALUE;
  bool haveErr = err != nullptr && err != INVALID_HANDLE_VALUE;
  if (haveOut && haveErr) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!haveOut) std::freopen("CONOUT$", "w", stdout);
  if (!haveErr) std::freopen("CONOUT$", "w", stderr);
  if (GetStdHandle(STD_INPUT_HANDLE) == nullptr) std::freopen("CONIN$", "r", stdin);
  // The console shows UTF-8 as the Linux terminal does.
  SetConsoleOutputCP(CP_UTF8);
}
}  // namespace
#endif

int runWindow(int argc, char** argv);

int main(int argc, char** argv) {
  // A logout, `kill` or Ctrl+C end the program, a run only at its next safe point.
  platform::watchTermination();
  if (app::isCommand(argc, argv)) {
#ifdef _WIN32
    attachParentConsole();
#endif
    return app::runCommand(argc, argv);
  }
#ifdef BREVANTA_PROGRAM_ICON
  platform::setWindowIcon(&platform::kProgramIcon);
#endif
  return runWindow(argc, argv);
}
