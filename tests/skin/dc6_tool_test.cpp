// brevanta-dc6 as other programs use it: its commands, outputs and error lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <sys/wait.h>

#include "png_io.h"
#include "fixtures.h"
#include "support/temp_dir.h"

namespace {

// What one run of the tool left behind. exitCode is -1 if the command did not end by exiting, so a
// crash matches none of the codes the tests expect (0, 1 and 2). err can hold text after a success
// too, since notes on changed pixels go there.
struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs the tool through the shell with both streams sent to files in dir, then reads those files
// back. The next run in the same dir overwrites them, which is why ToolRun keeps copies. args is
// pasted in as it stands and split by the shell, so an argument with spaces must bring its own
// quotes.
ToolRun run(const testsupport::TempDir& dir, const std::string& args) {
  std::string command = std::string(DC6_TOOL) + " " + args + " >" + (dir / "stdout") + " 2>" + (dir / "stderr");
  int rc = std::system(command.c_str());
  auto out = testsupport::readBytes(dir / "stdout"), err = testsupport::readBytes(dir / "stderr");
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

// The sprite made from no bytes serves only as the object to call loadPalette on; the colours land
// in p. The tests build their pictures from these colours, so that --builtin finds an exact match
// for each opaque pixel.
skin::LogPalette builtin() {
  skin::LogPalette p;
  skin::DC6 holder(nullptr, 0);
  holder.loadPalette(p, skin::kBuiltinPalette.data(), skin::kPaletteFileBytes, skin::kOrderBgr);
  return p;
}

TEST(Dc6Tool, TiledPictureMakesTheRoundTripPixelForPixel) {
  testsupport::TempDir dir;
  // Colours of the built-in palette and transparent areas, on a picture that needs tiles.
  dc6write::RgbaImage art = dc6write::toRgba(skintest::pattern(700, 530), builtin());
  std::string error;
  ASSERT_TRUE(dc6write::writePng(dir / "art.png", art, error)) << error;

  ToolRun to = run(dir, "frompng " + (dir / "art.png") + " " + (dir / "art.dc6") + " --builtin");
  ASSERT_EQ(to.exitCode, 0) << to.err;
  ToolRun info = run(dir, "info " + (dir / "art.dc6"));
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.out, "status 0\nimages 1\nimage 0: 700 x 530\n");

  // The same palette has to be named on the way back, because the sprite stores indices and not
  // colours.
  ToolRun back = run(dir, "topng " + (dir / "art.dc6") + " " + (dir / "back.png") + " --builtin --image 0");
  ASSERT_EQ(back.exitCode, 0) << back.err;
  dc6write::RgbaImage again;
  ASSERT_TRUE(dc6write::readPng(dir / "back.png", again, error)) << error;
  EXPECT_EQ(again.width, art.width);
  EXPECT_EQ(again.height, art.height);
  // The comparison covers the alpha bytes too, so index 0 has to come back as transparent and
  // every other index as opaque.
  EXPECT_TRUE(again.pixels == art.pixels);
}

TEST(Dc6Tool, SeveralInputsGiveSeveralImagesShownSideBySide) {
  testsupport::TempDir dir;
  std::string error;
  // A palette file whose entry i is (i, i, 255 - i); opaque black must not become index 0.
  std::vector<std::uint8_t> dat;
  for (int i = 0; i < 256; ++i)
    dat.insert(dat.end(),
               {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i)});
  dir.write("p.dat", dat);
  dc6write::RgbaImage a{3, 2, std::vector<std::uint8_t>(24, 0)}, b{2, 4, std::vector<std::uint8_t>(32, 0)};
  // This colour equals entry 0 of the palette file exactly. Index 0 stands for transparent, so the
  // fit has to pass it over and take entry 1, (1, 1, 254), the nearest of the rest.
  for (int i = 0; i < 6; ++i) a.pixels[4 * i + 2] = 255, a.pixels[4 * i + 3] = 255;  // opaque (0, 0, 255)
  // (9, 9, 246) is entry 9 exactly, as 255 - 9 = 246.
  for (int i = 0; i < 8; ++i)
    b.pixels[4 * i + 0] = b.pixels[4 * i + 1] = 9, b.pixels[4 * i + 2] = 246, b.pixels[4 * i + 3] = 255;
  // Only the alpha is cleared and the colour stays that of entry 9, so the 0 expected at the start
  // of image 1 can come only from the transparency.
  b.pixels[3] = 0;  // one transparent pixel
  ASSERT_TRUE(dc6write::writePng(dir / "a.png", a, error));
  ASSERT_TRUE(dc6write::writePng(dir / "b.png", b, error));

