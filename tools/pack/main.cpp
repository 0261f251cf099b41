// brevanta-pack: builds what the installer carries.
//   brevanta-pack SOURCE_DIR OUT.mpq [--fonts DIR] [--loose DIR] [--subtitle-archive TORMELVIX.mpq]
//       the package archive ("zorvakin.mpq") from assets/package, with the digests of the
//       release subtitle archive's videos
//   brevanta-pack --append INSTALLER PACKAGE OUT
//       the installer with the package appended where the installer looks for it
//   brevanta-pack --digest PACKAGE
//       PACKAGE.sha256 beside a separate package, by which the installer checks it
//   brevanta-pack --subtitles SOURCE_DIR OUT.mpq [--video-size BYTES]
//       the subtitle archive ("tormelvix.mpq") from assets/subtitles
//   brevanta-pack check SOURCE_DIR --game-dir DIR [--parts LIST] [--untranslated FILE]
//       how much of that game a package built from SOURCE_DIR translates, and what stays English
//   brevanta-pack check SOURCE_DIR --fit
//       the Czech strings that run wider on the game's screen than their English allows
//   brevanta-pack --add-translations SOURCE_DIR ENGLISH CZECH
//       the translations of strings left English (CZECH a translated copy of ENGLISH, the list
//       that --untranslated wrote) added to the sources' string tables
//   brevanta-pack --add-translations SOURCE_DIR FILE.po
//       the same from a PO file (as check --untranslated FILE.po writes it, translated)
//   brevanta-pack --export-po SOURCE_DIR OUT.po [--fit]
//       the translation po/cs.po as the tools write it (--fit: a note on each string too wide)
//   brevanta-pack --export-pot SOURCE_DIR OUT.pot
//       the template po/brevanta.pot made of the English tables
//   brevanta-pack --import-po SOURCE_DIR IN.po
//       a translated PO file (of any editor or tool) into po/cs.po
//   brevanta-pack --icon OUT.ico [--icon-source OUT.cpp]
//       the program's icon (16, 32, 48 and 256 pixels) and, for the Linux windows, its pixels
//   brevanta-pack --icon-theme DIR
//       the same icon for the desktop's menus: DIR/hicolor/NxN/apps/brevanta.png, 16 to 256
// Exit 0, or 1 with an "error: ..." line naming the file (and line) at fault.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "icon.h"
#include "package.h"
#include "install/terminal.h"
#include "translations.h"
#include "translations_fit.h"
#include "translations_po.h"
#include "platform/files.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: brevanta-pack SOURCE_DIR OUT.mpq [--fonts DIR] [--loose DIR] [--subtitle-archive TORMELVIX.mpq]\n"
               "       brevanta-pack --append INSTALLER PACKAGE OUT\n"
               "       brevanta-pack --digest PACKAGE\n"
               "       brevanta-pack --subtitles SOURCE_DIR OUT.mpq [--video-size BYTES]\n"
               "       brevanta-pack check SOURCE_DIR --game-dir DIR [--parts LIST] [--untranslated FILE] [--fit]\n"
               "       brevanta-pack check SOURCE_DIR --fit\n"
               "       brevanta-pack --add-translations SOURCE_DIR ENGLISH CZECH\n"
               "       brevanta-pack --add-translations SOURCE_DIR FILE.po\n"
               "       brevanta-pack --export-po SOURCE_DIR OUT.po [--fit]\n"
               "       brevanta-pack --export-pot SOURCE_DIR OUT.pot\n"
               "       brevanta-pack --import-po SOURCE_DIR IN.po\n"
               "       brevanta-pack --icon OUT.ico [--icon-source OUT.cpp]\n"
               "       brevanta-pack --icon-theme DIR\n");
  return 1;
}

int fail(const pack::Fault& fault) {
  std::fprintf(stderr, "error: %s\n", fault.message().c_str());
  return 1;
}

