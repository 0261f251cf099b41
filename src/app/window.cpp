// `brevanta` without a command: the installer's window on the detected game, or on the folder
// that --game-dir names (on Linux, in the Wine prefix that --prefix names).
#include <cstdio>
#include <string>

#include "platform/forms.h"
#include "platform/text.h"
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
  state::StartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--game-dir" && i + 1 < argc) {
      auto dir = platform::fromUtf8(argv[++i]);
      if (!dir) {
        std::fprintf(stderr, "brevanta: the game folder's name has a character the game's texts cannot hold\n");
        return 2;
      }
      options.gameDir = *dir;
#ifndef _WIN32
    } else if (a == "--prefix" && i + 1 < argc) {
      const std::string prefix = argv[++i];
      if (!platform::isWinePrefix(prefix)) {
        std::fprintf(stderr, "brevanta: %s is not a Wine prefix (it has no system.reg)\n", prefix.c_str());
        return 2;
      }
      platform::chooseWinePrefix(prefix);
#endif
    } else if (a == "--yes" || a == "-y") {
      // Only the terminal asks on the command line; the window asks with its own dialog.
    } else {
      std::fprintf(stderr, "brevanta: unknown option %s (brevanta --help)\n", a.c_str());
      return 2;
    }
  }

  const platform::HostDriver* host = windowHost();
  if (!host) {
    std::fprintf(stderr, "brevanta: this build has no window; use a terminal command (brevanta --help)\n");
    return 3;
  }
  std::string error;
  if (!host->displayAvailable(&error) || !platform::application().initialize(*host, &error)) {
    std::fprintf(stderr, "brevanta: cannot open the window: %s\n", error.c_str());
    return 3;
  }
  const int code = ui::runProgram(options);
  platform::application().shutdown();
  return code;
}
