#include "ui/dialog3.h"

#include <string>

#include "platform/text.h"
#include "state/setup.h"
#include "ui/keys.h"
#include "ui/skin_ui.h"

using platform::operator""_cz;

namespace ui {

TInfo3* Info3 = nullptr;

namespace {
// The lines in groups: 1-3 the installer, 4-8 the game and the localization, 9-11 the game's
// archives, 12-14 where the English tables come from, 15 the authors.
constexpr std::int32_t kLineTop[TInfo3::kLines] = {16,  32,  48,  80,  96,  112, 128, 144,
                                                   176, 192, 208, 240, 256, 272, 304};
constexpr std::int32_t kLineWidth = 345;
#ifndef _WIN32
// The Wine prefix belongs to the game's group (4-8, where the game lies), as its last line. The
// group grows by a row; lines 9-11 move down half a row, so the free rows above and below them
// stay (half as high) and every other line keeps its place.
constexpr std::int32_t kPrefixTop = 160;
constexpr std::int32_t kShiftWithPrefix = 8;
constexpr int kFirstShifted = 9, kLastShifted = 11;
#endif

#ifndef _WIN32
// A long prefix path loses its beginning ("Wine: ...compatdata/1234/pfx") rather than its end,
// which names the game's own prefix.
std::string fitToLine(const skin::DC6* font, const std::string& text) {
  constexpr std::size_t kLabel = 6;  // "Wine: "
  auto width = [&](const std::string& t) {
    std::uint64_t w = 0;
    for (unsigned char c : t) w += font->drawingWidth(skin::kCharacterMap[c]);
    return w;
  };
  if (!font || text.size() <= kLabel || width(text) <= kLineWidth) return text;
  std::string path = text.substr(kLabel);
  std::string fitted;
  do {
    path.erase(0, 1);
    fitted = text.substr(0, kLabel) + "..." + path;
  } while (path.size() > 1 && width(fitted) > kLineWidth);
  return fitted;
}
#endif
}  // namespace

TInfo3::TInfo3() : Form("Instaler Info") {
  setClientSize(373, 373);
  setBorderStyle(platform::BorderStyle::bsSingle);
  setBorderIcons(0);
  setBorderWidth(1);
  setPosition(platform::Position::poScreenCenter);
  OnActivate = [this](platform::Control* c) { FormActivate(c); };

  Info3back.setBounds(0, 0, 373, 373);
  Info3back.setAlign(platform::Align::alClient);
  Info3back.setStretch(true);
  Info3back.setCenter(true);
  ImageZrusit.setBounds(120, 328, 129, 41);
  ImageZrusit.setCenter(true);
  ImageZrusit.setTransparent(true);
  for (int k = 0; k < kLines; ++k) {
    I3text[k].setBounds(16, kLineTop[k], kLineWidth, 17);
    I3text[k].setCenter(true);
    I3text[k].setTransparent(true);
  }
#ifndef _WIN32
  I3prefix.setBounds(16, kPrefixTop, kLineWidth, 17);
  I3prefix.setCenter(true);
  I3prefix.setTransparent(true);
#endif

  Info3back.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    Info3backMouseMove(c, s, x, y);
  };
  ImageZrusit.OnMouseMove = [this](platform::Control* c, platform::ShiftState s, std::int32_t x, std::int32_t y) {
    ImageZrusitMouseMove(c, s, x, y);
  };
  ImageZrusit.OnClick = [this](platform::Control* c) { ImageZrusitClick(c); };
  OnKeyDown = [this](platform::Control* c, platform::Key k, platform::ShiftState s) { FormKeyDown(c, k, s); };

  hot_.add(closeHover, [this](bool lit) { drawClose(lit); });
  closeLabel = "Zrušit"_cz;
  backgroundName = state::layout::kChoiceBackground;
  drawDialogBackground(Info3back, backgroundName.c_str());
}

void TInfo3::clearReportLines() {
  for (auto& l : reportLines) l.clear();
#ifndef _WIN32
  prefixLine.clear();
#endif
}

void TInfo3::drawClose(bool highlighted) {
  if (!state::gSetup) return;
  drawText(ImageZrusit, state::gSetup->font42.get(), closeLabel.c_str(),
           highlighted ? state::kPaletteLabelHot : state::kPaletteLabel);
}

void TInfo3::FormActivate(platform::Control*) {
  if (!state::gSetup) return;
  for (int k = 0; k < kLines; ++k)
    drawText(I3text[k], state::gSetup->font16.get(), reportLines[k].c_str(), state::kPaletteText);
#ifndef _WIN32
  drawText(I3prefix, state::gSetup->font16.get(), fitToLine(state::gSetup->font16.get(), prefixLine.str()).c_str(),
           state::kPaletteText);
  const std::int32_t shift = prefixLine.empty() ? 0 : kShiftWithPrefix;
  for (int k = kFirstShifted; k <= kLastShifted; ++k) line(k).setBounds(16, kLineTop[k - 1] + shift, kLineWidth, 17);
#endif
  hot_.reset();
}

void TInfo3::ImageZrusitMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
  hot_.light(0);
}

void TInfo3::Info3backMouseMove(platform::Control*, platform::ShiftState, std::int32_t, std::int32_t) {
  hot_.unlightAll();
}

void TInfo3::FormKeyDown(platform::Control*, platform::Key key, platform::ShiftState shift) {
  switch (keyCommand(key, shift)) {
    case KeyCommand::next:
    case KeyCommand::previous:
    case KeyCommand::left:
    case KeyCommand::right:
      ImageZrusitMouseMove(&ImageZrusit, 0, ImageZrusit.width() / 2, ImageZrusit.height() / 2);
      break;
    case KeyCommand::enter:
    case KeyCommand::escape: ImageZrusitClick(&ImageZrusit); break;
    default: break;
  }
}

void TInfo3::ImageZrusitClick(platform::Control*) {
  playClick();
  setModalResult(platform::mrCancel);
}

}  // namespace ui
