// Writes the small seed files of the skin fuzzers.
#include <cstdio>
#include <string>
#include <vector>

#include "dc6write.h"

namespace {

// Generates pictures, glyphs, metric tables and palettes by formula and writes them below one
// folder, by default "corpus". Sprites go through the dc6write encoder, while font inputs are put
// together by hand in the layout that the font fuzzer takes apart. The folders must already exist,
// since save creates none and only reports a file it cannot open.
dc6write::Picture picture(std::uint32_t w, std::uint32_t h, int seed) {
  dc6write::Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  // Runs of three background pixels come back every 15: with seed 1, pixels 12 to 14 are 0.
  for (std::size_t i = 0; i < p.pixels.size(); ++i)
    p.pixels[i] = ((i / 3 + seed) % 5) ? static_cast<std::uint8_t>(i * 7 + seed) : 0;
  return p;
}

// Mostly background, so that a picture needing tiles stays a small file.
dc6write::Picture sparse(std::uint32_t w, std::uint32_t h) {
  dc6write::Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; y += 29)
    for (std::uint32_t x = 0; x < w; x += 37) p.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(1 + x + y);
  return p;
}

void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
}

std::vector<std::uint8_t> metrics(int entries) {
  // A 12-byte header is followed by 14 bytes per entry, so 20 entries make 292 bytes. The count is
  // stored in one byte, which limits entries to 255.
  std::vector<std::uint8_t> t = {'W', 'o', 'o', '!', 1, 0, 0, 0, static_cast<std::uint8_t>(entries), 0, 0, 0};
  for (int i = 0; i < entries; ++i) {
    // Entry i names image 32 + i; 20 entries reach image 51, within the 64 glyphs drawn in main.
    std::uint8_t glyph = static_cast<std::uint8_t>(32 + i);
    std::vector<std::uint8_t> e = {0, 0, 0, static_cast<std::uint8_t>(i % 3 ? 4 + i % 5 : 0), 1, 0, 0, 0, glyph, 0, 0,
                                   0, 0, 0};
    t.insert(t.end(), e.begin(), e.end());
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "corpus";
  // Sprites: one small frame; a picture that needs tiles on both sides; two pictures.
  save(dir + "/dc6/frame", dc6write::writeDc6({picture(12, 7, 1)}));
  // 260 by 258 is just over 256 in both directions; the second picture of the next seed is over in
  // width only.
  save(dir + "/dc6/tiled", dc6write::writeDc6({sparse(260, 258)}));
  save(dir + "/dc6/two", dc6write::writeDc6({picture(5, 4, 3), sparse(257, 3)}));
  save(dir + "/dc6/full_tile", dc6write::buildFile({dc6write::encodeFrame(picture(256, 2, 5))}));

  // Fonts: glyphs 0..63 of a few sizes, a metric table, a text.
  std::vector<dc6write::Picture> glyphs;
  for (int k = 0; k < 64; ++k) glyphs.push_back(picture(1 + k % 4, 2 + k % 3, k));
  std::vector<std::uint8_t> sprite = dc6write::writeDc6(glyphs);
  for (int variant = 0; variant < 2; ++variant) {
    std::vector<std::uint8_t> table = metrics(variant ? 20 : 3);
    // Both lengths are stored low byte first in 16 bits, so 292 becomes 0x24 0x01. Sprite and
    // table must each stay below 65536 bytes, or the fuzzer would split the input in the wrong
    // place.
    std::vector<std::uint8_t> input = {
        static_cast<std::uint8_t>(sprite.size()), static_cast<std::uint8_t>(sprite.size() >> 8),
        static_cast<std::uint8_t>(table.size()), static_cast<std::uint8_t>(table.size() >> 8),
        static_cast<std::uint8_t>(variant)};
    input.insert(input.end(), sprite.begin(), sprite.end());
    input.insert(input.end(), table.begin(), table.end());
    // The literal is split because a hex escape takes every hex digit after it, and the "e" would
    // become part of \xE8.
    std::string text = variant ? "\xE8"
                                 "e\x9A"
                                 "tina 1!"
                               : "AB ?";
    input.insert(input.end(), text.begin(), text.end());
    save(dir + "/font/font" + std::to_string(variant), input);
  }

  // Palettes: a whole one of 256 colours, and one with bytes to spare behind it.
  std::vector<std::uint8_t> palette(768);
  // Colour 10 gets the bytes 10, 245 and 160: one rises, one falls, and the third is i * 5 cut to
  // a byte. Unequal channels make a swapped byte order visible.
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<std::uint8_t>(i % 3 == 0 ? i / 3 : i % 3 == 1 ? 255 - i / 3 : i * 5);
  save(dir + "/palette/gradient", palette);
  // Only 32 bytes are appended; the first 768 remain the gradient.
  palette.resize(800, 0x20);
  save(dir + "/palette/trailing", palette);
  return 0;
}
