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
// Exit 0; 1 with an "error: ..." line naming the file (and line) at fault; 2 with one line of
// usage for a command line it does not understand (--help prints the whole usage on stdout).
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
#include "platform/args.h"
#include "platform/files.h"

namespace {

constexpr const char* kProgram = "brevanta-pack";
constexpr const char* kSynopsis =
    "usage: brevanta-pack SOURCE_DIR OUT.mpq [OPTIONS] | check ... | --append|--digest|--subtitles|--add-translations|"
    "--export-po|--export-pot|--import-po|--icon|--icon-theme ... (brevanta-pack --help)";
constexpr const char* kUsage =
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
    "       brevanta-pack --icon-theme DIR\n"
    "A value is given after its option or joined to it (--fonts=DIR); -- ends the options. OUT.po,\n"
    "OUT.pot and the --untranslated list may be - (standard output), IN.po - (standard input).\n";

int usage(const std::string& error) { return platform::args::usageError(kProgram, error, kSynopsis); }

int fail(const pack::Fault& fault) {
  std::fprintf(stderr, "error: %s\n", fault.message().c_str());
  return 1;
}

std::uint64_t sizeOf(const std::string& path) { return platform::fileSize(path).value_or(0); }

// The commands written as options (the tool's older form, kept) and the options proper.
constexpr const char* kModes[] = {"--append",     "--digest",    "--subtitles", "--add-translations", "--export-po",
                                  "--export-pot", "--import-po", "--icon",      "--icon-theme"};
constexpr platform::args::Option kOptions[] = {
    {"--append"},
    {"--digest"},
    {"--subtitles"},
    {"--add-translations"},
    {"--export-po"},
    {"--export-pot"},
    {"--import-po"},
    {"--icon"},
    {"--icon-theme"},
    {"--fonts", nullptr, true},
    {"--loose", nullptr, true},
    {"--subtitle-archive", nullptr, true},
    {"--video-size", nullptr, true},
    {"--game-dir", nullptr, true},
    {"--parts", nullptr, true},
    {"--untranslated", nullptr, true},
    {"--fit"},
    {"--icon-source", nullptr, true},
};

// Each option belongs to some commands; given to another, or twice, it is a wrong command line.
bool optionsFit(const platform::args::Parsed& p, const std::string& mode, std::initializer_list<const char*> allowed,
                std::string& error) {
  for (const platform::args::Given& g : p.options) {
    if (g.name == mode) continue;
    bool fits = false;
    for (const char* a : allowed) fits = fits || g.name == a;
    if (!fits) {
      error = g.name + (mode.empty() ? " is not an option of a package build" : " is not an option of " + mode);
      return false;
    }
    if (p.count(g.name) > 1) {
      error = g.name + " given twice";
      return false;
    }
  }
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  const platform::args::Parsed p = platform::args::parse(argc, argv, 1, kOptions);
  if (!p.error.empty()) return usage(p.error);
  if (p.help) return platform::args::printHelp(kUsage);
  if (p.version) return platform::args::printVersion(kProgram);
  std::string mode;
  for (const char* m : kModes) {
    if (!p.has(m)) continue;
    if (!mode.empty()) return usage(mode + " and " + m + " are two commands; give one");
    mode = m;
  }
  if (mode.empty() && !p.positional.empty() && p.positional[0] == "check") mode = "check";
  std::vector<std::string> args = p.positional;
  if (mode == "check") args.erase(args.begin());
  std::string error;
  auto wrong = [&](const char* form) {
    return usage((mode.empty() ? std::string("a package build") : mode) + " takes " + form);
  };
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

  if (mode == "--append") {
    if (!optionsFit(p, mode, {}, error)) return usage(error);
    if (args.size() != 3) return wrong("INSTALLER PACKAGE OUT");
    pack::Fault fault;
    std::uint64_t offset = 0;
    if (!pack::appendPackage(args[0], args[1], args[2], offset, fault)) return fail(fault);
    std::printf("%s: package at offset %llu, %llu bytes\n", args[2].c_str(), static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(sizeOf(args[2])));
    return 0;
  }

  if (mode == "--digest") {
    if (!optionsFit(p, mode, {}, error)) return usage(error);
    if (args.size() != 1) return wrong("PACKAGE");
    pack::Fault fault;
    if (!pack::writeDigestFile(args[0], fault)) return fail(fault);
    std::printf("%s%s written\n", args[0].c_str(), mpq::kDigestFileSuffix);
    return 0;
  }

  if (mode == "check") {
    if (!optionsFit(p, mode, {"--game-dir", "--parts", "--untranslated", "--fit"}, error)) return usage(error);
    const std::string gameDir = p.value("--game-dir").value_or(std::string());
    const std::optional<std::string> parts = p.value("--parts");
    const std::string untranslated = p.value("--untranslated").value_or(std::string());
    const bool fit = p.has("--fit");
    if (args.size() != 1 || (gameDir.empty() && !fit)) return wrong("SOURCE_DIR and --game-dir DIR or --fit");
    if (fit) {
      pack::Fault fault;
      std::string report;
      if (!pack::fitReport(args[0], report, fault)) return fail(fault);
      std::fputs(report.c_str(), stdout);
      if (gameDir.empty()) return 0;
    }
    if (parts && !install::parsePartsList(*parts)) {  // before the package is built
      std::fprintf(stderr, "error: --parts takes a list like 1-9 or 1,2,5,10\n");
      return 1;
    }
    install::CoverageCommand command;
    command.parts = parts ? &*parts : nullptr;
    command.untranslatedPath = untranslated.empty() ? nullptr : &untranslated;
    if (pack::isPoFile(untranslated)) command.formatList = pack::untranslatedPo;
    pack::Fault fault;
    const int result = pack::checkCoverage(args[0], gameDir, command, fault);
    if (result != 0 && !fault.what.empty()) return fail(fault);
    return result == 0 ? 0 : 1;
  }

  if (mode == "--add-translations") {
    if (!optionsFit(p, mode, {}, error)) return usage(error);
    if (args.size() != 3 && !(args.size() == 2 && pack::isPoFile(args[1])))
      return wrong("SOURCE_DIR ENGLISH CZECH or SOURCE_DIR FILE.po");
    pack::Fault fault;
    std::size_t added = 0, held = 0;
    if (!pack::addTranslations(args[0], args[1], args.back(), added, fault, &held)) return fail(fault);
    std::printf("%s: %zu strings added, %zu already in the package\n", args[0].c_str(), added, held);
    return 0;
  }

  if (mode == "--export-po" || mode == "--import-po" || mode == "--export-pot") {
    if (!optionsFit(
            p, mode,
            mode == "--export-po" ? std::initializer_list<const char*>{"--fit"} : std::initializer_list<const char*>{},
            error))
      return usage(error);
    if (args.size() != 2) return wrong(mode == "--import-po" ? "SOURCE_DIR IN.po" : "SOURCE_DIR OUT.po");
    pack::PoOptions poOptions;
    poOptions.fit = p.has("--fit");
    pack::Fault fault;
    // Written to standard output, the file is all that goes there.
    const bool toStdout = platform::args::isStdio(args[1]);
    if (mode == "--export-pot") {
      if (!pack::exportPot(args[0], args[1], fault)) return fail(fault);
      if (!toStdout) std::printf("%s: written\n", args[1].c_str());
      return 0;
    }
    if (mode == "--export-po") {
      if (!pack::exportPo(args[0], args[1], poOptions, fault)) return fail(fault);
      if (!toStdout) std::printf("%s: written\n", args[1].c_str());
      return 0;
    }
    std::size_t changed = 0;
    if (!pack::importPo(args[0], args[1], changed, fault)) return fail(fault);
    std::printf("%s: %zu strings changed\n", args[0].c_str(), changed);
    return 0;
  }

  if (mode == "--icon-theme") {
    if (!optionsFit(p, mode, {}, error)) return usage(error);
    if (args.size() != 1) return wrong("DIR");
    pack::Fault fault;
    if (!pack::writeIconTheme(args[0], fault)) return fail(fault);
    std::printf("%s: %zu sizes\n", args[0].c_str(), std::size(pack::kThemeIconSizes));
    return 0;
  }

  if (mode == "--icon") {
    if (!optionsFit(p, mode, {"--icon-source"}, error)) return usage(error);
    if (args.size() != 1) return wrong("OUT.ico [--icon-source OUT.cpp]");
    pack::Fault fault;
    if (!pack::writeIcon(args[0], fault)) return fail(fault);
    if (const auto source = p.value("--icon-source"); source && !pack::writeIconSource(*source, fault))
      return fail(fault);
    std::printf("%s: %zu sizes, %llu bytes\n", args[0].c_str(), std::size(pack::kIconSizes),
                static_cast<unsigned long long>(sizeOf(args[0])));
    return 0;
  }

  if (mode == "--subtitles") {
    if (!optionsFit(p, mode, {"--video-size"}, error)) return usage(error);
    long videoSize = 512 * 1024;
    if (const auto given = p.value("--video-size")) {
      char* end = nullptr;
      videoSize = std::strtol(given->c_str(), &end, 10);
      if (given->empty() || *end != 0 || videoSize < 16 || videoSize > 256L * 1024 * 1024) {
        std::fprintf(stderr, "error: --video-size: a number of bytes from 16 to 268435456\n");
        return 1;
      }
    }
    if (args.size() != 2) return wrong("SOURCE_DIR OUT.mpq");
    pack::Fault fault;
    if (!pack::buildSubtitles(args[0], args[1], static_cast<std::uint32_t>(videoSize), fault)) return fail(fault);
    std::printf("%s: 8 files, %llu bytes\n", args[1].c_str(), static_cast<unsigned long long>(sizeOf(args[1])));
    return 0;
  }

  if (!optionsFit(p, mode, {"--fonts", "--loose", "--subtitle-archive"}, error)) return usage(error);
  if (p.positional.empty()) return usage("no command given");
  if (args.size() != 2) return wrong("SOURCE_DIR OUT.mpq");
  pack::PackOptions options;
  if (const auto v = p.value("--fonts")) options.fontDir = *v;
  if (const auto v = p.value("--subtitle-archive")) options.subtitleArchive = *v;
  const std::string loose = p.value("--loose").value_or(std::string());
  pack::PackageContents contents;
  pack::Fault fault;
  if (!pack::collectPackage(args[0], options, contents, fault)) return fail(fault);
  for (const std::string& warning : contents.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  if (!loose.empty() && !pack::writeLoose(contents, loose, fault)) return fail(fault);
  if (!pack::writeArchive(contents, args[1], fault)) return fail(fault);
  // A digest file left from an earlier build would now call the new package damaged.
  if (platform::fileExists(args[1] + mpq::kDigestFileSuffix) && !pack::writeDigestFile(args[1], fault))
    return fail(fault);
  std::printf("%s: %zu files, %llu bytes, %.2f s\n", args[1].c_str(), contents.files.size(),
              static_cast<unsigned long long>(sizeOf(args[1])), elapsed());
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
