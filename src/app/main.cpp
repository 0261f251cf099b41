// brevanta: the installer. Without a command it opens its window; with one it runs the same
// engine from a terminal.
#include <cstdio>
#include <cstdlib>

#include "app/cli.h"

#ifndef _WIN32
namespace {
bool haveDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}
}  // namespace
#endif

int runWindow(int argc, char** argv);

int main(int argc, char** argv) {
  if (app::isCommand(argc, argv)) return app::runCommand(argc, argv);
#ifndef _WIN32
  if (!haveDisplay()) {
    std::fprintf(stderr,
                 "brevanta: no display to open the window on; use a terminal command: brevanta [--game-dir DIR] "
                 "install|uninstall|repair|info\n");
    return 3;
  }
#endif
  return runWindow(argc, argv);
}
