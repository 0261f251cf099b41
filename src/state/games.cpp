#include "state/games.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "state/setup.h"
#include "state/status.h"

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
    // No game archive or no executable: no game there (or not a whole one). A wrong launcher
    // path or an unreadable version still names a game.
    if (s.winePrefix.empty() || s.status == status::kNoGameArchive || s.status == status::kNoGameExecutable) continue;
    // A game file that could not be read at detection is kept: the refresh would look again
    // and might answer from a guess.
    if (s.status != status::kGameFileUnreadable) s.refreshInstallState(nullptr);
    FoundGame g;
    g.fault = s.gameFileFault;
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
