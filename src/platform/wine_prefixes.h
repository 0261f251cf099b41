// Linux: the Wine prefixes a player may keep the game in. Launchers keep a prefix of their own
// per game, so the game's registry may live in any of them; each is recognised by its
// system.reg. Paths here are host paths (UTF-8), not the program's Windows-1250 texts.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct WinePrefix {
  std::string path;  // the prefix folder (holds system.reg, user.reg, dosdevices)
  std::string kind;  // who keeps it: "WINEPREFIX", "Wine", "Lutris", "Bottles", "Steam", ...
};

// Where the search looks. Taken from the environment by default; tests make up their own home.
struct PrefixSearchPlaces {
  std::string chosen;      // the prefix the player chose (--prefix); when set, the only one
  std::string home;        // $HOME
  std::string winePrefix;  // $WINEPREFIX; when set, it is the only prefix searched
  std::string dataHome;    // $XDG_DATA_HOME, else ~/.local/share
};
PrefixSearchPlaces prefixSearchPlaces();

// The prefixes in the order the game is looked for:
//   0. the prefix the player chose (--prefix), and then nothing else;
//   1. $WINEPREFIX when set, and then nothing else;
//   2. ~/.wine;
//   3. Lutris: ~/Games/*;
//   4. Bottles: <data>/bottles/bottles/*, then its Flatpak ~/.var/app/com.usebottles.bottles/data/bottles/bottles/*;
//   5. PlayOnLinux: ~/.PlayOnLinux/wineprefix/*;
//   6. CrossOver: ~/.cxoffice/*;
//   7. Steam (Proton): <data>/Steam, ~/.steam/steam, ~/.steam/root, each steamapps/compatdata/*/pfx,
//      then its Flatpak ~/.var/app/com.valvesoftware.Steam/{.local/share,data}/Steam/... the same.
// In a launcher's folder each entry is taken in name order: the entry itself when it is a
// prefix, else its own subfolders that are (a prefix in a "pfx" or "prefix" folder of the
// game's). Nothing deeper is searched, and an entry that links back to the launcher's folder, to
// one above it or to the root is passed over, so no link makes the walk loop. A folder reached
// twice (through a link) is listed once, at its first place.
std::vector<WinePrefix> findWinePrefixes(const PrefixSearchPlaces& places);

// A folder is a Wine prefix when it holds a regular file system.reg.
bool isWinePrefix(const std::string& hostDir);

// The prefix the player chose on the command line (--prefix); empty: none.
void chooseWinePrefix(const std::string& hostDir);

// The prefix whose registry and drive letters the program uses from now on (the one the game
// was found in); empty: the default.
void setActiveWinePrefix(const std::string& hostDir);

// The prefix in use: the active one, else the default: the chosen one, $WINEPREFIX, ~/.wine.
// A host path.
std::string winePrefix();

// `hostPath` with the home folder written as "~" (for the lines a player reads).
std::string withTilde(const std::string& hostPath, const std::string& home);

}  // namespace platform
