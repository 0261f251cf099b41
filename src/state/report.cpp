#include "state/report.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mpq/tmpq.h"
#include "platform/file_probe.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wine_prefixes.h"
#include "state/status.h"

using platform::operator""_cz;

namespace state {

namespace {
const char* yesNo(const SETUP& s, bool flag) { return flag ? s.textYes.c_str() : s.textNo.c_str(); }
}  // namespace

bool gameIsModded(const SETUP& s) {
  return (s.hasExpansion && s.patchHasStringTbl && s.patchHasExpansionStringTbl && s.patchHasPatchStringTbl) ||
         (s.hasPatchArchive && s.patchHasExpScreen);
}

const char* expansionLine(const SETUP& s) { return s.hasExpansion ? "Datadisk: LoD" : "Datadisk: Ne"; }

platform::FixedText<128> versionLine(const SETUP& s) {
  platform::FixedText<128> line;
  line.format("Verze: %d.%.2d%s%s%s", s.gameVersionMajor, s.gameVersionPatch, s.musicOnDisk ? " NoCD" : "",
              s.localizationInstalled ? " CZ" : "", gameIsModded(s) ? " MOD" : "");
  return line;
}

const char* subtitlesLine(const SETUP& s) { return s.subtitlesInstalled ? s.textSubtitles.c_str() : " "; }

platform::FixedText<160> installerVersionLine(const SETUP& s) {
  platform::FixedText<160> line;
  line.format("Verze: %s", s.installerVersionText.c_str());
  return line;
}

void composeStartupMessage(SETUP& s) {
  if (s.status == status::kPackageDamaged) {
    s.message = "Soubor instalátoru je poškozený nebo neúplný!\nStáhni ho prosím znovu."_cz;
    return;
  }
  if (s.status == status::kGameFileUnreadable) {
    composeGameFileFault(s);
    return;
  }
  if (!status::isBrokenGame(s.status)) {
    s.message.format("%s %d!", s.textInitError.c_str(), s.status);
    return;
  }
  if (s.gameNotFound) {
    // Nothing was found at all: no folder is badly installed, and no file of one is missing.
    s.message.format("Hra Diablo II nebyla nalezena! Chyba %d.\n"_cz.c_str(), s.status);
#ifdef _WIN32
    s.message.append("Registr ji neuvádí a ve složce instalátoru není."_cz.c_str());
#else
    s.message.append(
        "Neuvádí ji registr žádného prefixu Wine a není ani ve složce instalátoru, ani v aktuální složce."_cz.c_str());
#endif
    return;
  }
  s.message.format("Hra Diablo II není korektně nainstalována! Chyba %d.\n"_cz.c_str(), s.status);
  platform::FixedText<256> second;
  if (s.status == status::kNoGameExecutable)
    second.format("          Soubor %s nenalezen!", s.nameGameExe.c_str());
  else if (s.status == status::kNoGameArchive)
    second.format("          Soubor %s nenalezen!", s.nameD2data.c_str());
  else
    second = "Registr hry (\"Diablo II\\Program\") je špatně nastaven!"_cz;
  s.message.append(second.view());
}

bool startupGoesOn(const SETUP& s) { return s.status == status::kOk || s.status == status::kLauncherMissing; }

std::array<const char*, 5> questionLines(const Question& q) {
  return {q[0].c_str(), q[1].c_str(), q[2].c_str(), q[3].c_str(), q[4].c_str()};
}

std::optional<Question> forcedLanguageQuestion(SETUP& s) {
  const SETUP::ForcedLanguage forced = s.forcedLanguage();
  if (!forced.present) return std::nullopt;
  const int n = static_cast<int>(std::size(s.languageNames));
  const char* name = forced.language >= 0 && forced.language < n ? s.languageNames[forced.language].c_str() : "";
  Question q;
  q[0] = "Instalovaná verze hry má"_cz;
  q[1] = "napevno nastavený jazyk na"_cz;
  q[2].format("'%s'. Instalace češtiny"_cz.c_str(), name);
  q[3] = "nemusí správně fungovat."_cz;
  q[4] = "Chceš i přesto pokračovat??"_cz;
  return q;
}

std::optional<Question> virtualStoreQuestion(const SETUP& s) {
  // Copies in the player's VirtualStore that the game reads instead of the real files: the
  // installation deletes them, once the player agrees.
  if (s.virtualStoreCopies().empty()) return std::nullopt;
  Question q;
  q[0] = "Hra čte staré kopie souborů"_cz;
  q[1] = "v2azadi.vur / d2lang.dll ze složky"_cz;
  q[2] = "VirtualStore. Instalace je odstraní,"_cz;
  q[3] = "aby hra četla skutečné soubory."_cz;
  q[4] = "Chceš pokračovat??"_cz;
  return q;
}

Question uninstallQuestion() {
  Question q;
  q[1] = "Opravdu chceš"_cz;
  q[2] = "odinstalovat češtinu ??"_cz;
  return q;
}

platform::FixedText<128> installerFileVersionLine(SETUP& s) {
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  s.readFileVersion(s.executablePath.c_str(), &a, &b, &c, &d);
  platform::FixedText<128> line;
  line.format("%s %d.%d.%d %s (build%d)", "Verze Instaleru:", a, b, c, kReleaseTag, d);
  return line;
}

void composeReport(SETUP& s, ReportLines& lines) {
  for (auto& l : lines) l.clear();

  // The localization archive (none when it does not open), and the state refreshed with it.
  // One that is there but cannot be read is the game-file fault, which the refresh would clear:
  // it is noted again after it.
  const std::string delta = SETUP::joinPath(s.gameDir, s.nameDelta.c_str());
  s.gameFileFault.reset();
  std::unique_ptr<mpq::TMPQ> opened;
  if (s.probeGameFile(delta) == platform::Presence::present) opened = s.openGameArchive(delta);
  if (opened && opened->status != 0) opened.reset();
  std::optional<platform::FileFailure> archiveFault = std::exchange(s.gameFileFault, std::nullopt);
  mpq::TMPQ* archive = opened.get();
  s.refreshInstallState(archive);
  if (archiveFault && !s.gameFileFault) s.gameFileFault = std::move(archiveFault);

  lines[0] = installerFileVersionLine(s);

  // Line 2: the package's signature.
  std::string signature = s.installerVersionText.str();
  if (s.package) {
    s.package->ReadFile((s.dirInstaller.str() + s.nameSignature.str()).c_str(), nullptr);
    if (s.package->status == 0 && s.package->fileData)
      signature.assign(reinterpret_cast<const char*>(s.package->fileData), s.package->fileLength);
  }
  lines[1].format("%s %s", "Verze Dat:", std::string(signature.c_str()).c_str());

  // Line 3: the subtitle archive.
  lines[2].format("%s %s", "Verze Titulek:",
                  s.subtitleArchiveFound ? s.subtitleArchiveText.c_str() : s.textNoSubtitleArchive.c_str());

  // Line 4: the game.
  const bool mod = gameIsModded(s);
  lines[3].format("%sv%1d.%02d%s%s", "Instalováno: Diablo II "_cz.c_str(), s.gameVersionMajor, s.gameVersionPatch,
                  s.hasExpansion ? "LoD" : "", mod ? " MOD" : "");

  // Line 5: the localization's version file.
  constexpr auto kNone = "Čeština: není"_cz;
  if (!archive) {
    lines[4].format("%s", kNone.c_str());
  } else {
    archive->ReadFile(s.pathVersionFile.c_str(), nullptr);
    if (archive->status != 0) s.takeGameFileFailure(delta);
    if (archive->status != 0 || archive->fileLength == 0 || !archive->fileData) {
      lines[4].format("%s - chyba %d", kNone.c_str(), archive->status);
    } else {
      platform::FixedText<256> label;
      label.format("%.8s v", kNone.c_str());
      label.append(std::string(reinterpret_cast<const char*>(archive->fileData), archive->fileLength).c_str());
      lines[4].format("%s", label.c_str());
    }
  }

  // Line 6: repair needed, and the library's state.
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

  // Lines 7-11: the game folder, the subtitles, multiplayer, the music on disk, the patch archive.
  // Paths are the system's own; a line shows them through forDisplay ("?" for what its
  // Windows-1250 lacks), in the window and on the terminal alike.
  lines[6].format("Instdir:\"%s\"", platform::forDisplay(s.gameDir).c_str());
  if (s.subtitlesIncomplete)
    lines[7].format("Instalovány %s: %s (neúplné)"_cz.c_str(), s.textSubtitles.c_str(), s.textNo.c_str());
  else
    lines[7].format("Instalovány %s: %s"_cz.c_str(), s.textSubtitles.c_str(), yesNo(s, s.subtitlesInstalled));
  lines[8].format("%s%s", "Multiplayer: ", yesNo(s, s.hasCharArchive));
  lines[9].format("%s%s", "NoCD crack: ", yesNo(s, s.musicOnDisk));
  lines[10].format("%s: %s (%d souborů)"_cz.c_str(), s.namePatchD2.c_str(), yesNo(s, s.hasPatchArchive),
                   static_cast<int>(s.patchFileCount));

  // Lines 12-14: where the game takes each English table from.
  lines[11].format("%s z %s", s.nameStringTbl.c_str(),
                   s.patchHasStringTbl ? s.namePatchD2.c_str() : s.nameD2data.c_str());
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

  // Line 15: the authors.
  lines[14] = "Autoři: tým Brevanta 2026"_cz;
}

void composePrefixLine(const SETUP& s, platform::FixedText<128>& line) {
  line.clear();
#ifndef _WIN32
  if (s.winePrefix.empty()) return;
  const char* home = std::getenv("HOME");
  const std::string shown = platform::withTilde(s.winePrefix, home ? home : "");
  line.format("Wine: %s", platform::forDisplay(shown).c_str());
#endif
}

std::unique_ptr<GameFolderLock> lockGameFolder(SETUP& s, const ShowMessage& show, bool run) {
  const std::string path = SETUP::joinPath(s.gameDir, s.nameDelta.c_str()) + ".lock";
  // With administrator rights the installer changes only a game folder that no one without them
  // could have redirected: one reached through a junction or a link is used only when the
  // player named it.
  if (!s.gameDirChosen && platform::runsElevated()) {
    if (const std::string link = platform::reparsePointOnTheWay(s.gameDir); !link.empty()) {
      s.message.format(
          "Adresář hry vede přes odkaz (junction).\n\nOdkaz: %s\nPokud je to opravdu adresář hry, zadej ho výslovně (--game-dir).\nInstalace nic nezměnila."_cz
              .c_str(),
          platform::forDisplay(link).c_str());
      show(s.message.c_str());
      return nullptr;
    }
  }
  auto lock = std::make_unique<platform::FileLock>(path);
  if (lock->held()) return std::make_unique<GameFolderLock>(std::move(lock), run);
  // A lock that cannot even be made is no other run: the folder refuses new files.
  if (!platform::canCreateFiles(s.gameDir)) {
    composeFolderNotWritable(s);
    show(s.message.c_str());
    return nullptr;
  }
  // Something of the lock's name that is no lock file: named, with what is wrong with it.
  if (!lock->problem().empty()) {
    s.message.format("Zámek instalace nelze použít.\n\nSoubor: %s\nDůvod: %s\nInstalace nic nezměnila."_cz.c_str(),
                     platform::forDisplay(path).c_str(), lock->problem().c_str());
    show(s.message.c_str());
    return nullptr;
  }
  s.message.format(
      "%s\n\nZámek: %s"_cz.c_str(),
      "Do této hry se právě instaluje čeština jiným spuštěním instalátoru. Počkej, až skončí, a zkus to znovu."_cz
          .c_str(),
      platform::forDisplay(path).c_str());
  show(s.message.c_str());
  return nullptr;
}

std::string takeReasonLine() {
  const std::optional<platform::FileFailure> failure = platform::takeFileFailure();
  if (!failure) return {};
  return platform::forDisplay(failure->file) + ": " + platform::forDisplay(failure->reason);
}

std::string withReasonLine(const char* text) {
  std::string shown = text ? text : "";
  const std::string reason = takeReasonLine();
  if (!reason.empty() && shown.find(reason) == std::string::npos) shown += "\n" + reason;
  return shown;
}

void forgetAbsentFileFailure() { platform::takeFileFailure(); }

platform::FixedText<1024> gameFileFaultMessage(const platform::FileFailure& fault) {
  platform::FixedText<1024> message;
  message.format("Soubor hry nelze přečíst: nic nebylo změněno. Zkus to prosím znovu.\n%s: %s"_cz.c_str(),
                 platform::forDisplay(fault.file).c_str(), platform::forDisplay(fault.reason).c_str());
  return message;
}

void composeGameFileFault(SETUP& s) {
  s.message = gameFileFaultMessage(s.gameFileFault.value_or(platform::FileFailure{}));
}

bool stopOnGameFileFault(SETUP& s, const ShowMessage& show) {
  if (!s.gameFileFault) return false;
  composeGameFileFault(s);
  show(s.message.c_str());
  return true;
}

void composeFolderNotWritable(SETUP& s) {
  // No rights help on a volume mounted read-only: asking for an administrator would mislead.
  if (platform::onReadOnlyVolume(s.gameDir)) {
    s.message.format(
        "Do adresáře hry nelze zapisovat.\n\nAdresář: %s\nDisk s hrou je připojen jen pro čtení: zápis nepovolí ani správce.\nInstalace nic nezměnila."_cz
            .c_str(),
        platform::forDisplay(s.gameDir).c_str());
    return;
  }
  s.message.format(
      "Do adresáře hry nelze zapisovat.\n\nAdresář: %s\nSpusť instalaci jako správce (administrátor).\nInstalace nic nezměnila."_cz
          .c_str(),
      platform::forDisplay(s.gameDir).c_str());
}

void removeLeftovers(SETUP& s) {
  // Through the game folder held once: each entry is removed itself (a link of that name, never
  // what it points at), and only in this folder.
  platform::Folder game(s.gameDir);
  if (!game.isOpen()) return;
  for (const std::string& leftover : {s.nameDelta.str() + ".tmp", SETUP::newLibraryPath(s.nameLangDll.str())})
    game.removeEntry(leftover);
  // The write test of a run that was killed before it could remove it.
  for (const std::string& name : platform::listFiles(s.gameDir))
    if (platform::isStaleWriteProbe(name)) game.removeEntry(name);
}

std::vector<std::string> virtualStoreWarnings(const SETUP& s) {
  std::vector<std::string> lines;
  for (const std::string& copy : s.virtualStoreCopies()) {
    platform::FixedText<640> line;
    line.format("Pozor: hra čte místo skutečného souboru jeho starou kopii: %s"_cz.c_str(),
                platform::forDisplay(copy).c_str());
    lines.push_back(line.str());
  }
  for (const std::string& entry : s.virtualStoreLookalikes()) {
    platform::FixedText<640> line;
    line.format("Pozor: %s není kopie ve složce VirtualStore (vede jinam); instalátor ji nemaže."_cz.c_str(),
                platform::forDisplay(entry).c_str());
    lines.push_back(line.str());
  }
  return lines;
}

void uninstallLocalization(SETUP& s, const ShowMessage& show) {
  auto lock = lockGameFolder(s, show);
  if (!lock) return;
  // What the uninstall decides on is looked at again: a file that cannot be read stops it.
  s.refreshInstallState(nullptr);
  if (stopOnGameFileFault(s, show)) return;
  // The library comes back first. Until it is, the archive and the kept original stay: a game
  // with a changed library and no archive would not start in any language.
  s.restoreLanguageDll(s.nameLangDll.c_str());
  // A game folder without its library has nothing to turn back: that is said, and the rest of
  // the localization goes. A library that cannot even be looked at is not missing.
  const std::int32_t restored = s.status;
  const bool missing = restored == status::kLibraryNotOpened && s.languageLibraryMissing();
  s.status = restored;
  if (stopOnGameFileFault(s, show)) {
    s.refreshInstallState(nullptr);
    s.anyHighlighted = false;
    return;
  }
  if (missing) {
    // Said by the message alone: the failed open of a library that is not there has no reason.
    forgetAbsentFileFailure();
    s.message.format("%s dll-%d!", s.textUninstallError.c_str(), s.status);
    show(s.message.c_str());
  } else if (s.status != 0) {
    s.message.format("%s dll-%d!\nOdinstalace nic nezměnila."_cz.c_str(), s.textUninstallError.c_str(), s.status);
    show(s.message.c_str());
    s.refreshInstallState(nullptr);
    s.anyHighlighted = false;
    return;
  }
  // Copies of the archive and the library in the player's VirtualStore would keep the game in
  // Czech after the real files are back.
  if (!s.removeVirtualStoreCopies()) {
    s.message.format("%s VirtualStore!", s.textUninstallError.c_str());
    show(s.message.c_str());
  }
  std::string delta = SETUP::joinPath(s.gameDir, s.nameDelta.c_str());
  bool deleted = !platform::fileExists(delta) || platform::deleteFile(delta);
  // Work files an interrupted run left behind are ours: they go with the localization.
  removeLeftovers(s);
  // The deletions put on the disk: an uninstall that says it is done stays done after a power cut.
  if (deleted) deleted = platform::syncFolderOf(delta);
  if (!deleted) {
    s.message.format("%s del -1!", s.textUninstallError.c_str());
    show(s.message.c_str());
  }
  s.refreshInstallState(nullptr);
  s.anyHighlighted = false;
}

bool repairNeedsInstallation(SETUP& s, const ShowMessage& show, const std::function<void()>& beforeLibraryChange) {
  auto lock = lockGameFolder(s, show);
  if (!lock) return false;
  removeLeftovers(s);
  // What the repair decides on is looked at again: a file that cannot be read stops it.
  s.refreshInstallState(nullptr);
  if (stopOnGameFileFault(s, show)) return false;
  // A changed library wants only the archive made again, unless it is cut short: then the
  // library is what is broken, and the change below puts it back from its kept original first.
  const bool changed = s.checkLanguageDll(s.nameLangDll.c_str(), false);
  if (changed && !s.languageDllCutShort) return true;
  if (s.status != 0 && !s.languageLibraryMissing()) {
    // The library is there and was read a moment ago: a failure now is no answer either.
    if (!s.gameFileFault) s.noteGameFileFault(SETUP::joinPath(s.gameDir, s.nameLangDll.c_str()), nullptr);
    stopOnGameFileFault(s, show);
    return false;
  }
  // A localization archive that does not open is installed again (the run patches the library).
  const std::string delta = SETUP::joinPath(s.gameDir, s.nameDelta.c_str());
  const platform::Presence there = s.probeGameFile(delta);
  if (stopOnGameFileFault(s, show)) return false;
  if (there == platform::Presence::present) {
    auto archive = s.openGameArchive(delta);
    if (stopOnGameFileFault(s, show)) return false;
    if (archive->status != 0) return true;
  } else if (changed) {
    return true;  // the installation makes the archive, and puts the library back before its change
  }
  if (beforeLibraryChange) beforeLibraryChange();
  s.checkLanguageDll(s.nameLangDll.c_str(), true);
  if (s.status != 0) {
    const std::int32_t failed = s.status;
    if (failed == status::kLibraryNotOpened && s.languageLibraryMissing()) forgetAbsentFileFailure();
    s.status = failed;
    if (stopOnGameFileFault(s, show)) return false;
    s.message.format("%s dll-%d!", s.textInstallError.c_str(), s.status);
    show(s.message.c_str());
  }
  return false;
}

}  // namespace state
