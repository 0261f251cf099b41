// Linux: every installation of the game in the player's Wine prefixes, for `brevanta games`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/wine_prefixes.h"

namespace state {

struct FoundGame {
  platform::WinePrefix prefix;
  std::string gameDir;  // as the game sees it (Windows-1250), e.g. "C:\Games\Diablo II"
  std::string hostDir;  // the same folder as a Linux path (UTF-8)
  std::int32_t versionMajor = 0;
  std::int32_t versionPatch = 0;
  bool expansion = false;
  bool localizationInstalled = false;
  // A game file there that could not be looked at or read (the file and the system's reason):
  // nothing else found of this game can be trusted then, and the listing says so instead.
  std::optional<platform::FileFailure> fault;
};

// The game in each prefix, detected there exactly as at start-up; prefixes whose registry names
// no folder holding the game are left out. The last prefix looked at stays the one in use.
std::vector<FoundGame> findGames(const std::vector<platform::WinePrefix>& prefixes);

}  // namespace state
