// A font from outside: its sprite, its metric table and texts rendered with it.
// Input: u16 sprite length, u16 table length, u8 icon image, sprite, table, then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "skin/dc6.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::size_t spriteLength = data[0] | (data[1] << 8);
  std::size_t tableLength = data[2] | (data[3] << 8);
  std::uint8_t iconImage = data[4];
  data += 5;
  size -= 5;
  if (spriteLength > size) spriteLength = size;
  if (tableLength > size - spriteLength) tableLength = size - spriteLength;
  std::string text(reinterpret_cast<const char*>(data + spriteLength + tableLength), size - spriteLength - tableLength);

  skin::DC6 font(data, static_cast<std::uint32_t>(spriteLength));
  font.loadMetrics(data + spriteLength, static_cast<std::uint32_t>(tableLength));
  skin::LogPalette palette;
  font.renderText(text.c_str(), &palette);
  font.renderTextWithIcon(text.c_str(), nullptr, &font, iconImage);
  return 0;
}