  // The last file name is the output and the ones before it are inputs, whose order gives the
  // image numbers.
  ToolRun to = run(dir, "frompng " + (dir / "a.png") + " " + (dir / "b.png") + " " + (dir / "ab.dc6") + " --palette " +
                            (dir / "p.dat"));
  ASSERT_EQ(to.exitCode, 0) << to.err;
  auto bytes = testsupport::readBytes(dir / "ab.dc6");
  auto sprite = skintest::decode(bytes);
  ASSERT_EQ(sprite->imageCount, 2u);
  EXPECT_EQ(skintest::imageBytes(*sprite, 0), std::vector<std::uint8_t>(6, 1));  // nearest besides index 0
  EXPECT_EQ(skintest::imageBytes(*sprite, 1), (std::vector<std::uint8_t>{0, 9, 9, 9, 9, 9, 9, 9}));

  // Without --image the images are laid in a row: the width is 3 + 2 = 5 and the height that of
  // the taller one, 4. Image 0 has only 2 rows, so the area under it has to be filled.
  ToolRun sheet = run(dir, "topng " + (dir / "ab.dc6") + " " + (dir / "sheet.png") + " --palette " + (dir / "p.dat"));
  ASSERT_EQ(sheet.exitCode, 0) << sheet.err;
  dc6write::RgbaImage shown;
  ASSERT_TRUE(dc6write::readPng(dir / "sheet.png", shown, error));
  EXPECT_EQ(shown.width, 5u);
  EXPECT_EQ(shown.height, 4u);
  EXPECT_EQ(shown.pixels[(3 * 5 + 0) * 4 + 3], 0);  // below image 0: transparent
  // Row 1, column 4 of the sheet is column 1 of image 1, whose red value is 9.
  EXPECT_EQ(shown.pixels[(1 * 5 + 4) * 4 + 0], 9);  // image 1 begins at column 3
}

