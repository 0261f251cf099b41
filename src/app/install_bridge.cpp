// The terminal's installation: the install button of the dialog, driven from the command line.
#include <cstdio>

#include "state/setup.h"

#include "app/terminal.h"
#include "install/terminal.h"

namespace app {

// A null parts means no list was given, as from repair or from install without --parts. Both
// handlers return the result as the exit status.
int Terminal::runInstallation(state::SETUP& setup, const std::string* parts) {
  install::TerminalInstallOptions options;
  options.parts = parts;
  options.out = stderr;
  // Tested on stderr because the output goes there; redirecting stdout alone changes nothing here.
  options.isTerminal = isTerminal(stderr);
  const int result = install::runTerminalInstallation(setup, options);
  // The two refusals below become 2, wrong usage, and leave errorShown_ as it was.
  if (result == install::kTerminalBadPartsList) {
    std::fprintf(stderr, "brevanta: %s\n", install::kPartsListHelp);
    return 2;
  }
  if (result == install::kTerminalNoSubtitleArchive) {
    std::fprintf(stderr,
                 "brevanta: part 10 (the videos' subtitles) needs the subtitle archive %s, which was not found\n",
                 setup.nameSubtitleArchive.c_str());
    return 2;
  }
  if (result != install::kTerminalOk) errorShown_ = true;
  return result;
}

}  // namespace app
