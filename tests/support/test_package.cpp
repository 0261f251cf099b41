/*
 * Makes small fonts, metric tables, pictures, palettes, sounds and a versioned executable in
 * memory, and packs named byte blocks into an archive. The TestPackage constructor fills `files`
 * with the output of these makers; a test then changes `files` or `damaged` before it calls
 * build(), which reads both maps anew each time, or write(), which saves the result of build().
 * The contents follow from fixed formulas and the arguments alone, so a test can compute what it
 * expects to see.
 */
#include "support/test_package.h"

#include <algorithm>
#include <cstring>

#include "dc6write.h"
#include "mpqbuild.h"
#include "pe_writer.h"

namespace testsupport {

std::vector<std::uint8_t> testFont(std::uint32_t height) {
  std::vector<dc6write::Picture> glyphs;
  for (std::uint32_t g = 0; g < 256; ++g) {
    dc6write::Picture p;
    // Widths run from 4 to 8 and repeat: glyph 7 is 4 + 7 % 5 = 6 wide. A test can so notice a
    // wrong glyph by its width.
    p.width = 4 + g % 5;
    p.height = height;
    p.pixels.assign(p.width * p.height, 0);
    // Draws one upright stroke in column 1, leaving the first and last rows at 0. The test is y +
    // 1 < height because height - 1 would wrap around for a height of 0. Stroke values are 1 to
    // 200, so they differ from the background.
    for (std::uint32_t y = 1; y + 1 < height; ++y) p.pixels[y * p.width + 1] = static_cast<std::uint8_t>(1 + g % 200);
    glyphs.push_back(p);
  }
  return dc6write::writeDc6(glyphs);
}

std::vector<std::uint8_t> testMetrics(std::uint8_t advance) {
  // A header of 12 bytes, then 256 entries of 14 bytes, 3596 in all; the entry of glyph 65 starts
  // at 12 + 14 * 65 = 922.
  std::vector<std::uint8_t> t(12 + 14 * 256, 0);
  std::memcpy(t.data(), "Woo!", 4);
  t[4] = 1;
  t[8] = 0;
  t[9] = 1;  // 256 entries
  for (int g = 0; g < 256; ++g) {
    std::uint8_t* e = &t[12 + 14 * static_cast<std::size_t>(g)];
    e[3] = advance;
    // The glyph's own number, low byte first; it is below 256, so the high byte stays 0.
    e[8] = static_cast<std::uint8_t>(g);
    e[9] = 0;
  }
  return t;
}

std::vector<std::uint8_t> testPicture(std::uint32_t width, std::uint32_t height) {
  dc6write::Picture p;
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<std::size_t>(width) * height);
  // The value depends on x + y, so it changes along both axes and a shifted or swapped picture
  // shows. It runs from 1 to 250 and starts again: at x + y = 250 it is 1.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) p.pixels[y * width + x] = static_cast<std::uint8_t>(1 + (x + y) % 250);
  return dc6write::writeDc6({p});
}

std::vector<std::uint8_t> testPaletteFile(std::uint8_t tint) {
  std::vector<std::uint8_t> p(768);
  // Each entry has three bytes: the first rises with the index, the third falls, and the middle
  // one is the tint. Entry 10 is 10, tint, 245, so palettes of different tints differ in every
  // entry.
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<std::uint8_t>(i);
    p[3 * i + 1] = tint;
    p[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
  }
  return p;
}

