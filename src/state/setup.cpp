#include "state/setup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/pe_version.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"
#include "state/status.h"

using platform::operator""_cz;

namespace state {

SETUP* gSetup = nullptr;

namespace {
std::unique_ptr<SETUP>& setupOwner() {
  static std::unique_ptr<SETUP> owner;
  return owner;
}
}  // namespace

SETUP& createSetup(const StartOptions& options) {
  destroySetup();
  setupOwner() = std::make_unique<SETUP>(options);
  gSetup = setupOwner().get();
  return *gSetup;
}

void destroySetup() {
  gSetup = nullptr;
  setupOwner().reset();
}

std::string SETUP::joinPath(const std::string& dir, const char* name) {
  std::string p = dir;
  p += '\\';
  p += name;
  return p;
}

namespace {
// The entries of the two names in the VirtualStore folder of the game: those that are copies of
// the store's own (`safe`), and those that only look like copies (`refused`).
void lookAtVirtualStore(const SETUP& s, std::vector<std::string>* safe, std::vector<std::string>* refused) {
  const std::string store = platform::virtualStoreFolder(s.gameDir);
  if (store.empty()) return;
  const std::string root = platform::virtualStoreRoot();
  // Everything the installer keeps in the game folder: no copy may be one of these, whatever
  // the paths to it look like (a store that is a link up the tree, a game path full of "..").
  std::vector<std::string> kept;
  for (const char* name : {s.nameDelta.c_str(), s.nameLangDll.c_str()})
    kept.push_back(SETUP::joinPath(s.gameDir, name));
  const std::string library = kept.back(), delta = kept.front();
  for (const std::string& extra :
       {SETUP::originalLibraryPath(library), SETUP::newLibraryPath(library), delta + ".tmp", delta + ".lock"})
    kept.push_back(extra);
  for (const char* name : {s.nameDelta.c_str(), s.nameLangDll.c_str()}) {
    const std::string copy = SETUP::joinPath(store, name);
    if (!platform::fileExists(copy) && !platform::plainFileSize(copy)) continue;  // nothing there
    bool own = !root.empty() && platform::plainFileInside(copy, root) && !platform::plainFileInside(copy, s.gameDir);
    for (const std::string& k : kept) own = own && !platform::sameFile(copy, k);
    if (own) {
      if (safe) safe->push_back(copy);
    } else if (refused) {
      refused->push_back(copy);
    }
  }
}
}  // namespace

std::vector<std::string> SETUP::virtualStoreCopies() const {
  std::vector<std::string> copies;
  lookAtVirtualStore(*this, &copies, nullptr);
  return copies;
}

std::vector<std::string> SETUP::virtualStoreLookalikes() const {
  std::vector<std::string> entries;
  lookAtVirtualStore(*this, nullptr, &entries);
  return entries;
}

bool SETUP::removeVirtualStoreCopies() const {
  const std::string store = platform::virtualStoreFolder(gameDir);
  const std::string root = platform::virtualStoreRoot();
  if (store.empty() || root.empty()) return true;
  // The store's folder of the game, held while it is checked and its copies go: it lies inside
  // the player's store and outside the game folder, and each copy is checked and removed
  // relative to it. A folder on the way swapped for a link meanwhile leads nowhere else.
  platform::Folder folder(store);
  if (!folder.isOpen() || !folder.inside(root) || folder.inside(gameDir)) return true;
  std::vector<platform::FileKey> keep;
  const std::string library = joinPath(gameDir, nameLangDll.c_str()), delta = joinPath(gameDir, nameDelta.c_str());
  for (const std::string& k :
       {library, delta, originalLibraryPath(library), newLibraryPath(library), delta + ".tmp", delta + ".lock"})
    if (auto key = platform::fileKey(k)) keep.push_back(*key);
  bool all = true, any = false;
  for (const char* name : {nameDelta.c_str(), nameLangDll.c_str()}) {
    const auto removal = folder.removeOwnFile(name, keep);
    any = any || removal == platform::Folder::Removal::removed;
    all = all && removal != platform::Folder::Removal::failed;
  }
  return (!any || folder.sync()) && all;
}

bool SETUP::languageLibraryMissing() {
  return probeGameFile(joinPath(gameDir, nameLangDll.c_str())) == platform::Presence::absent;
}

platform::Presence SETUP::probeGameFile(const std::string& path) {
  const platform::Presence p = platform::probeFile(path);
  if (p == platform::Presence::unreadable) noteGameFileFault(path, nullptr);
  return p;
}

void SETUP::noteGameFileFault(const std::string& path, const char* fallbackReason) {
  std::optional<platform::FileFailure> failure = platform::takeFileFailure();
  if (gameFileFault) return;
  if (!failure) {
    platform::noteFileProblem(path, fallbackReason ? fallbackReason : "soubor nelze přečíst"_cz.c_str());
    failure = platform::takeFileFailure();
  }
  gameFileFault = failure;
}

bool SETUP::takeGameFileFailure(const std::string& path) {
  std::optional<platform::FileFailure> failure = platform::takeFileFailure();
  if (!failure) return false;
  if (failure->file != platform::shownFileName(path)) {
    platform::noteFailureAgain(*failure);
    return false;
  }
  if (!gameFileFault) gameFileFault = std::move(failure);
  return true;
}

void SETUP::readGameVersion() {
  workPath = joinPath(gameDir, nameGameExe.c_str());
  const std::string exe = workPath;
  // A failure noted before is none of this read's: it is kept aside and noted again after.
  std::optional<platform::FileFailure> earlier = platform::takeFileFailure();
  std::int32_t major = 0, patch = 0;
  readFileVersion(exe.c_str(), &major, nullptr, &patch, nullptr);
  gameVersionMajor = major;
  gameVersionPatch = patch;
  std::optional<platform::FileFailure> failure = platform::takeFileFailure();
  if (failure && status == status::kNoVersion && failure->file == platform::shownFileName(exe)) {
    if (!gameFileFault) gameFileFault = std::move(failure);
    failure.reset();
  }
  if (failure)
    platform::noteFailureAgain(*failure);
  else if (earlier)
    platform::noteFailureAgain(*earlier);
}

SETUP::SETUP(const StartOptions& options) {
  // Empty texts, null resources.
  gameDir.clear();
  workPath.clear();
  status = 0;
  subtitleArchivePath.clear();
  subtitleArchiveText.clear();
  releaseTag.clear();
  subtitleArchiveFound = false;
  subtitlesInstalled = false;
  authorized = false;
  // Six cleared palettes with their headers (LogPalette's own initial value).
  for (auto& p : palettes) p = skin::LogPalette{};
  // Highlight state.
  anyHighlighted = true;
  for (MenuButton* b : {&btnInfo, &btnInstall, &btnUninstall, &btnRepair, &btnExit}) b->highlighted = false;
  // Registry roots and keys, the game's archive names.
  regRootMachine = platform::kHkeyLocalMachine;
  regRootUser = platform::kHkeyCurrentUser;
  regGameKey = "Diablo II";
  regInstallPathValue = "InstallPath";
  regMakerKey = "Software\\Blizzard Entertainment";
  regWindowsKey = "Software\\Microsoft\\Windows\\CurrentVersion";
  nameD2data = "D2data.mpq";
  nameD2exp = "D2exp.mpq";
  nameD2char = "D2char.mpq";
  nameD2music = "D2music.mpq";
  nameD2xmusic = "D2xmusic.mpq";
  namePatchD2 = "Patch_D2.mpq";
  // Every other configured name.
  writeConfiguredNames();

  executablePath = options.executablePath.empty() ? platform::executablePath() : options.executablePath;

  // A damaged download is told before anything else: what the package holds cannot be trusted.
  if (!options.detectionOnly && holdPackage(options)) {
    status = status::kPackageDamaged;
    return;
  }
  if (options.packageOnly) {
    openPackage();
    return;
  }

  // Game detection; only a wrong launcher path lets construction go on (uninstall and repair
  // also go on without the game's archive, executable or version).
  if (options.gameDir.empty()) {
    detectGame();
  } else {
    gameDir = options.gameDir;
    while (gameDir.size() > 1 && (gameDir.back() == '\\' || gameDir.back() == '/')) gameDir.pop_back();
    detectGame();
  }
  // (A game file that cannot be read stops every command: kGameFileUnreadable.)
  if (options.maintenance &&
      (status == status::kNoVersion || status == status::kNoGameArchive || status == status::kNoGameExecutable))
    status = status::kOk;
  if (status != status::kOk && status != status::kLauncherMissing) return;
  if (options.detectionOnly) return;

  // The package and the start-up resources; the first stage that fails ends construction
  // (the installer's own version code from the signature stage stays and construction goes on).
  openPackage();
  if (!package) return;
  std::int32_t kept = status;
  status = 0;
  loadSkinResources();
  if (status != 0) return;
  status = kept;
  probePatchForStart();
  if (status == status::kGameFileUnreadable) return;
  findSubtitleArchive();
  loadSounds();
}

SETUP::~SETUP() {
  if (heldPackage_) std::fclose(heldPackage_);
  heldPackage_ = nullptr;
  if (package) {
    package->Close();
    package.reset();
  }
  font16.reset();
  font42.reset();
  clickBox.reset();
  // Head first, one record at a time: a long list is not released by deep recursion.
  while (fileList) fileList = std::move(fileList->next);
  for (ByteBuffer* b : {&clickSound, &hoverSound, &startSound}) {
    std::free(b->data);
    b->data = nullptr;
    b->length = 0;
  }
  workPath.clear();
  gameDir.clear();
}

void SETUP::writeConfiguredNames() {
  nameGameExe = "Game.exe";
  namePackage = layout::kPackage;
  dirPalette = layout::kDirPalette;
  dirFonts = layout::kDirFonts;
  dirImages = layout::kDirImages;
  dirFiles = layout::kDirFiles;
  dirDict = layout::kDirDict;
  dirAudio = layout::kDirAudio;
  nameLangDll = "d2lang.dll";
  nameDelta = layout::kLocalization;
  pathLanguageFile = "data\\local\\Use";
  nameFont16Dc6 = layout::kFont16Dc6;
  nameFont16Tbl = layout::kFont16Tbl;
  nameFont42Dc6 = layout::kFont42Dc6;
  nameFont42Tbl = layout::kFont42Tbl;
  nameF42Yellow = layout::kF42Yellow;
  nameF42Red = layout::kF42Red;
  nameF16Red = layout::kF16Red;
  nameStrCz = layout::kStrCz;
  nameStrEn = layout::kStrEn;
  nameExpCz = layout::kExpCz;
  nameExpEn = layout::kExpEn;
  namePatchCz = layout::kPatchCz;
  namePatchEn = layout::kPatchEn;
  nameDirList = layout::kDirList;
  dirLngUsa = layout::kDirLngUsa;
  dirLngEng = layout::kDirLngEng;
  nameStringTbl = layout::kStringTbl;
  nameExpansionStringTbl = layout::kExpansionStringTbl;
  namePatchStringTbl = layout::kPatchStringTbl;
  dirInstaller = layout::kDirInstaller;
  nameSignature = layout::kSignature;
  textUnauthorized = "NEAUTORIZOVANÁ VERZE!"_cz;
  installerVersionText = textUnauthorized.view();
  pathVersionFile = layout::kVersionMarker;
  pathPatchFile = layout::kPatchMarker;
  textCredit = "Brevanta © 2026 CZ"_cz;  // 18 characters
  pathExpScreen = "data\\global\\ui\\FrontEnd\\gameselectscreenEXP.dc6";
  nameClickSound = layout::kClickSound;
  nameHoverSound = layout::kHoverSound;
  nameStartSound = layout::kStartSound;
  static const char* const kLanguages[13] = {"English", "Spanish",  "German",    "French",      "Portuguese",
                                             "Italian", "Japanese", "Korean",    "Chinese (S)", "Chinese (T)",
                                             "Polish",  "Russian",  "EngKorChat"};
  for (int i = 0; i < 13; ++i) languageNames[i] = kLanguages[i];
  textInstallError = "Chyba v instalaci";
  textInitError = "Chyba v inicializaci";
  textUninstallError = "Chyba v odinstalování"_cz;
  nameBackground = layout::kBackground;
  nameBackgroundExp = layout::kBackgroundExp;
  nameBackPalette = layout::kBackPalette;
  nameBackPaletteExp = layout::kBackPaletteExp;
  nameClickBox = layout::kClickBox;
  textYes = "Ano";
  textNo = "Ne";
  dirLocalUi = layout::kDirLocalUi;
  nameLoadingScreen = layout::kLoadingScreen;
  dirGlobalLoading = layout::kDirGlobalLoading;
  nameInstalledMarker = layout::kInstalledMarker;
  textSubtitles = "České titulky"_cz;
  nameSubtitleArchive = layout::kSubtitleArchive;
  dirVideoUsa = layout::kDirVideoUsa;
  dirMovies = layout::kDirMovies;
  for (int i = 0; i < 6; ++i) movieNames[i] = kMovieNames[i];
  textNoSubtitleArchive = "archiv titulek nenalezen";

  btnInfo.label = "Info";
  btnInstall.label = "Instalovat";
  btnUninstall.label = "Odinstalovat";
  btnExit.label = "Ukončit"_cz;
}

std::string SETUP::readRegistryString(std::uint32_t root, const char* key, const char* value) {
  auto v = platform::readRegistryValue(root, key, value);
  if (!v) return {};
  return v->text;  // a value of another type reads as empty text
}

void SETUP::detectGame() {
  FixedText<128> gameKey;
  gameKey.format("%s\\%s", regMakerKey.c_str(), regGameKey.c_str());
  bool fromRegistry = gameDir.empty();
  gameNotFound = false;
  gameDirChosen = !fromRegistry;
  if (fromRegistry) {
#ifdef _WIN32
    gameDir = registryGameDir(gameKey.c_str());
#else
    gameDir = searchWinePrefixes(gameKey.c_str());
#endif
    // A game the registry does not name may still lie beside the program or where it starts.
    if (!holdsGame(gameDir)) {
      if (std::string local = gameBesideProgram(); !local.empty()) {
        gameDir = local;
#ifndef _WIN32
        winePrefix.clear();
        platform::setActiveWinePrefix({});
#endif
      }
    }
    // With administrator rights no folder of the current one (Downloads, say) is taken for it.
    if (gameDir.empty() && !platform::runsElevated()) gameDir = joinPath(".", regGameKey.c_str());
  }
#ifndef _WIN32
  else {
    // A folder from the command line: its drive letter (if any) goes through the prefix the
    // player chose, else the default one.
    platform::setActiveWinePrefix({});
  }
#endif

  // Each game file is there or not; one that cannot even be looked at ends the detection
  // (an expansion or patch archive taken for missing would install the wrong tables).
  using platform::Presence;
  bool unreadable = false;
  auto present = [&](const std::string& path) {
    const Presence p = unreadable ? Presence::absent : probeGameFile(path);
    unreadable = unreadable || p == Presence::unreadable;
    return p == Presence::present;
  };
  workPath = joinPath(gameDir, nameD2data.c_str());
  const bool archive = present(workPath);
  if (unreadable) {
    status = status::kGameFileUnreadable;
    return;
  }
  if (!archive) {
    status = status::kNoGameArchive;
    gameNotFound = fromRegistry;
    return;
  }
  workPath = joinPath(gameDir, nameGameExe.c_str());
  const bool executable = present(workPath);
  if (unreadable) {
    status = status::kGameFileUnreadable;
    return;
  }
  if (!executable) {
    status = status::kNoGameExecutable;
    return;
  }
  hasCharArchive = present(joinPath(gameDir, nameD2char.c_str()));
  hasExpansion = present(joinPath(gameDir, nameD2exp.c_str()));
  musicOnDisk = present(joinPath(gameDir, hasExpansion ? nameD2xmusic.c_str() : nameD2music.c_str()));
  hasPatchArchive = present(joinPath(gameDir, namePatchD2.c_str()));
  if (unreadable) {
    status = status::kGameFileUnreadable;
    return;
  }
  localizationInstalled = false;
  patchHasStringTbl = false;

  readGameVersion();
  if (gameFileFault) {
    status = status::kGameFileUnreadable;
    return;
  }

  // The launcher: the registry's "Program" value, else "<gameDir>\Diablo II.exe". A game
  // folder given on the command line skips the registry here too.
  workPath = fromRegistry ? readRegistryString(regRootUser, gameKey.c_str(), "Program") : std::string();
  if (workPath.empty()) {
    workPath = joinPath(gameDir, regGameKey.c_str());
    workPath.append(".exe");
  }
  if (!platform::fileExists(workPath)) status = status::kLauncherMissing;
}

std::string SETUP::registryGameDir(const char* gameKey) {
  // The current user's value first, as the game's own tools read it; with administrator rights
  // the machine's first: the user's is writable by whoever runs without them.
  const bool machineFirst = platform::runsElevated();
  std::string dir =
      readRegistryString(machineFirst ? regRootMachine : regRootUser, gameKey, regInstallPathValue.c_str());
  if (dir.empty())
    dir = readRegistryString(machineFirst ? regRootUser : regRootMachine, gameKey, regInstallPathValue.c_str());
  if (dir.empty()) {
    dir = readRegistryString(regRootMachine, regWindowsKey.c_str(), "ProgramFilesDir");
    if (!dir.empty()) dir = joinPath(dir, regGameKey.c_str());
  }
  return dir;
}

bool SETUP::holdsGame(const std::string& dir) const {
  return !dir.empty() && platform::fileExists(joinPath(dir, nameD2data.c_str())) &&
         platform::fileExists(joinPath(dir, nameGameExe.c_str()));
}

std::string SETUP::gameBesideProgram() const {
  std::vector<std::string> places;
  const std::size_t slash = executablePath.find_last_of("\\/");
  if (slash != std::string::npos) places.push_back(executablePath.substr(0, slash == 0 ? 1 : slash));
#ifndef _WIN32
  // Not on Windows: there the program runs as administrator (its manifest asks for it), and
  // the folder it is started from is anybody's; the folder it lies in is its own.
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (!ec) {
    places.push_back(current.string());
  }
#endif
  for (const std::string& dir : places)
    if (holdsGame(dir)) return dir;
  return {};
}

#ifndef _WIN32
std::string SETUP::searchWinePrefixes(const char* gameKey) {
  const std::vector<platform::WinePrefix> prefixes = platform::findWinePrefixes(platform::prefixSearchPlaces());

  // A folder with the game's archive but without "Game.exe" is kept in case no prefix holds a
  // whole game: its message (-12) tells more than "not installed" (-11).
  const platform::WinePrefix* partial = nullptr;
  std::string partialDir;
  for (const platform::WinePrefix& prefix : prefixes) {
    platform::setActiveWinePrefix(prefix.path);
    std::string dir = registryGameDir(gameKey);
    if (dir.empty() || !platform::fileExists(joinPath(dir, nameD2data.c_str()))) continue;
    if (platform::fileExists(joinPath(dir, nameGameExe.c_str()))) {
      winePrefix = prefix.path;
      return dir;
    }
    if (!partial) {
      partial = &prefix;
      partialDir = dir;
    }
  }
  if (partial) {
    platform::setActiveWinePrefix(partial->path);
    winePrefix = partial->path;
    return partialDir;
  }
  // Found nowhere: the first prefix (else the default one) answers, as a single prefix would.
  platform::setActiveWinePrefix(prefixes.empty() ? std::string() : prefixes.front().path);
  return registryGameDir(gameKey);
}
#endif

bool parseFileVersion(const char* text, std::int32_t out[4]) {
  // Each number is read 18 characters at most into a long long, which no such run overflows
  // (an unbounded "%d" is undefined for a number past an int's range); a number that does not
  // fit an int makes the text no version.
  long long n[4] = {0, 0, 0, 0};
  char sep[3][8];
  int converted = std::sscanf(text, "%18lld%7[,.]%18lld%7[,.]%18lld%7[,.]%18lld", &n[0], sep[0], &n[1], sep[1], &n[2],
                              sep[2], &n[3]);
  if (converted != 7) return false;
  for (long long v : n)
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::int32_t>(n[i]);
  return true;
}

void SETUP::readFileVersion(const char* path, std::int32_t* a, std::int32_t* b, std::int32_t* c, std::int32_t* d) {
  status = 0;
  std::int32_t* outs[4] = {a, b, c, d};
  for (auto* o : outs)
    if (o) *o = 0;
  try {
    // The installer's own version comes from the block read through its held stream at start.
    const std::string wanted = path ? path : "";
    auto block =
        !ownVersionPath_.empty() && wanted == ownVersionPath_ ? ownVersion_ : platform::readVersionResource(wanted);
    if (!block || block->empty()) {
      status = status::kNoVersion;
      return;
    }
    std::uint16_t language = 0, codePage = 0;
    if (!platform::queryTranslation(*block, language, codePage)) {
      status = status::kNoVersion;
      return;
    }
    char sub[64];
    std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
    auto text = platform::queryVersionString(*block, sub);
    std::int32_t numbers[4];
    if (!text || !parseFileVersion(text->c_str(), numbers)) {
      status = status::kNoVersion;
      return;
    }
    for (int i = 0; i < 4; ++i)
      if (outs[i]) *outs[i] = numbers[i];
  } catch (const std::bad_alloc&) {
    status = status::kOutOfMemory;
  }
}

}  // namespace state
