/*
 * Draws captions, check boxes, progress bars and dialog backgrounds into a window's images, and
 * plays the click and hover sounds. Fonts, palettes, package and sounds come from the one SETUP
 * that state::gSetup points to, read anew on each call. While that pointer is null, the calls
 * leave the image unchanged or make no sound.
 */
#include "ui/skin_ui.h"

#include <cstdlib>
#include <string>

#include "platform/sound.h"
#include "skin/bitmaps.h"
#include "state/setup.h"

namespace ui {

// `palette` is used as an index as it stands, so it must be that of one of SETUP's palettes.
void drawText(platform::Image& image, skin::DC6* font, const char* text, int palette) {
  state::SETUP* s = state::gSetup;
  if (!s || !font) return;
  image.setPicture(font->renderText(text, &s->palettes[palette]));
}

void drawTextWithBox(platform::Image& image, const char* text, bool ticked, int palette) {
  state::SETUP* s = state::gSetup;
  if (!s || !s->font16) return;
  image.setPicture(s->font16->renderTextWithIcon(text, &s->palettes[palette], s->clickBox.get(), ticked ? 1 : 0));
}

void drawProgressBar(platform::Image& image, std::int32_t percent) {
  state::SETUP* s = state::gSetup;
  if (!s) return;
  image.setPicture(skin::makeProgressBar(percent, s->palettes[state::kPaletteTextHot]).get());
}

bool drawDialogBackground(platform::Image& image, const char* spriteName, std::uint32_t variant) {
  state::SETUP* s = state::gSetup;
  if (!s) return false;
  std::uint32_t length = 0;
  std::uint8_t* bytes = s->takePackageFile((s->dirImages.str() + spriteName).c_str(), length);
  if (!bytes) return false;
  auto picture = skin::dialogBackground(bytes, length, s->palettes[state::kPaletteText], variant);
  // Released before the result is checked, so a failed decode frees the buffer too.
  std::free(bytes);
  if (!picture) return false;
  image.setPicture(picture.get());
  return true;
}

namespace {
void play(const state::ByteBuffer& sound, unsigned flags) { platform::playSound(sound.data, sound.length, flags); }
}  // namespace

void playClick() {
  if (state::gSetup) play(state::gSetup->clickSound, platform::kSoundAsync);
}

void playHover() {
  if (state::gSetup) play(state::gSetup->hoverSound, platform::kSoundAsync | platform::kSoundNoStop);
}

void playClickAndWait() {
  if (state::gSetup) play(state::gSetup->clickSound, platform::kSoundSync);
}

}  // namespace ui