std::uint64_t sizeOf(const std::string& path) { return platform::fileSize(path).value_or(0); }

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  if (args[0] == "--append") {
    if (args.size() != 4) return usage();
    pack::Fault fault;
    std::uint64_t offset = 0;
    if (!pack::appendPackage(args[1], args[2], args[3], offset, fault)) return fail(fault);
    std::printf("%s: package at offset %llu, %llu bytes\n", args[3].c_str(), static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(sizeOf(args[3])));
    return 0;
  }

  if (args[0] == "--digest") {
    if (args.size() != 2) return usage();
    pack::Fault fault;
    if (!pack::writeDigestFile(args[1], fault)) return fail(fault);
    std::printf("%s%s written\n", args[1].c_str(), mpq::kDigestFileSuffix);
    return 0;
  }

  if (args[0] == "check") {
    std::string gameDir, parts, untranslated;
    std::vector<std::string> positional;
    bool partsGiven = false, fit = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const bool value = i + 1 < args.size();
      if (args[i] == "--fit") fit = true;
      else if (args[i] == "--game-dir" && value) gameDir = args[++i];
      else if (args[i] == "--parts" && value) parts = args[++i], partsGiven = true;
      else if (args[i] == "--untranslated" && value) untranslated = args[++i];
      else if (args[i].rfind("--", 0) == 0) return usage();
      else positional.push_back(args[i]);
    }
    if (positional.size() != 1 || (gameDir.empty() && !fit)) return usage();
    if (fit) {
      pack::Fault fault;
      std::string report;
      if (!pack::fitReport(positional[0], report, fault)) return fail(fault);
      std::fputs(report.c_str(), stdout);
      if (gameDir.empty()) return 0;
    }
    if (partsGiven && !install::parsePartsList(parts)) {  // before the package is built
      std::fprintf(stderr, "error: --parts takes a list like 1-9 or 1,2,5,10\n");
      return 1;
    }
    install::CoverageCommand command;
    command.parts = partsGiven ? &parts : nullptr;
    command.untranslatedPath = untranslated.empty() ? nullptr : &untranslated;
    if (pack::isPoFile(untranslated)) command.formatList = pack::untranslatedPo;
    pack::Fault fault;
    const int result = pack::checkCoverage(positional[0], gameDir, command, fault);
    if (result != 0 && !fault.what.empty()) return fail(fault);
    return result == 0 ? 0 : 1;
  }

  if (args[0] == "--add-translations") {
    if (args.size() != 4 && !(args.size() == 3 && pack::isPoFile(args[2]))) return usage();
    pack::Fault fault;
    std::size_t added = 0, held = 0;
    if (!pack::addTranslations(args[1], args[2], args.back(), added, fault, &held)) return fail(fault);
    std::printf("%s: %zu strings added, %zu already in the package\n", args[1].c_str(), added, held);
    return 0;
  }

  if (args[0] == "--export-po" || args[0] == "--import-po" || args[0] == "--export-pot") {
    pack::PoOptions poOptions;
    poOptions.fit = args.size() == 4 && args[0] == "--export-po" && args[3] == "--fit";
    if (args.size() != 3 && !poOptions.fit) return usage();
    pack::Fault fault;
    if (args[0] == "--export-pot") {
      if (!pack::exportPot(args[1], args[2], fault)) return fail(fault);
      std::printf("%s: written\n", args[2].c_str());
      return 0;
    }
    if (args[0] == "--export-po") {
      if (!pack::exportPo(args[1], args[2], poOptions, fault)) return fail(fault);
      std::printf("%s: written\n", args[2].c_str());
      return 0;
    }
    std::size_t changed = 0;
    if (!pack::importPo(args[1], args[2], changed, fault)) return fail(fault);
    std::printf("%s: %zu strings changed\n", args[1].c_str(), changed);
    return 0;
  }

  if (args[0] == "--icon-theme") {
    if (args.size() != 2) return usage();
    pack::Fault fault;
    if (!pack::writeIconTheme(args[1], fault)) return fail(fault);
    std::printf("%s: %zu sizes\n", args[1].c_str(), std::size(pack::kThemeIconSizes));
    return 0;
  }

  if (args[0] == "--icon") {
    if (args.size() != 2 && !(args.size() == 4 && args[2] == "--icon-source")) return usage();
    pack::Fault fault;
    if (!pack::writeIcon(args[1], fault)) return fail(fault);
    if (args.size() == 4 && !pack::writeIconSource(args[3], fault)) return fail(fault);
    std::printf("%s: %zu sizes, %llu bytes\n", args[1].c_str(), std::size(pack::kIconSizes),
                static_cast<unsigned long long>(sizeOf(args[1])));
    return 0;
  }

  if (args[0] == "--subtitles") {
    std::vector<std::string> positional;
    long videoSize = 512 * 1024;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--video-size" && i + 1 < args.size()) {
        char* end = nullptr;
        videoSize = std::strtol(args[++i].c_str(), &end, 10);
        if (*end != 0 || videoSize < 16 || videoSize > 256L * 1024 * 1024) {
          std::fprintf(stderr, "error: --video-size: a number of bytes from 16 to 268435456\n");
          return 1;
        }
      } else if (args[i].rfind("--", 0) == 0) {
        return usage();
      } else {
        positional.push_back(args[i]);
      }
    }
    if (positional.size() != 2) return usage();
    pack::Fault fault;
    if (!pack::buildSubtitles(positional[0], positional[1], static_cast<std::uint32_t>(videoSize), fault))
      return fail(fault);
    std::printf("%s: 8 files, %llu bytes\n", positional[1].c_str(),
                static_cast<unsigned long long>(sizeOf(positional[1])));
    return 0;
  }

  pack::PackOptions options;
  std::string loose;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fonts" && i + 1 < args.size()) options.fontDir = args[++i];
    else if (args[i] == "--loose" && i + 1 < args.size()) loose = args[++i];
    else if (args[i] == "--subtitle-archive" && i + 1 < args.size()) options.subtitleArchive = args[++i];
    else if (args[i].rfind("--", 0) == 0) return usage();
    else positional.push_back(args[i]);
  }
  if (positional.size() != 2) return usage();
  pack::PackageContents contents;
  pack::Fault fault;
  if (!pack::collectPackage(positional[0], options, contents, fault)) return fail(fault);
  for (const std::string& warning : contents.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  if (!loose.empty() && !pack::writeLoose(contents, loose, fault)) return fail(fault);
  if (!pack::writeArchive(contents, positional[1], fault)) return fail(fault);
  // A digest file left from an earlier build would now call the new package damaged.
  if (platform::fileExists(positional[1] + mpq::kDigestFileSuffix) && !pack::writeDigestFile(positional[1], fault))
    return fail(fault);
  std::printf("%s: %zu files, %llu bytes, %.2f s\n", positional[1].c_str(), contents.files.size(),
              static_cast<unsigned long long>(sizeOf(positional[1])), elapsed());
  return 0;
}

int main(int argc, char** argv) {
  // A source too large for the memory ends with a message, not an uncaught exception.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "error: not enough memory\n");
    return 1;
  }
}
