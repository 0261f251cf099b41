// Building the package archive "zorvakin.mpq" from assets/package, the subtitle archive
// "tormelvix.mpq" from assets/subtitles, and the installer with its package appended.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fonts.h"
#include "mpq/digest.h"
#include "mpqbuild.h"
#include "sources.h"
#include "state/package_layout.h"

namespace pack {

struct PackOptions {
  std::string fontDir = BREVANTA_FONT_DIR;  // where the DejaVu faces are
  // The release's subtitle archive: the digests of its six videos go into the package, and the
  // installer takes no subtitle archive whose videos differ. Empty: the package carries none.
  std::string subtitleArchive;
};

// One file of an archive as it will be stored.
struct ArchiveFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  mpqbuild::Storage storage = mpqbuild::Storage::imploded;
  bool ascii = false;
};

// Everything the package holds, before it is written.
struct PackageContents {
  std::vector<ArchiveFile> files;
  std::uint32_t hashTableSize = 256;
  // What the builder would have the author know, though the package is still built (a listed
  // name the package does not carry): "FILE:LINE: ..." lines.
  std::vector<std::string> warnings;
  const ArchiveFile* find(const std::string& name) const;
};

// Names of the package layout, as the installer reads them.
using state::layout::kDirAudio;
using state::layout::kDirDict;
using state::layout::kDirFiles;
using state::layout::kDirFonts;
using state::layout::kDirImages;
using state::layout::kDirInstaller;
using state::layout::kDirMovies;
using state::layout::kDirPalette;
inline constexpr const char* kTemplateName = state::layout::kLocalization;
inline constexpr std::uint32_t kTemplateHashSize = 256;

// The nine dictionaries, part 1 to 9.
const std::vector<std::string>& dictionaryNames();

// The recipes of fonts.txt by name ("font16", "font42"); false with the fault of a bad line.
bool readFontRecipes(const std::string& path, std::map<std::string, FontRecipe>& out, Fault& fault);
// The six videos of the subtitle archive, without ".bik".
const std::vector<std::string>& movieNames();

// The installer's signature test: the fourth number of the version, or 0 when the text does
// not have the form "NAME 2.1.0.b5 RELEASE NUMBER".
std::int32_t signatureNumber(const std::string& text);

// The printf conversions of a text in order, "%%" left out ("%d%s" gives "ds"): a translation
// must keep them, or the game prints garbage.
std::string printfConversions(const std::string& text);

// Every file of the package, from the sources in `sourceDir`.
bool collectPackage(const std::string& sourceDir, const PackOptions& options, PackageContents& out, Fault& fault);

// Writes the archive to `outPath` through a temporary name, so that no half archive is left.
bool writeArchive(const PackageContents& contents, const std::string& outPath, Fault& fault);

bool buildPackage(const std::string& sourceDir, const std::string& outPath, const PackOptions& options, Fault& fault);

// The subtitle archive: the signature and six placeholder videos of `videoSize` bytes.
// The digest list of the six videos of a subtitle archive, as the package carries it.
bool subtitleDigests(const std::string& archivePath, std::vector<std::uint8_t>& list, Fault& fault);

bool collectSubtitles(const std::string& sourceDir, std::uint32_t videoSize, PackageContents& out, Fault& fault);
bool buildSubtitles(const std::string& sourceDir, const std::string& outPath, std::uint32_t videoSize, Fault& fault);

// Where the package goes behind an installer of `installerSize` bytes: 512 KiB when the
// installer is smaller, else the next 64 KiB boundary (a multiple of 4, as the header search
// needs).
std::uint64_t appendOffset(std::uint64_t installerSize);

// Writes the installer, zeros up to the offset, then the package; checks that the archive
// engine finds the package there. `offset` receives where it went. The installer's record of
// its package (see kSealMark) receives the package's place and digest, also given in `seal`.
// Whether a Windows program carries an Authenticode signature (a certificate table).
bool carriesSignature(const std::string& program);

bool appendPackage(const std::string& installerPath, const std::string& packagePath, const std::string& outPath,
                   std::uint64_t& offset, Fault& fault, mpq::Seal* seal = nullptr);

// Writes "<archive>.sha256" beside a separate archive: the installer checks a package that lies
// beside it by that file.
bool writeDigestFile(const std::string& archivePath, Fault& fault);

// Writes every file of the contents below `dir` (backslashes become folders), for looking at.
bool writeLoose(const PackageContents& contents, const std::string& dir, Fault& fault);

}  // namespace pack
