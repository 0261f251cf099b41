// The layout of the package "zorvakin.mpq" and of the localization archive "v2azadi.vur": the
// names the installer reads from the one and writes into the other, the package builder's file
// list limit and the mark of the program's record of its package. The installer's configured
// names and the package builder both take them from here, so a file renamed here is packed and
// looked for under the same new name.
//
// A folder ends in a backslash and is joined directly with a file name; the few folders that
// are joined with "\" (kDirLocalUi, kDirGlobalLoading) say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mpq/digest.h"

namespace state::layout {

// The archives.
inline constexpr const char* kPackage = "zorvakin.mpq";
inline constexpr const char* kSubtitleArchive = "tormelvix.mpq";
inline constexpr const char* kLocalization = "v2azadi.vur";  // also the template's name in kDirFiles

// Folders of the package.
inline constexpr const char* kDirInstaller = "installer\\";
inline constexpr const char* kDirPalette = "installer\\palette\\";
inline constexpr const char* kDirFonts = "installer\\fonts\\";
inline constexpr const char* kDirImages = "installer\\images\\";
inline constexpr const char* kDirFiles = "installer\\files\\";
inline constexpr const char* kDirDict = "installer\\dict\\";
inline constexpr const char* kDirAudio = "installer\\audio\\";
inline constexpr const char* kDirMovies = "installer\\movies\\";  // of the subtitle archive

// Files of the package: the signature text (in kDirInstaller, and in the subtitle archive's
// kDirMovies), the skin, the sounds, the string tables and the file list.
inline constexpr const char* kSignature = "signature";
inline constexpr const char* kFont16Dc6 = "font16.dc6";
inline constexpr const char* kFont16Tbl = "font16.tbl";
inline constexpr const char* kFont42Dc6 = "font42.dc6";
inline constexpr const char* kFont42Tbl = "font42.tbl";
inline constexpr const char* kF42Yellow = "f42yellow.dat";
inline constexpr const char* kF42Red = "f42red.dat";
inline constexpr const char* kF16Red = "f16red.dat";
inline constexpr const char* kBackground = "background.dc6";
inline constexpr const char* kBackgroundExp = "backgroundE.dc6";
inline constexpr const char* kBackPalette = "back.dat";
inline constexpr const char* kBackPaletteExp = "backE.dat";
inline constexpr const char* kClickBox = "clickbox.dc6";
inline constexpr const char* kChoiceBackground = "blankbckg2.dc6";        // the install and report dialogs
inline constexpr const char* kQuestionBackground = "PopUpOKCancel2.dc6";  // the confirmation dialog
inline constexpr const char* kClickSound = "ClickItem.wav";
inline constexpr const char* kHoverSound = "HoverItem.wav";
inline constexpr const char* kStartSound = "StartSetup.wav";
inline constexpr const char* kStrCz = "strcz.tbl";
inline constexpr const char* kStrEn = "stren.tbl";
inline constexpr const char* kExpCz = "expcz.tbl";
inline constexpr const char* kExpEn = "expen.tbl";
inline constexpr const char* kPatchCz = "patchcz.tbl";
inline constexpr const char* kPatchEn = "patchen.tbl";
inline constexpr const char* kDirList = "dirlist";
// The digests of the release's six subtitle videos, one line each as sha256sum writes them,
// under the names the subtitle archive holds them by.
inline constexpr const char* kSubtitleDigestsName = "installer\\movies\\(sha256)";

// The file list: one name a line, each at most this long; the name is both the package file
// in kDirFiles and the name in the localization archive.
inline constexpr std::size_t kFileListNameLimit = 255;

// What the installation writes into the localization archive itself.
inline constexpr const char* kVersionMarker = "data\\version";
inline constexpr const char* kInstalledMarker = "installed";
inline constexpr const char* kPatchMarker = "data\\patch";
inline constexpr const char* kDirLocalUi = "data\\local\\ui";  // joined with "\"
inline constexpr const char* kLoadingScreen = "loadingscreen.dc6";
inline constexpr const char* kDirLngUsa = "data\\local\\lng\\usa\\";
inline constexpr const char* kStringTbl = "string.tbl";
inline constexpr const char* kExpansionStringTbl = "expansionstring.tbl";
inline constexpr const char* kPatchStringTbl = "patchstring.tbl";
inline constexpr const char* kDirVideoUsa = "data\\local\\video\\USA\\";
// The game's six videos, without ".bik": kDirMovies of the subtitle archive holds them, and
// the installation writes them under kDirVideoUsa.
inline constexpr const char* kMovieNames[6] = {"d2intro640x292",    "act02start640x292", "act03start640x292",
                                               "act04start640x292", "act04end640x292",   "d2x_intro_640x292"};

// Every name above that the installation writes into the localization archive: none of them
// may come from the file list.
inline std::vector<std::string> installedNames() {
  std::vector<std::string> n = {kVersionMarker,
                                kInstalledMarker,
                                kPatchMarker,
                                std::string(kDirLocalUi) + "\\" + kLoadingScreen,
                                std::string(kDirLngUsa) + kStringTbl,
                                std::string(kDirLngUsa) + kExpansionStringTbl,
                                std::string(kDirLngUsa) + kPatchStringTbl};
  for (const char* movie : kMovieNames) n.push_back(std::string(kDirVideoUsa) + movie + ".bik");
  return n;
}

// Where the game keeps what the installation reads of it.
inline constexpr const char* kDirGlobalLoading = "data\\global\\ui\\Loading";  // joined with "\"
inline constexpr const char* kDirLngEng = "data\\local\\lng\\eng\\";

// The mark before the installer's record of its package (the program's own copy is the
// record's initial bytes): the package builder looks for it to fill the record in. The program
// holds these bytes once, in its record: it never takes this array's address, which would put a
// second copy into its file.
inline constexpr std::uint8_t kSealMark[mpq::kSealMarkSize] = {0x7F, 'B', 'r', 'e', 'v', 'a', 'n',  't',
                                                               'a',  ' ', 's', 'e', 'a', 'l', 0x00, 0x01};

}  // namespace state::layout
