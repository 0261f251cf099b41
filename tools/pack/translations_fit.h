// How wide the package's strings are on the game's screen. The game draws its texts with
// bitmap fonts into boxes laid out for the English; a Czech text that runs much wider spills
// out of its box or is cut. Both texts are drawn with the font the package installs for the
// game's texts (font16, built from fonts.txt as the package builds it) through the installer's
// own bitmap text renderer, and the widest line of each is compared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skin/dc6.h"
#include "sources.h"

namespace pack {

struct TreeStrings;

class TextMeter {
 public:
  TextMeter();
  ~TextMeter();
  // Renders font16 of the tree's fonts.txt from the faces in `fontDir`.
  bool load(const std::string& sourceDir, const std::string& fontDir, Fault& fault);
  // The widest line of a Windows-1250 text, in pixels; the game's colour codes ("\xFF" 'c' and
  // one character) take no room.
  std::uint64_t widest(const std::string& text) const;

 private:
  std::unique_ptr<skin::DC6> font_;
};

// The limit: a Czech text is too wide when it takes more than a third and more than 12 pixels
// more than its English. The game's boxes were laid out for its European releases too: German
// and French texts run up to about a third longer than the English, and the fixed panels and
// buttons hold them, so a Czech text within that has the room those releases had; past it the
// text leaves its button or panel line. The 12 pixels, about two letters of font16, keep short
// words out, where one letter more is a large share and still fits.
bool tooWide(std::uint64_t czech, std::uint64_t english);
inline constexpr const char* kFitLimitText = "limit: a third and 12 px wider than the English";

// One string whose Czech is too wide.
struct FitFinding {
  int table = 0;
  std::size_t entry = 0;
  std::string key, english, czech;  // Windows-1250
  std::uint64_t englishWidth = 0, czechWidth = 0;
};

// Every numbered string of the tree whose Czech text is too wide, in table and entry order.
// `measured` receives the number of strings compared (those with a Czech text of their own).
std::vector<FitFinding> measureFit(const TreeStrings& tree, const TextMeter& meter, std::size_t& measured);

// The findings as lines for the terminal, UTF-8.
std::string formatFit(const std::vector<FitFinding>& findings, std::size_t measured);

// `brevanta-pack check SOURCE_DIR --fit`: the findings of the tree's strings, as formatFit.
bool fitReport(const std::string& sourceDir, std::string& report, Fault& fault);

}  // namespace pack
