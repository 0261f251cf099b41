// The main window's skin: its background, the text palettes, the state display and the two
// fixed labels.
#include <cstdlib>
#include <memory>

#include "platform/forms.h"
#include "skin/bitmaps.h"
#include "state/setup.h"
#include "state/status.h"

namespace state {

void SETUP::drawSkin() {
  status = 0;
  if (!package) {
    status = status::kNoPackage;
    return;
  }
  // The background sprite.
  std::int32_t archiveStatus = 0;
  std::uint32_t length = 0;
  const FixedText<32>& backgroundName = hasExpansion ? nameBackgroundExp : nameBackground;
  std::uint8_t* bytes = takePackageFile((dirImages.str() + backgroundName.str()).c_str(), length, &archiveStatus);
  if (!bytes) {
    status = archiveStatus + status::kArchive;
    return;
  }
  auto sprite = std::make_unique<skin::DC6>(bytes, length);
  std::free(bytes);
  if (sprite->status != 0) {
    status = sprite->status + status::kSprite;
    return;
  }
  // Its palette; a package without one shows the background in the built-in palette.
  const FixedText<24>& paletteName = hasExpansion ? nameBackPaletteExp : nameBackPalette;
  std::uint8_t* paletteBytes = takePackageFile((dirPalette.str() + paletteName.str()).c_str(), length, &archiveStatus);
  if (!paletteBytes && archiveStatus != mpq::kNotFound) {
    status = archiveStatus + status::kArchive;
    return;
  }
  // The bitmap, in the background's palette or the built-in one.
  const skin::LogPalette* palette = &palettes[kPaletteText];
  if (paletteBytes) {
    sprite->loadPalette(palettes[kPaletteBackground], paletteBytes, length, skin::kOrderRgb);
    std::free(paletteBytes);
    if (sprite->status != 0) {
      status = sprite->status + status::kSprite;
      return;
    }
    palette = &palettes[kPaletteBackground];
  }
  std::unique_ptr<platform::Bitmap8> background = skin::spriteBitmap(*sprite, *palette);
  if (imgBackground) imgBackground->setPicture(background.get());
  sprite->status = 0;
  status = 0;

  // The text palettes.
  const struct {
    const FixedText<16>* name;
    int role;
  } textPalettes[] = {{&nameF42Yellow, kPaletteLabel}, {&nameF42Red, kPaletteLabelHot}, {&nameF16Red, kPaletteTextHot}};
  for (const auto& p : textPalettes) {
    std::uint8_t* b = takePackageFile((dirPalette.str() + p.name->str()).c_str(), length, &archiveStatus);
    if (!b) {
      status = archiveStatus + status::kArchive;
      return;
    }
    sprite->loadPalette(palettes[p.role], b, length, skin::kOrderRgb);
    std::free(b);
    if (sprite->status != 0) {
      status = sprite->status + status::kSprite;
      return;
    }
  }

  // The state display, through the main window.
  refreshInstallState(nullptr);

  // The exit label and the credit line.
  if (btnExit.image && font42)
    btnExit.image->setPicture(font42->renderText(btnExit.label.c_str(), &palettes[kPaletteLabel]));
  if (imgCredit && font16) imgCredit->setPicture(font16->renderText(textCredit.c_str(), &palettes[kPaletteText]));
}

}  // namespace state
