// What every skinned window of the installer does the same way: texts drawn with the game's
// fonts in one of SETUP's palettes, and the click and hover sounds.
#pragma once

#include <cstdint>

#include "platform/forms.h"
#include "skin/dc6.h"

namespace ui {

// Renders `text` with `font` in SETUP's palette `palette` and puts the picture into `image`. An
// empty text gives an empty picture, so an item without a label stays invisible.
void drawText(platform::Image& image, skin::DC6* font, const char* text, int palette);

// The check box of a choice line in front of its caption (image 0 empty box, 1 ticked).
void drawTextWithBox(platform::Image& image, const char* text, bool ticked, int palette);

// The progress bar picture of a percentage.
void drawProgressBar(platform::Image& image, std::int32_t percent);

// A dialog's background sprite from the package (its image `variant`, or image 0 when it has no
// such image); false (and the image left as it is) when it cannot be read or decoded. Nothing is
// reported: the dialog simply has no picture.
bool drawDialogBackground(platform::Image& image, const char* spriteName, std::uint32_t variant = 0);

// A click: the click sound, started and left playing.
void playClick();
// A new highlight: the hover sound, unless another sound is still playing.
void playHover();
// The exit command's click: returns when the sound has ended, so it is heard before the end.
void playClickAndWait();

}  // namespace ui
