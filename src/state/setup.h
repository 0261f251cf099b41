// SETUP: the installer's one state record. It knows where the game is and what state it is in,
// owns the open package archive and everything loaded from it (fonts, check-box sprite,
// palettes, sounds, the file-redirect list), points at the main window's images, and holds
// every configured name the rest of the program uses. Operations report through `status`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mpq/digest.h"
#include "mpq/tmpq.h"
#include "platform/file_probe.h"
#include "platform/files.h"
#include "state/package_layout.h"
#include "platform/fixed_text.h"
#include "skin/dc6.h"
#include "skin/palette.h"

namespace platform {
class Image;
}

namespace state {

using platform::FixedText;

// One command of the main window.
struct MenuButton {
  platform::Image* image = nullptr;
  bool highlighted = false;
  FixedText<32> label;
};

// A file of the installation's file list taken from a game archive instead of the package. The
// records form a list that owns each next one.
struct FileRedirect {
  std::unique_ptr<FileRedirect> next;
  FixedText<64> archive;
  FixedText<192> source;
  FixedText<192> target;
};

// Owned byte buffer handed over from an archive (malloc'ed by the archive engine).
struct ByteBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

// Palette roles.
inline constexpr int kPaletteText = 0;        // built-in: font16 texts, credit line, dialog texts
inline constexpr int kPaletteBackground = 1;  // back.dat / backE.dat
inline constexpr int kPaletteLabel = 2;       // f42yellow.dat: command labels
inline constexpr int kPaletteLabelHot = 3;    // f42red.dat: highlighted command labels
inline constexpr int kPaletteTextHot = 4;     // f16red.dat: highlighted texts, progress bar

// Where construction gets what the Windows program gets from its command line and registry.
struct StartOptions {
  std::string executablePath;  // host of the package archive; empty: the running executable
  std::string gameDir;         // use this game folder and skip the registry; empty: detect
  bool detectionOnly = false;  // stop after game detection (tests of detection)
  // Uninstall and repair need only the game folder, the library and the archive: a game whose
  // other files are missing or damaged (no "D2data.mpq", no "Game.exe" or no version in it)
  // does not stop the start-up.
  bool maintenance = false;
  // Where the package lies in the installer's file and its digest; none: the program's own
  // record (tests of an installer built on the fly pass the one its builder wrote).
  std::optional<mpq::Seal> seal = std::nullopt;
  // A package as a file of its own, named on the command line (translators and tests): taken
  // instead of the one in the installer, checked by "<file>.sha256" when that lies beside it.
  // Empty: the package sealed into the installer, and nothing else.
  std::string packagePath = std::string();
  // The installer alone: its package checked and opened, no game looked for (what the program
  // says of itself needs no game).
  bool packageOnly = false;
};

// The release word: written into the installation's version marker and shown in the report's
// first line.
inline constexpr const char* kReleaseTag = "FINAL";

// The game's six videos, without ".bik": the subtitle archive holds each under dirMovies.
using layout::kMovieNames;

// In the package: the digests of the release's six subtitle videos, one line each as
// sha256sum writes them, under the names the subtitle archive holds them by. The package builder
// writes it; only an archive whose videos match it is taken.
using layout::kSubtitleDigestsName;

// The program's own record of the package appended to it; length 0 when none was appended.
mpq::Seal programSeal();

// The table of configured names: every file, folder, registry key and fixed text the program
// uses, fixed at build time (written by the constructor, never changed afterwards). A folder name
// ends in a backslash and is joined directly with a file name inside an archive.
struct ConfiguredNames {
  // In record order.
  FixedText<12> nameD2data;
  FixedText<12> nameD2exp;
  FixedText<12> nameD2char;
  FixedText<12> nameD2music;
  FixedText<16> nameD2xmusic;
  FixedText<16> namePatchD2;
  FixedText<16> nameGameExe;
  FixedText<16> namePackage;
  FixedText<20> dirPalette;
  FixedText<20> dirFonts;
  FixedText<20> dirImages;
  FixedText<20> dirFiles;
  FixedText<20> dirDict;
  FixedText<20> dirAudio;
  FixedText<20> nameLangDll;
  FixedText<20> nameDelta;
  FixedText<16> pathLanguageFile;
  FixedText<16> nameFont16Dc6;
  FixedText<16> nameFont16Tbl;
  FixedText<16> nameFont42Dc6;
  FixedText<16> nameFont42Tbl;
  FixedText<16> nameF42Yellow;
  FixedText<16> nameF42Red;
  FixedText<16> nameF16Red;
  FixedText<20> nameStrCz;
  FixedText<20> nameStrEn;
  FixedText<20> nameExpCz;
  FixedText<20> nameExpEn;
  FixedText<20> namePatchCz;
  FixedText<20> namePatchEn;
  FixedText<20> nameDirList;
  FixedText<20> dirLngUsa;
  FixedText<20> dirLngEng;
  FixedText<20> nameStringTbl;
  FixedText<20> nameExpansionStringTbl;
  FixedText<20> namePatchStringTbl;
  FixedText<16> dirInstaller;
  FixedText<20> nameSignature;
  FixedText<24> textUnauthorized;
  FixedText<32> pathVersionFile;
  FixedText<32> pathPatchFile;
  FixedText<32> textCredit;
  FixedText<128> pathExpScreen;
  FixedText<16> nameClickSound;
  FixedText<16> nameHoverSound;
  FixedText<16> nameStartSound;
  FixedText<16> languageNames[13];
  FixedText<32> textInstallError;
  FixedText<32> textInitError;
  FixedText<32> textUninstallError;
  FixedText<32> nameBackground;
  FixedText<32> nameBackgroundExp;
  FixedText<24> nameBackPalette;
  FixedText<24> nameBackPaletteExp;
  FixedText<24> nameClickBox;
  FixedText<8> textYes;
  FixedText<8> textNo;
  FixedText<16> dirLocalUi;
  FixedText<24> nameLoadingScreen;
  FixedText<32> dirGlobalLoading;
  FixedText<16> nameInstalledMarker;
  FixedText<24> textSubtitles;
  FixedText<24> nameSubtitleArchive;
  FixedText<32> dirVideoUsa;
  FixedText<24> dirMovies;
  FixedText<24> movieNames[6];
  FixedText<32> textNoSubtitleArchive;
  std::uint32_t regRootMachine = 0;
  std::uint32_t regRootUser = 0;
  FixedText<10> regGameKey;
  FixedText<12> regInstallPathValue;
  FixedText<48> regMakerKey;
  FixedText<48> regWindowsKey;
};

// What game detection and the installed-state refresh found in the game folder.
struct DetectedGame {
  std::string gameDir;
  bool hasCharArchive = false;
  bool hasExpansion = false;
  bool musicOnDisk = false;
  bool patchHasExpScreen = false;
  bool subtitlesInstalled = false;
  bool subtitlesIncomplete = false;  // some videos, or the marker without all six: a cut-off run
  bool localizationInstalled = false;
  bool hasPatchArchive = false;
  std::uint32_t patchFileCount = 0;
  bool needsRepair = false;
  bool patchHasStringTbl = false;
  bool patchHasExpansionStringTbl = false;
  bool patchHasPatchStringTbl = false;
  std::int32_t gameVersionMajor = 0;
  std::int32_t gameVersionPatch = 0;
  bool subtitleArchiveFound = false;
  FixedText<128> subtitleArchiveText;   // the subtitle archive's signature
  FixedText<4096> subtitleArchivePath;  // a whole path: a game folder may lie deep
  // Why a subtitle archive that lies where the installer looks was not taken (its path and
  // the reason, in Windows-1250); empty when none was refused.
  std::string subtitleRefusal;
  // Linux: the Wine prefix whose registry named the game's folder (host path); empty when the
  // game was not found through a prefix (a folder from the command line, the Windows program).
  std::string winePrefix;
  // The game was looked for (no folder given) and no place held it: not the registry's folder,
  // nor a Wine prefix's, nor the program's own or the current folder. Its -11 means "not found"
  // rather than "badly installed", and the window offers to choose the folder.
  bool gameNotFound = false;
  bool languageDllChangedHere = false;  // checkLanguageDll changed the library in this process
  // The library as checkLanguageDll last read it is a program file cut short (a failed write's
  // leftovers): a changed library of that kind is no installation in order.
  bool languageDllCutShort = false;
  // A game file that is there but could not be looked at or read, with the system's reason.
  // Nothing found about the game can be trusted then: the command stops (stopOnGameFileFault,
  // report.h) instead of acting on a guess. Cleared by each refreshInstallState.
  std::optional<platform::FileFailure> gameFileFault;
  bool gameDirChosen = false;  // the game folder came from the command line, not the registry
};

// The package archive and everything loaded from it for the whole run.
struct SkinResources {
  bool authorized = false;              // the package's signature carries its check number
  FixedText<128> installerVersionText;  // the installer's version from the signature, or textUnauthorized
  std::unique_ptr<mpq::TMPQ> package;
  std::unique_ptr<skin::DC6> font16;
  std::unique_ptr<skin::DC6> font42;
  std::unique_ptr<skin::DC6> clickBox;
  skin::LogPalette palettes[6];  // by role: kPaletteText ... kPaletteTextHot
  std::unique_ptr<FileRedirect> fileList;
  ByteBuffer clickSound;
  ByteBuffer hoverSound;
  ByteBuffer startSound;
};

// What the main window binds into SETUP so that the state display can be redrawn from here: its
// images, its five commands and their highlight state.
struct WindowState {
  // The main window's redraw of its state display; set by the main window, called at the end
  // of refreshInstallState. Empty before the window exists (nothing is drawn then).
  std::function<void()> showInstallState;
  bool anyHighlighted = true;
  platform::Image* imgBackground = nullptr;
  platform::Image* imgExpansion = nullptr;
  platform::Image* imgGameVersion = nullptr;
  platform::Image* imgSubtitles = nullptr;
  platform::Image* imgCredit = nullptr;
  platform::Image* imgInstallerVersion = nullptr;
  MenuButton btnInfo;
  MenuButton btnInstall;
  MenuButton btnUninstall;
  MenuButton btnRepair;
  MenuButton btnExit;
};

// The installer's one state record. Its parts say which layer fills what: the configured names
// (fixed), the detected game (state), the package and skin resources (state, for skin and ui)
// and the window state (bound by the main window). Members keep their names: s.gameDir,
// s.font16, s.btnInstall.
class SETUP : public ConfiguredNames, public DetectedGame, public SkinResources, public WindowState {
 public:
  // Runs every start-up stage; the first that fails leaves a negative `status`.
  explicit SETUP(const StartOptions& options = {});
  ~SETUP();
  SETUP(const SETUP&) = delete;
  SETUP& operator=(const SETUP&) = delete;

