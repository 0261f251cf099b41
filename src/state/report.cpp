#include "state/report.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mpq/tmpq.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"

using platform::operator""_cz;

namespace state {

namespace {
const char* yesNo(const SETUP& s, bool flag) { return flag ? s.textYes.c_str() : s.textNo.c_str(); }
}  // namespace

void composeReport(SETUP& s, ReportLines& lines) {
  for (auto& l : lines) l.clear();

  // 4.-5. The localization archive, and the state refreshed with it.
  mpq::TMPQ* archive = new mpq::TMPQ(SETUP::joinPath(s.gameDir, s.nameDelta.c_str()).c_str(), nullptr, 0);
  if (archive->status != 0) {
    delete archive;
    archive = nullptr;
  }
  s.refreshInstallState(archive);

  // 1. The installer's own version.
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  s.readFileVersion(s.executablePath.c_str(), &a, &b, &c, &d);
  lines[0].format("%s %d.%d.%d FINAL (build%d)", "Verze Instaleru:", a, b, c, d);

  // 2. The package's signature.
  std::string signature = s.installerVersionText.str();
  if (s.package) {
    s.package->ReadFile((s.dirInstaller.str() + s.nameSignature.str()).c_str(), nullptr);
    if (s.package->status == 0 && s.package->fileData)
      signature.assign(reinterpret_cast<const char*>(s.package->fileData), s.package->fileLength);
  }
  lines[1].format("%s %s", "Verze Dat:", std::string(signature.c_str()).c_str());

  // 3. The subtitle archive.
  lines[2].format("%s %s", "Verze Titulek:", s.subtitleArchiveFound ? s.subtitleArchiveText.c_str() : s.textNoSubtitleArchive.c_str());

  // 4. The game.
  bool mod = (s.hasExpansion && s.patchHasStringTbl && s.patchHasExpansionStringTbl && s.patchHasPatchStringTbl) ||
             (s.hasPatchArchive && s.patchHasExpScreen);
  lines[3].format("%sv%1d.%02d%s%s", "Instalováno: Diablo II "_cz.c_str(), s.gameVersionMajor, s.gameVersionPatch,
                  s.hasExpansion ? "LoD" : "", mod ? " MOD" : "");

  // 5. The localization's version file.
  constexpr auto kNone = "Čeština: není"_cz;
  if (!archive) {
    lines[4].format("%s", kNone.c_str());
  } else {
    archive->ReadFile(s.pathVersionFile.c_str(), nullptr);
    if (archive->status != 0 || archive->fileLength == 0 || !archive->fileData) {
      lines[4].format("%s - chyba %d", kNone.c_str(), archive->status);
    } else {
      platform::FixedText<256> label;
      label.format("%.8s v", kNone.c_str());
      label.append(std::string(reinterpret_cast<const char*>(archive->fileData), archive->fileLength).c_str());
      lines[4].format("%s", label.c_str());
    }
  }

  // 6. Repair needed, and the library's state.
  // The library is called fine only when it could be read: a game without one (1.14 and later)
  // or one that cannot be opened says so instead.
  bool changed = s.checkLanguageDll(s.nameLangDll.c_str(), false);
  platform::FixedText<64> library;
  if (s.status != 0 && s.languageLibraryMissing())
    library.format(" (%s chybí)"_cz.c_str(), s.nameLangDll.c_str());
  else if (s.status != 0)
    library.format(" (dll chyba %d)", s.status);
  else if (!changed)
    library = " (dll checksum ok)";
  lines[5].format("%s%s%s", "Chybná instalace: "_cz.c_str(), yesNo(s, s.needsRepair), library.c_str());

  // 7.-11.
  lines[6].format("Instdir:\"%s\"", s.gameDir.c_str());
  lines[7].format("Instalovány %s: %s"_cz.c_str(), s.textSubtitles.c_str(), yesNo(s, s.subtitlesInstalled));
  lines[8].format("%s%s", "Multiplayer: ", yesNo(s, s.hasCharArchive));
  lines[9].format("%s%s", "NoCD crack: ", yesNo(s, s.musicOnDisk));
  lines[10].format("%s: %s (%d souborů)"_cz.c_str(), s.namePatchD2.c_str(), yesNo(s, s.hasPatchArchive),
                   static_cast<int>(s.patchFileCount));

  // 12.-14. Where the game takes each English table from.
  lines[11].format("%s z %s", s.nameStringTbl.c_str(), s.patchHasStringTbl ? s.namePatchD2.c_str() : s.nameD2data.c_str());
  if (s.hasExpansion)
    lines[12].format("%s z %s", s.nameExpansionStringTbl.c_str(),
                     s.patchHasExpansionStringTbl ? s.namePatchD2.c_str() : s.nameD2exp.c_str());
  else
    lines[12].format("%s: %s", s.nameExpansionStringTbl.c_str(), s.textNo.c_str());
  if (s.patchHasPatchStringTbl)
    lines[13].format("%s z %s", s.namePatchStringTbl.c_str(), s.namePatchD2.c_str());
  else if (s.hasExpansion)
    lines[13].format("%s z %s", s.namePatchStringTbl.c_str(), s.nameD2exp.c_str());
  else
    lines[13].format("%s: %s", s.namePatchStringTbl.c_str(), s.textNo.c_str());

  // 15. The authors.
  lines[14] = "Autoři: tým Brevanta 2026"_cz;

  delete archive;
}

void composePrefixLine(const SETUP& s, platform::FixedText<128>& line) {
  line.clear();
#ifndef _WIN32
  if (s.winePrefix.empty()) return;
  const char* home = std::getenv("HOME");
  std::string shown = platform::withTilde(s.winePrefix, home ? home : "");
  // The folder's name is the host's UTF-8; a character the game's texts lack shows as "?".
  std::string text;
  for (std::size_t i = 0; i < shown.size();) {
    char32_t cp = platform::cp1250::decodeUtf8(shown.data(), shown.size(), i);
    int b = cp == 0xFFFFFFFF ? -1 : platform::cp1250::byteFor(cp);
    text.push_back(static_cast<char>(b < 0 ? '?' : b));
  }
  line.format("Wine: %s", text.c_str());
#endif
}

std::unique_ptr<platform::FileLock> lockGameFolder(SETUP& s, const ShowMessage& show) {
  auto lock = std::make_unique<platform::FileLock>(SETUP::joinPath(s.gameDir, s.nameDelta.c_str()) + ".lock");
  if (lock->held()) return lock;
  // A lock that cannot even be made is no other run: the folder refuses new files.
  if (!platform::canCreateFiles(s.gameDir)) {
    composeFolderNotWritable(s);
    show(s.message.c_str());
    return nullptr;
  }
  s.message = "Do této hry se právě instaluje čeština jiným spuštěním instalátoru. Počkej, až skončí, a zkus to znovu."_cz;
  show(s.message.c_str());
  return nullptr;
}

void composeFolderNotWritable(SETUP& s) {
  s.message.format(
      "Do adresáře hry nelze zapisovat.\n\nAdresář: %s\nSpusť instalaci jako správce (administrátor).\nInstalace nic nezměnila."_cz
          .c_str(),
      s.gameDir.c_str());
}

void removeLeftovers(SETUP& s) {
  const std::string delta = SETUP::joinPath(s.gameDir, s.nameDelta.c_str());
  const std::string library = SETUP::joinPath(s.gameDir, s.nameLangDll.c_str());
  for (const std::string& leftover : {delta + ".tmp", SETUP::newLibraryPath(library)}) platform::removeEntry(leftover);
}

std::vector<std::string> virtualStoreWarnings(const SETUP& s) {
  std::vector<std::string> lines;
  for (const std::string& copy : s.virtualStoreCopies()) {
    platform::FixedText<640> line;
    line.format("Pozor: hra čte místo skutečného souboru jeho starou kopii: %s"_cz.c_str(), copy.c_str());
    lines.push_back(line.str());
  }
  return lines;
}

namespace {
constexpr auto kQuestion1 = "Hra čte staré kopie souborů"_cz;
constexpr auto kQuestion2 = "v2azadi.vur / d2lang.dll ze složky"_cz;
constexpr auto kQuestion3 = "VirtualStore. Instalace je odstraní,"_cz;
constexpr auto kQuestion4 = "aby hra četla skutečné soubory."_cz;
constexpr auto kQuestion5 = "Chceš pokračovat??"_cz;
}  // namespace

const char* const kVirtualStoreQuestion[5] = {kQuestion1.c_str(), kQuestion2.c_str(), kQuestion3.c_str(),
                                              kQuestion4.c_str(), kQuestion5.c_str()};

void uninstallLocalization(SETUP& s, const ShowMessage& show) {
  auto lock = lockGameFolder(s, show);
  if (!lock) return;
  s.restoreLanguageDll(s.nameLangDll.c_str());
  if (s.status != 0) {
    s.message.format("%s dll-%d!", s.textUninstallError.c_str(), s.status);
    show(s.message.c_str());
  }
  // Copies of the archive and the library in the player's VirtualStore would keep the game in
  // Czech after the real files are back.
  if (!s.removeVirtualStoreCopies()) {
    s.message.format("%s VirtualStore!", s.textUninstallError.c_str());
    show(s.message.c_str());
  }
  std::string delta = SETUP::joinPath(s.gameDir, s.nameDelta.c_str());
  if (platform::fileExists(delta) && !platform::deleteFile(delta)) {
    s.message.format("%s del -1!", s.textUninstallError.c_str());
    show(s.message.c_str());
  }
  // Work files an interrupted run left behind are ours: they go with the localization.
  removeLeftovers(s);
  s.refreshInstallState(nullptr);
  s.anyHighlighted = false;
}

bool repairNeedsInstallation(SETUP& s, const ShowMessage& show) {
  auto lock = lockGameFolder(s, show);
  if (!lock) return false;
  removeLeftovers(s);
  if (s.checkLanguageDll(s.nameLangDll.c_str(), false)) return true;
  // A localization archive that does not open is installed again (the run patches the library).
  const std::string delta = SETUP::joinPath(s.gameDir, s.nameDelta.c_str());
  if (platform::fileExists(delta) && std::make_unique<mpq::TMPQ>(delta.c_str(), nullptr, 0)->status != 0) return true;
  s.checkLanguageDll(s.nameLangDll.c_str(), true);
  if (s.status != 0) {
    s.message.format("%s dll-%d!", s.textInstallError.c_str(), s.status);
    show(s.message.c_str());
  }
  return false;
}

}  // namespace state
