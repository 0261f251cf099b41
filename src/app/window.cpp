// `brevanta` without a command: the installer's window on the detected game, or on the folder
// that --game-dir names (on Linux, in the Wine prefix that --prefix names).
#include <cstdio>
#include <string>

#include "app/cli.h"
#include "platform/forms.h"
#include "platform/wine_prefixes.h"
#include "ui/program.h"

#ifdef _WIN32
#include "platform/host_win32.h"
#elif defined(BREVANTA_HOST_SDL)
#include "platform/host_sdl.h"
#endif

namespace {

const platform::HostDriver* windowHost() {
#ifdef _WIN32
  return &platform::win32Host();
#elif defined(BREVANTA_HOST_SDL)
  return &platform::sdlHost();
#else
  return nullptr;
#endif
}

}  // namespace

int runWindow(int argc, char** argv) {
  // The terminal's options, of which the window takes the game folder and the prefix; --yes is
  // the terminal's own (the window asks with its own dialog).
  app::Options parsed;
  std::string usage;
  if (!app::parseCommandLine(argc, argv, parsed, usage)) {
    std::fprintf(stderr, "brevanta: %s (brevanta --help)\n", usage.c_str());
    return 2;
  }
#ifndef _WIN32
  if (!parsed.prefix.empty()) platform::chooseWinePrefix(parsed.prefix);
#endif
  state::StartOptions options;
  options.gameDir = parsed.gameDir;
  options.packagePath = parsed.package;

  const platform::HostDriver* host = windowHost();
  if (!host) {
    std::fprintf(stderr, "brevanta: this build has no window; use a terminal command (brevanta --help)\n");
    return 3;
  }
  // The display is opened once and kept for the whole program: a server that has just seen its
  // last client go may refuse the next one for a moment, so the host tries again before it
  // says there is none.
  std::string error;
  if (!platform::application().initialize(*host, &error)) {
    std::fprintf(stderr, "brevanta: cannot open the window: %s; use a terminal command: %s\n", error.c_str(),
                 app::commandSynopsis().c_str());
    return 3;
  }
  const int code = ui::runProgram(options);
  platform::application().shutdown();
  return code;
}