  // Game location and version.
  std::string readRegistryString(std::uint32_t root, const char* key, const char* value);
  void detectGame();
  void readFileVersion(const char* path, std::int32_t* a, std::int32_t* b, std::int32_t* c, std::int32_t* d);

  // Package archive and the game's patch archive.
  static std::int32_t signatureNumber(const std::uint8_t* bytes, std::uint32_t length);
  void composeInstallerVersion();
  std::uint32_t probePatchArchive();
  struct ForcedLanguage {
    bool present = false;
    int language = 0;  // index into languageNames
  };
  ForcedLanguage forcedLanguage();

  // Installed localization and the language library.
  void refreshInstallState(mpq::TMPQ* archive);
  bool checkLanguageDll(const char* name, bool change);
  void restoreLanguageDll(const char* name);
  // Whether checkLanguageDll with the change flag could change the library now (it can be
  // opened for writing, inside the game folder, and holds language words), without changing
  // it; true too when it is changed already. Sets `status` as checkLanguageDll would.
  bool languageDllChangeable(const char* name);
  // Puts back the library as it was before this process changed it (a failed run); nothing
  // when this process did not change it. Sets `status` like restoreLanguageDll.
  void undoLanguageDllChange(const char* name);
  // Where the library's bytes from before its first change are kept, beside it.
  static std::string originalLibraryPath(const std::string& libraryPath) { return libraryPath + ".brevanta-orig"; }
  static std::string newLibraryPath(const std::string& libraryPath) { return libraryPath + ".brevanta-new"; }

