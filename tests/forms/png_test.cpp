// Frames saved as PNG and read back with zlib, independently of the writer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "forms/pictures.h"
#include "platform/forms.h"
#include "platform/forms_png.h"
#include "support/temp_dir.h"

using namespace platform;

namespace {

// PNG stores its numbers most significant byte first. Each byte is widened to 32 bits before the
// shift, so a high first byte can't run into the sign of an int; 00 00 00 C8 gives 200.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Decodes what the writer makes (8-bit RGBA, any filter 0 stream); fails the test otherwise.
Frame readPng(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Frame frame;
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return frame;
  }
  std::vector<std::uint8_t> idat;
  bool ended = false;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so 12 bytes surround the data.
  // The loop condition makes the length and type readable; the check inside it covers the data
  // before anything reads that far.
  for (std::size_t pos = 8; pos + 12 <= png.size() && !ended;) {
    std::uint32_t length = be32(&png[pos]);
    if (pos + 12 + length > png.size()) {
      ADD_FAILURE() << "chunk runs past the end";
      return frame;
    }
    std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    const std::uint8_t* data = &png[pos + 8];
    // The CRC covers the type and the data but not the length, hence the start at pos + 4 and the
    // 4 extra bytes.
    uLong crc = crc32(0, &png[pos + 4], 4 + length);
    EXPECT_EQ(crc, be32(data + length)) << type;
    if (type == "IHDR") {
      frame.width = static_cast<std::int32_t>(be32(data));
      frame.height = static_cast<std::int32_t>(be32(data + 4));
      EXPECT_EQ(data[8], 8);  // bit depth
      EXPECT_EQ(data[9], 6);  // RGBA
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    pos += 12 + length;
  }
  EXPECT_TRUE(ended);
  std::size_t row = static_cast<std::size_t>(frame.width) * 4;
  // Every row has one filter byte ahead of its pixels: 7 x 5 gives (28 + 1) * 5 = 145 bytes.
  std::vector<std::uint8_t> raw((row + 1) * static_cast<std::size_t>(frame.height));
  // Goes in as the room in `raw` and comes back as the bytes written, so a stream that is too
  // short shows in the length check and one that is too long fails in uncompress.
  uLongf rawLength = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &rawLength, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(rawLength, raw.size());
  for (std::int32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* line = &raw[static_cast<std::size_t>(y) * (row + 1)];
    EXPECT_EQ(line[0], 0) << "filter of row " << y;
    // Filter 0 leaves the bytes as they are, so dropping the filter byte is all the decoding a row
    // needs.
    frame.rgba.insert(frame.rgba.end(), line + 1, line + 1 + row);
  }
  return frame;
}

Frame sampleFrame(std::int32_t w, std::int32_t h) {
  Form form;
  form.setClientSize(w, h);
  Image image(&form);
  // Leaves a margin of 3 columns and 2 rows of bare form on each side; at 7 x 5 the image is a
  // single pixel.
  image.setBounds(3, 2, w - 6, h - 4);
  image.setStretch(true);
  image.setTransparent(true);
  Bitmap8 pic = formstest::picture(
      16, 16, [](std::int32_t x, std::int32_t y) { return static_cast<std::uint8_t>((x ^ y) * 17); });
  image.setPicture(&pic);
  return form.compose();
}

TEST(Png, FrameReadsBackPixelForPixel) {
  // 200 x 100 needs more than one stored block (at most 65535 bytes each).
  for (auto [w, h] : {std::pair{7, 5}, std::pair{200, 100}}) {
    // The larger size makes (800 + 1) * 100 = 80100 raw bytes.
    Frame frame = sampleFrame(w, h);
    Frame back = readPng(encodePng(frame));
    EXPECT_EQ(back, frame) << w << " x " << h;
  }
}

TEST(Png, WritesTheFile) {
  testsupport::TempDir dir;
  Frame frame = sampleFrame(20, 10);
  std::string path = dir / "frame.png";
  ASSERT_TRUE(writePng(path, frame));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, encodePng(frame));
  EXPECT_EQ(readPng(bytes), frame);
  // Nothing creates the folder `missing`, so the file can't be opened and the writer has to report
  // it.
  EXPECT_FALSE(writePng(dir / "missing/frame.png", frame));
}

}  // namespace
