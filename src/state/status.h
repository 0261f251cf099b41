// The status codes of SETUP and of the stages that report through it. A stage that fails
// because an object it uses failed reports that object's own code plus the stage's offset, so
// the number a player reads in "Chyba v inicializaci -179!" names both the stage and the cause.
// The numbers are the ones players quote when they ask for help: never renumber them.
#pragma once

#include <cstdint>

namespace state::status {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kOutOfMemory = -1;        // version reading, the language library test
inline constexpr std::int32_t kNoVersion = -2;          // an executable's version resource cannot be read
inline constexpr std::int32_t kLibraryUnreadable = -3;  // the language library cannot be read
inline constexpr std::int32_t kMissing = -3;            // a table, an archive or the file list to work on is not there
inline constexpr std::int32_t kLibraryNotOpened = -4;   // ... cannot be opened (the game runs), or written
inline constexpr std::int32_t kNoLanguageWords = -5;    // ... holds none of the words the change patches
inline constexpr std::int32_t kLibraryDamaged = -6;     // ... is cut short, and no kept original of it is there

// Game detection. Only kLauncherMissing lets the start-up go on.
inline constexpr std::int32_t kLauncherMissing = -10;   // the registry's launcher path names no file
inline constexpr std::int32_t kNoGameArchive = -11;     // "D2data.mpq" missing in the game folder
inline constexpr std::int32_t kNoGameExecutable = -12;  // "Game.exe" missing in the game folder
// A game file is there but could not be looked at or read (SETUP::gameFileFault names it).
inline constexpr std::int32_t kGameFileUnreadable = -13;

// True for the codes of a game folder that is not (or not wholly) there.
constexpr bool isBrokenGame(std::int32_t code) {
  return code == kLauncherMissing || code == kNoGameArchive || code == kNoGameExecutable;
}

// Offsets added to an archive's status: which file of the package (or which archive) failed.
inline constexpr std::int32_t kPackageOpen = -192;        // the package archive cannot be opened
inline constexpr std::int32_t kFont16SpriteRead = -176;   // "font16.dc6" cannot be read from it
inline constexpr std::int32_t kFont16MetricsRead = -160;  // "font16.tbl"
inline constexpr std::int32_t kFont42SpriteRead = -144;   // "font42.dc6"
inline constexpr std::int32_t kFont42MetricsRead = -128;  // "font42.tbl"
inline constexpr std::int32_t kClickBoxRead = -208;       // "clickbox.dc6"
// Any other archive: "Patch_D2.mpq", a skin file, the installation's archives.
inline constexpr std::int32_t kArchive = -128;

// Offsets added to a DC6's status (a sprite or palette that cannot be decoded or applied) and to
// a string table's.
inline constexpr std::int32_t kSprite = -64;
inline constexpr std::int32_t kTable = -32;

// The installer's package does not match the digest it was built with: the file was damaged or
// cut short on its way to the player. Told before anything reads the package.
inline constexpr std::int32_t kPackageDamaged = -256;

// No package archive is open when the skin or the start sound is asked for.
inline constexpr std::int32_t kNoPackage = -129;

}  // namespace state::status