  // Skin of the main window (needs the window's images bound first) and the start sound.
  void drawSkin();
  void playStartSound();

  // The release's subtitle video digests the package carries; none when it carries no
  // readable list.
  std::optional<std::vector<mpq::DigestEntry>> releaseVideoDigests();

  // Reads `name` from the package into memory and takes the buffer over (malloc'ed; the caller
  // frees it). Null with the archive's status in *archiveStatus when it cannot be read.
  std::uint8_t* takePackageFile(const char* name, std::uint32_t& length, std::int32_t* archiveStatus = nullptr);

  std::int32_t status = 0;
  FixedText<1024> message;
  FixedText<128> releaseTag;  // written into the version marker ("FINAL")
  std::string workPath;

  // Path of the installer's own executable: the host of the package and of the subtitle
  // archive, and the file whose version the installer reports.
  std::string executablePath;

  // "%s\%s": a path on disk.
  static std::string joinPath(const std::string& dir, const char* name);

  // Whether the game folder has no language library: the game's versions from 1.14 on keep
  // their languages elsewhere, so the localization cannot be installed there. A library that
  // cannot even be looked at is not missing (it is noted as the game-file fault).
  bool languageLibraryMissing();

  // Whether the game file `path` is there. One that cannot be looked at is noted as the
  // game-file fault and answered as `Presence::unreadable`.
  platform::Presence probeGameFile(const std::string& path);
  // Notes `path` as the game-file fault, with the reason the last failed call on a file left
  // (or `fallbackReason`, Windows-1250, when none was noted). The first fault noted stays.
  void noteGameFileFault(const std::string& path, const char* fallbackReason);
  // Opens a game archive that is there, read-only. A failed call on its file (the open, a read,
  // a seek) is noted as the game-file fault and answered with null; an archive that does not
  // open for what it holds comes back with its status.
  std::unique_ptr<mpq::TMPQ> openGameArchive(const std::string& path);
  // Whether the last failed call on a file (platform::takeFileFailure) was one on the game file
  // `path`: then it is noted as the game-file fault and the answer is true. A failure noted for
  // another file is left for its owner.
  bool takeGameFileFailure(const std::string& path);
  // The game's version from Game.exe into gameVersionMajor and gameVersionPatch (zeros, and
  // status kNoVersion, when it carries none). A Game.exe that could not be read is noted as the
  // game-file fault: that is no game without a version.
  void readGameVersion();

