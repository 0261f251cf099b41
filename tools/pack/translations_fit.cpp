/*
 * Measures how wide the Czech table texts draw beside their English ones and reports those that
 * exceed the limit. The tree's strings and one small font are loaded first, then each translated
 * pair is measured line by line, and the findings are formatted as text. A meter gives widths only
 * after a successful load; before that every text measures 0 and nothing is found too wide.
 */
#include "translations_fit.h"

#include <map>

#include "fonts.h"
#include "install/coverage.h"
#include "package.h"
#include "platform/text.h"
#include "translations_po.h"

namespace pack {

TextMeter::TextMeter() = default;
TextMeter::~TextMeter() = default;

bool TextMeter::load(const std::string& sourceDir, const std::string& fontDir, Fault& fault) {
  std::map<std::string, FontRecipe> recipes;
  const std::string path = joinPath(sourceDir, "fonts.txt");
  if (!readFontRecipes(path, recipes, fault)) return false;
  const FontRecipe& recipe = recipes.at("font16");
  // A tool run draws the one font once; the tests that run many of them in one process, once too.
  static std::map<std::string, BuiltFont> rendered;
  // Whatever tells one rendering from another here is in the key, so a changed recipe or font
  // folder renders anew. A failed rendering is not kept and is tried again on the next load.
  const std::string key =
      fontDir + "\n" + recipe.face + "\n" + std::to_string(recipe.size) + "\n" + std::to_string(recipe.cell);
  auto it = rendered.find(key);
  if (it == rendered.end()) {
    BuiltFont built;
    std::string why;
    if (!renderFont(recipe, fontDir, FontStyle::small, built, why)) {
      fault = {path, recipe.line, why};
      return false;
    }
    it = rendered.emplace(key, std::move(built)).first;
  }
  const BuiltFont& built = it->second;
  font_ = std::make_unique<skin::DC6>(built.dc6.data(), static_cast<std::uint32_t>(built.dc6.size()));
  // Metrics go only into a font that loaded; the status check after this covers both steps. On
  // failure the font is dropped, so widest() returns 0 rather than using a half-loaded one.
  if (font_->status == 0) font_->loadMetrics(built.metrics.data(), static_cast<std::uint32_t>(built.metrics.size()));
  if (font_->status != 0) {
    fault = {path, recipe.line, "the font does not load (status " + std::to_string(font_->status) + ")"};
    font_.reset();
    return false;
  }
  return true;
}

// The width of the widest line, in pixels: each line is drawn on its own and empty lines are
// passed over.
std::uint64_t TextMeter::widest(const std::string& text) const {
  if (!font_) return 0;
  std::uint64_t widest = 0;
  std::string line;
  auto measure = [&] {
    if (line.empty()) return;
    platform::Bitmap8* drawn = font_->renderText(line.c_str(), nullptr);
    if (drawn && drawn->width() > 0)
      widest = std::max<std::uint64_t>(widest, static_cast<std::uint64_t>(drawn->width()));
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      measure();
    } else if (static_cast<unsigned char>(c) == 0xFF && i + 1 < text.size() && text[i + 1] == 'c') {
      // The loop's own step passes the third byte: "\xFF" "c1Ab" is measured as "Ab".
      i += 2;  // a colour code: "\xFF" 'c' and the colour's character
    } else {
      line += c;
    }
  }
  measure();
  return widest;
}

// Both limits must be passed: over a third wider, and over 12 pixels wider. English 90 allows
// Czech 120 (360 is not above 360) but not 121; English 30 allows 42, since the 12 pixels decide
// below 36.
bool tooWide(std::uint64_t czech, std::uint64_t english) { return czech * 3 > english * 4 && czech > english + 12; }

std::vector<FitFinding> measureFit(const TreeStrings& tree, const TextMeter& meter, std::size_t& measured) {
  std::vector<FitFinding> out;
  measured = 0;
  for (int t = 0; t < install::kCoverageTables; ++t) {
    const auto& en = tree.en[static_cast<std::size_t>(t)].indexed;
    const auto& cz = tree.cz[static_cast<std::size_t>(t)].indexed;
    for (std::size_t e = 0; e < en.size() && e < cz.size(); ++e) {
      // Pairs with equal texts are left out of `measured` too, so the report's total counts only
      // texts that differ.
      if (!en[e].key || !en[e].value || !cz[e].value || *cz[e].value == *en[e].value) continue;
      ++measured;
      const std::uint64_t w = meter.widest(*en[e].value), c = meter.widest(*cz[e].value);
      if (tooWide(c, w)) out.push_back({t, e, *en[e].key, *en[e].value, *cz[e].value, w, c});
    }
  }
  return out;
}

std::string formatFit(const std::vector<FitFinding>& findings, std::size_t measured) {
  std::string out = "fit: " + std::to_string(findings.size()) + " of " + std::to_string(measured) +
                    " Czech strings are too wide (" + kFitLimitText + ")\n";
  for (const FitFinding& f : findings) {
    std::string czech = platform::toUtf8(f.czech);
    for (char& c : czech)
      if (c == '\n' || c == '\t') c = ' ';
    if (czech.size() > 60) {
      // Steps back over UTF-8 continuation bytes so that the cut never splits a character; with
      // the dots the text takes at most 60 bytes.
      std::size_t cut = 57;
      while (cut > 0 && (static_cast<unsigned char>(czech[cut]) & 0xC0) == 0x80) --cut;
      czech = czech.substr(0, cut) + "...";
    }
    out += "  " + std::string(install::coverageTableName(f.table)) + ":" + std::to_string(f.entry) + " " +
           platform::toUtf8(f.key) + ": Czech " + std::to_string(f.czechWidth) + " px, English " +
           std::to_string(f.englishWidth) + " px: " + czech + "\n";
  }
  return out;
}

// Strings that are too wide are not a failure: false means only that the strings or the font did
// not load.
bool fitReport(const std::string& sourceDir, std::string& report, Fault& fault) {
  TreeStrings tree;
  if (!loadTreeStrings(sourceDir, tree, fault)) return false;
  TextMeter meter;
  if (!meter.load(sourceDir, PackOptions{}.fontDir, fault)) return false;
  std::size_t measured = 0;
  const std::vector<FitFinding> findings = measureFit(tree, meter, measured);
  report = formatFit(findings, measured);
  return true;
}

}  // namespace pack
