// The skin's pictures, painted by code at build time: stone walls and slabs, bevelled metal
// frames, gothic corner pieces, an engraved title and a sigil for the main window, the dialogs'
// backgrounds and the check box. The main backgrounds get palettes of their own; the rest are
// reduced to the built-in palette, in which the installer shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dc6write.h"
#include "fonts.h"

namespace pack {

struct PalettedPicture {
  dc6write::Picture picture;
  std::vector<std::uint8_t> palette;  // 768 bytes, red, green, blue
};

// The main window's background, 600 x 439: the classic game's or the expansion's.
bool mainBackground(bool expansion, const std::string& fontDir, PalettedPicture& out, std::string& error);

// "blankbckg2.dc6" (373 x 373; image 0 plain for the report, image 1 with the install dialog's
// heading plaque) and "PopUpOKCancel2.dc6" (264 x 176), in the built-in palette.
dc6write::Picture choiceDialogBackground(bool heading);
dc6write::Picture questionDialogBackground();

// The check box: image 0 empty, image 1 checked; built-in palette, its frame and mark in the
// small font's ramp so that a highlighted choice line turns the box red with its text.
std::vector<dc6write::Picture> clickBoxImages();

// The program's icon: the expansion's sigil on a tile of its stone, `size` x `size` RGBA pixels
// (straight alpha), painted at 256 pixels and reduced by area averaging.
std::vector<std::uint8_t> programIcon(int size);

// A caption drawn with a built font, glyph after glyph (the way the installer draws text).
dc6write::Picture caption(const BuiltFont& font, const std::string& cp1250Text);

}  // namespace pack