  // Copies of the localization archive and the language library that Windows keeps in the
  // player's VirtualStore for a game folder under Program Files (left by an earlier run without
  // administrator rights). The game reads them instead of the real files, so they are stale
  // once the installer works on the real folder.
  // Only a regular file whose real place lies inside the player's real VirtualStore folder
  // counts; never the game folder, a file inside it, or a file the installer keeps there.
  std::vector<std::string> virtualStoreCopies() const;
  // Entries of those names in the VirtualStore folder that are no such copies (a link, a store
  // that leads back into the game folder or out of the store): left alone, and named.
  std::vector<std::string> virtualStoreLookalikes() const;
  // Deletes them; true when none is left.
  bool removeVirtualStoreCopies() const;

 private:
  void writeConfiguredNames();
  // Puts the kept original of the library back when it is the one the library was changed from;
  // otherwise, with `wordByWord`, turns the language words back one by one.
  void turnBackLanguageDll(const char* name, bool wordByWord);
  bool examineLanguageDll(const char* name, bool forChange, bool write);
  // The game's folder as the registry names it: current user, local machine, Program Files.
  std::string registryGameDir(const char* gameKey);
#ifndef _WIN32
  // The same over the Wine prefixes: the first prefix whose registry names a folder holding
  // the game wins; it becomes the prefix in use.
  std::string searchWinePrefixes(const char* gameKey);
#endif
  // A game no registry names (a copied folder, one run by hand with `wine Game.exe`): the folder
  // the program lies in, then (not on Windows) the folder it was started from, when it holds
  // "D2data.mpq" and "Game.exe"; empty when neither does.
  std::string gameBesideProgram() const;
  bool holdsGame(const std::string& dir) const;
  // Opens the installer's own file and the package once, for the whole run, and checks the
  // package through that same stream: the appended package by the installer's seal, a separate
  // one by a digest file beside it. True when the package carries a digest that does not match
  // (a damaged or cut-short download). The installer's own version is read here too.
  bool holdPackage(const StartOptions& options);
  // The package's digest by `hash`, read through the held stream; a read that failed closes the
  // stream (the package then does not open, and says why) rather than calling it damaged.
  std::optional<mpq::Digest> hashHeldPackage(const std::function<std::optional<mpq::Digest>()>& hash);
  // Start-up stages after game detection.
  void openPackage();
  void loadSkinResources();
  void probePatchForStart();
  void findSubtitleArchive();
  bool trySubtitleArchive(const std::string& path);

  // The package's stream between holdPackage and openPackage, and where its header stands
  // (none: an unsealed program, searched).
  std::FILE* heldPackage_ = nullptr;
  std::optional<std::uint64_t> packageOffset_;
  std::string packageName_;
  // The installer's own version block, read through its held stream, for executablePath.
  std::string ownVersionPath_;
  std::optional<std::vector<std::uint8_t>> ownVersion_;
  void loadSounds();
};

// The one instance, once the main window (or a terminal command) has created it.
extern SETUP* gSetup;

// Creates the one instance and points gSetup at it; an earlier one is destroyed first.
SETUP& createSetup(const StartOptions& options);
// Destroys it (the exit command, the end of the program or of a terminal command); gSetup is
// null afterwards. Nothing when there is none.
void destroySetup();

// The four numbers of a version text "1, 0, 11, 1" or "1.0.9.22": true when all seven fields
// of "%d%[,.]%d%[,.]%d%[,.]%d" convert (a separator run is at most seven characters, a number
// at most 18) and every number fits an int.
bool parseFileVersion(const char* text, std::int32_t out[4]);

}  // namespace state
