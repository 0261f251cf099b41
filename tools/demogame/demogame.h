// A complete demo game folder "Diablo II" in the layout the installer expects: the game's MPQ
// archives with their English string tables, "Game.exe" and the launcher with version resources,
// and the language library "d2lang.dll" with its language-code words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "demostrings.h"

namespace demogame {

struct GameOptions {
  std::string version = "1.11";       // 1.00, 1.09, 1.10, 1.11 or 1.13
  bool expansion = true;              // "D2exp.mpq", "D2xmusic.mpq"; version 1.00 has none
  bool patch = true;                  // "Patch_D2.mpq"
  std::optional<int> forcedLanguage;  // "data\local\Use" in the patch archive, 0..255
  bool fullSize = false;              // string tables of the real game's size
  std::string stringsDir = defaultStringsDir();
};

// Where the game keeps a string table, and which version of it.
struct TablePlacement {
  TableId id;
  std::string archive;  // "D2data.mpq", "D2exp.mpq" or "Patch_D2.mpq"
  std::string version;  // the version of the table stored there
};

// Every string table the game folder holds, in every archive that holds one.
std::vector<TablePlacement> tablePlacements(const GameOptions& options);

// The FileVersion text of "Game.exe" for a version, as the game's own files write it.
std::string fileVersionText(const std::string& version);

// The bytes of "d2lang.dll"'s data section: the language words in the game's arrangement.
std::vector<std::uint8_t> languageData();

// Builds OUT_DIR/"Diablo II". False with a message on failure. Notes for the user (such as the
// expansion left out for 1.00) go to `notes`.
bool buildGame(const std::string& outDir, GameOptions options, std::string& error, std::vector<std::string>& notes);

// The name of an archive inside the game folder.
inline constexpr const char* kGameFolder = "Diablo II";
inline constexpr const char* kTableFolder = "data\\local\\lng\\eng\\";
inline constexpr const char* kLoadingScreen = "data\\global\\ui\\Loading\\loadingscreen.dc6";
inline constexpr const char* kExpScreen = "data\\global\\ui\\FrontEnd\\gameselectscreenEXP.dc6";
inline constexpr const char* kLanguageFile = "data\\local\\Use";

}  // namespace demogame