TEST(Dc6Tool, TextIsRenderedWithTheFontsMetrics) {
  testsupport::TempDir dir;
  // Every glyph is 2 x 5, and only 'A' gets an advance. The others keep advance 0 and so take up
  // the width of their image.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes(256, {2, 5});
  dir.write("f.dc6", skintest::fontFile(sizes));
  dir.write("f.tbl", skintest::metricTable({{'A', 4}}));
  ToolRun r = run(dir, "text " + (dir / "f.dc6") + " " + (dir / "f.tbl") + " 'AžB' " + (dir / "t.png"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  dc6write::RgbaImage png;
  std::string error;
  ASSERT_TRUE(dc6write::readPng(dir / "t.png", png, error));
  // 'A' takes its advance of 4, ž and 'B' their image width of 2 each. If the two UTF-8 bytes of ž
  // were drawn as two glyphs, the width would be 10.
  EXPECT_EQ(png.width, 4u + 2 + 2);
  EXPECT_EQ(png.height, 5u);
  EXPECT_EQ(png.pixels[3 * 4 + 3], 0);  // past glyph A's own width: background, transparent
}

// Each failure: exit 1, the operation and its status, then the file and the reason.
TEST(Dc6Tool, FailuresExitOneWithTheirStatusTheFileAndTheReason) {
  testsupport::TempDir dir;
  dir.write("bad.dc6", dc6write::buildFile({}, 5));
  // One byte less than the 768 that 256 entries of three bytes need.
  dir.write("short.dat", std::vector<std::uint8_t>(767, 1));
  // A single image, so --image 1 is the first number out of range.
  dir.write("one.dc6", dc6write::writeDc6({skintest::pattern(4, 4)}));
  struct Case {
    std::string args;
    std::string err;
  };
  // The system's own reasons are taken from strerror, so the expected text follows the C library
  // in use. In the last case the output path is the directory itself, which cannot be opened for
  // writing.
  const Case cases[] = {
      {"info " + (dir / "bad.dc6"),
       "error: decode status -3\n" + (dir / "bad.dc6") +
           ": not a DC6 sprite (wrong version or terminator, or a header outside the bytes)\n"},
      {"info " + (dir / "missing.dc6"),
       "error: read status -2\n" + (dir / "missing.dc6") + ": " + std::strerror(ENOENT) + "\n"},
      {"topng " + (dir / "one.dc6") + " " + (dir / "o.png") + " --image 1",
       "error: choose image status -5\n" + (dir / "one.dc6") + ": no image 1 (it has 1)\n"},
      {"topng " + (dir / "one.dc6") + " " + (dir / "o.png") + " --palette " + (dir / "short.dat"),
       "error: palette status -5\n" + (dir / "short.dat") + ": shorter than 768 bytes\n"},
      {"topng " + (dir / "one.dc6") + " " + dir.str() + " --builtin",
       "error: write status -4\n" + dir.str() + ": " + std::strerror(EISDIR) + "\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(dir, c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_EQ(r.err, c.err);
  }
  // a.png does not exist in this directory, so the result also shows that the arguments are
  // checked before a file is read: the code is 2 for wrong usage, not 1 for a failed operation.
  ToolRun usage = run(dir, "frompng " + (dir / "a.png") + " " + (dir / "o.dc6"));  // no palette named
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(usage.err,
            "brevanta-dc6: frompng needs --palette FILE.dat or --builtin\n"
            "usage: brevanta-dc6 info|topng|frompng|text ... (brevanta-dc6 --help)\n");
  EXPECT_EQ(run(dir, "").exitCode, 2);  // without arguments
}

// Fitting a picture to the palette tells what it changed; half-transparent pixels, whose look a
// sprite cannot keep, are refused unless --quantize asks for them to be made whole.
TEST(Dc6Tool, FittingToThePaletteSaysWhatItChanged) {
  testsupport::TempDir dir;
  const skin::LogPalette palette = builtin();
  // 8 x 4 pixels of palette colours (index 0 transparent) ...
  const dc6write::RgbaImage exact = dc6write::toRgba(skintest::pattern(8, 4), palette);
  // Holes are the pixels with x < 5 and y < 3, 15 of the 32, which leaves 17 opaque ones. The
  // count is taken from the picture so that the expected message follows the pattern if it
  // changes.
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < exact.pixels.size(); i += 4) opaque += exact.pixels[i] == 255;
  // Guards the indexing of alphas below, which needs at least two opaque pixels.
  ASSERT_GT(opaque, 4u);
  // ... with a hue the palette lacks on every opaque pixel ...
  dc6write::RgbaImage shifted = exact;
  for (std::size_t i = 0; i < shifted.pixels.size(); i += 4)
    if (shifted.pixels[i + 3] == 255) shifted.pixels[i + 2] = static_cast<std::uint8_t>(shifted.pixels[i + 2] ^ 0x5);
  // ... and half transparent in two of its opaque pixels (one stays, one goes).
  dc6write::RgbaImage half = exact;
  // Holds the offsets of the alpha bytes of the first two opaque pixels, not pixel numbers.
  std::vector<std::size_t> alphas;
  for (std::size_t i = 3; i < half.pixels.size() && alphas.size() < 2; i += 4)
    if (half.pixels[i] == 255) alphas.push_back(i);
  // 128 of 255 is just over half and becomes opaque under --quantize; 100 is below half and
  // becomes transparent. Both count as changed.
  half.pixels[alphas[0]] = 128;
  half.pixels[alphas[1]] = 100;
  std::string error;
  for (const auto& [name, picture] : {std::pair{"exact.png", &exact}, {"shifted.png", &shifted}, {"half.png", &half}})
    ASSERT_TRUE(dc6write::writePng(dir / name, *picture, error)) << error;

  struct Case {
    const char* input;
    const char* options;
    int exitCode;
    std::string err;
  } cases[] = {
      {"exact.png", "--builtin", 0, ""},
      {"shifted.png", "--builtin", 0,
       (dir / "shifted.png") + ": " + std::to_string(opaque) + " of 32 pixels changed colour to fit the palette\n"},
      {"half.png", "--builtin", 1,
       "error: fit status -3\n" + (dir / "half.png") +
           ": 2 pixels are partly transparent, which a sprite cannot hold (--quantize makes those below half opaque "
           "transparent and the others opaque)\n"},
      {"half.png", "--builtin --quantize", 0,
       (dir / "half.png") + ": 2 partly transparent pixels made transparent or opaque\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options);
    // A file left by the case before would hide a missing output, or look like one written by the
    // refused half.png.
    std::filesystem::remove(dir / "out.dc6");
    ToolRun r = run(dir, "frompng " + (dir / c.input) + " " + (dir / "out.dc6") + " " + c.options);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    // A refused picture must leave no output file behind.
    EXPECT_EQ(std::filesystem::exists(dir / "out.dc6"), c.exitCode == 0);
  }
}

// "-" is standard input or output: a picture goes through a pipe both ways unchanged.
TEST(Dc6Tool, ADashIsStandardInputOrOutput) {
  testsupport::TempDir dir;
  const dc6write::RgbaImage art = dc6write::toRgba(skintest::pattern(9, 7), builtin());
  std::string error;
  ASSERT_TRUE(dc6write::writePng(dir / "art.png", art, error)) << error;
  const std::string pipeline = std::string(DC6_TOOL) + " frompng - - --builtin <" + (dir / "art.png") + " | " +
                               DC6_TOOL + " topng - - --builtin >" + (dir / "back.png");
  // The shell reports the status of the last command in a pipe, so a failing frompng shows up only
  // through what topng makes of its output.
  ASSERT_EQ(std::system(pipeline.c_str()), 0);
  dc6write::RgbaImage back;
  ASSERT_TRUE(dc6write::readPng(dir / "back.png", back, error)) << error;
  EXPECT_EQ(back.width, art.width);
  EXPECT_TRUE(back.pixels == art.pixels);
}

}  // namespace
