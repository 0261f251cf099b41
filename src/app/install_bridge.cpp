// The terminal's installation: the install button of the dialog, driven from the command line.
#include <cstdio>

#include "state/setup.h"

#include "app/terminal.h"
#include "install/terminal.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace app {

int Terminal::runInstallation(state::SETUP& setup, const char*, const std::string* parts) {
  install::TerminalInstallOptions options;
  options.parts = parts;
  options.out = stderr;
  options.isTerminal = isatty(fileno(stderr)) != 0;
  int result = install::runTerminalInstallation(setup, options);
  if (result == 2) {
    std::fprintf(stderr, "brevanta: --parts takes a list like 1-9 or 1,2,5,10 (parts 1 to 10)\n");
    return 2;
  }
  if (result == 3) {
    std::fprintf(stderr, "brevanta: part 10 (the videos' subtitles) needs the subtitle archive %s, which was not found\n",
                 setup.nameSubtitleArchive.c_str());
    return 2;
  }
  if (result != 0) errorShown_ = true;
  return result;
}

}  // namespace app