std::vector<std::uint8_t> testWav(std::uint32_t samples, std::uint8_t level) {
  std::vector<std::uint8_t> w(44 + samples);
  // Writes the low byte first whatever the host's own byte order, as WAV requires.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::memcpy(&w[0], "RIFF", 4);
  // RIFF counts what follows its first 8 bytes: 400 samples make a file of 444 bytes and a size of
  // 436 here.
  put32(4, 36 + samples);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put32(20, 1 | (1u << 16));  // PCM, mono
  put32(24, 22050);
  put32(28, 22050);
  put32(32, 1 | (8u << 16));  // block align 1, 8 bits
  std::memcpy(&w[36], "data", 4);
  put32(40, samples);
  // A square wave around 128, the silence of 8-bit sound, which changes side every 20 samples.
  // Level 40 gives 88 and 168; a level above 127 would wrap around in the byte.
  for (std::uint32_t i = 0; i < samples; ++i)
    w[44 + i] = static_cast<std::uint8_t>(128 + ((i / 20) % 2 ? level : -level));
  return w;
}

std::vector<std::uint8_t> versionedExe(const char* fileVersion) {
  // The layout takes only the address of `v`, so `v` must live until buildImage returns.
  pe::VersionFields v;
  v.strings = {{"FileVersion", fileVersion}};
  pe::ImageLayout image;
  image.version = &v;
  return pe::buildImage(image);
}

TestPackage::TestPackage() {
  put("installer\\signature", "Brevanta 2.1.0.b5 FINAL 4711");
  put("installer\\fonts\\font16.dc6", testFont(10));
  put("installer\\fonts\\font16.tbl", testMetrics(6));
  put("installer\\fonts\\font42.dc6", testFont(14));
  put("installer\\fonts\\font42.tbl", testMetrics(9));
  // Two pictures of 12 x 12 = 144 pixels, each of one value (3 and 7), so a test can tell which
  // one is drawn.
  put("installer\\images\\clickbox.dc6",
      dc6write::writeDc6({{12, 12, std::vector<std::uint8_t>(144, 3)}, {12, 12, std::vector<std::uint8_t>(144, 7)}}));
  put("installer\\images\\background.dc6", testPicture(600, 439));
  put("installer\\images\\backgroundE.dc6", testPicture(600, 439));
  put("installer\\images\\blankbckg2.dc6", testPicture(373, 373));
  put("installer\\images\\PopUpOKCancel2.dc6", testPicture(264, 176));
  put("installer\\palette\\back.dat", testPaletteFile(10));
  put("installer\\palette\\backE.dat", testPaletteFile(20));
  put("installer\\palette\\f42yellow.dat", testPaletteFile(200));
  put("installer\\palette\\f42red.dat", testPaletteFile(30));
  put("installer\\palette\\f16red.dat", testPaletteFile(40));
  put("installer\\audio\\ClickItem.wav", testWav(400, 40));
  put("installer\\audio\\HoverItem.wav", testWav(200, 20));
  put("installer\\audio\\StartSetup.wav", testWav(800, 60));
}

std::vector<std::uint8_t> TestPackage::build() const {
  mpqbuild::Settings settings;
  // MPQ hash tables have a power of two as their size, and each stored name takes a slot; both
  // maps together must fit.
  settings.hashTableSize = 256;
  mpqbuild::ArchiveBuilder b(settings);
  // The map gives the names in sorted order, so the archive does not depend on the order of the
  // put() calls.
  for (const auto& [name, bytes] : files)
    b.add(name, bytes,
          mpqbuild::ArchiveBuilder::canCompress() ? mpqbuild::Storage::imploded : mpqbuild::Storage::plain);
  for (const auto& [name, bytes] : damaged) {
    // The first sector is kept whole and only the second is spoiled. For 5000 bytes the reader
    // gets 4096, then needs 904 more from the five bytes given to addSectors. The min keeps the
    // copy inside shorter input.
    std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4096));
    b.addSectors(name, static_cast<std::uint32_t>(bytes.size()), {first, {0x02, 0x78, 0x9C, 0x03, 0x00}},
                 mpqbuild::kFlagFile | mpqbuild::kFlagCompressed);
  }
  std::vector<std::uint8_t> out;
  b.build(out);
  return out;
}

void TestPackage::write(const std::string& path) const {
  // Built before the file is opened, so an exception from the builder leaves no empty file behind.
  auto bytes = build();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace testsupport
