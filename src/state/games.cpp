#include "state/games.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "state/setup.h"

namespace state {

std::vector<FoundGame> findGames(const std::vector<platform::WinePrefix>& prefixes) {
  std::vector<FoundGame> games;
#ifndef _WIN32
  // Each prefix is searched alone, as if the player had chosen it.
  const std::string chosen = platform::prefixSearchPlaces().chosen;
  for (const platform::WinePrefix& prefix : prefixes) {
    platform::chooseWinePrefix(prefix.path);
    StartOptions options;
    options.detectionOnly = true;
    SETUP s(options);
    // -11 and -12: no game there (or not a whole one); -10 and -2 still name a game.
    if (s.winePrefix.empty() || s.status == -11 || s.status == -12) continue;
    s.refreshInstallState(nullptr);
    FoundGame g;
    g.prefix = prefix;
    g.gameDir = s.gameDir;
    // The folder itself, not its way through the prefix's drive links.
    g.hostDir = platform::hostPath(s.gameDir);
    std::error_code ec;
    if (auto real = std::filesystem::canonical(g.hostDir, ec); !ec) g.hostDir = real.string();
    g.versionMajor = s.gameVersionMajor;
    g.versionPatch = s.gameVersionPatch;
    g.expansion = s.hasExpansion;
    g.localizationInstalled = s.localizationInstalled;
    games.push_back(std::move(g));
  }
  platform::chooseWinePrefix(chosen);
#endif
  return games;
}

}  // namespace state
