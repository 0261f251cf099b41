// Writing DC6 sprites: run-length coding of frames, the file layout, and the tiling of pictures
// larger than 256 so that the decoder's tile rule joins them back into the same pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "skin/dc6_layout.h"

namespace dc6write {

// An 8-bit picture: palette indices, top row first. Index 0 is the empty background.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// One frame as stored: its size and its encoded pixel data.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> codes;
};

inline constexpr std::uint32_t kTerminatorEE = skin::dc6layout::kTerminatorEE;

// Encodes `height` rows of `width` pixels, starting at `pixels` with `stride` bytes per row
// (top row first), into the format's codes: rows from the bottom up, runs of index 0 as skips,
// other pixels as literal runs of at most 127, every row closed by its end code.
std::vector<std::uint8_t> encodeRows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     std::size_t stride);

Frame encodeFrame(const Picture& picture);

// The file for the given frames, in order. `version` and `terminator` are there so that tests
// can write the files the decoder must refuse.
std::vector<std::uint8_t> buildFile(const std::vector<Frame>& frames, std::uint32_t version = skin::dc6layout::kVersion,
                                    std::uint32_t terminator = kTerminatorEE);

// The frames that store one picture. A picture up to 256 on both sides, and not exactly 256 on
// either, is one frame. Any other is cut into tiles of 256 x 256, row by row, the last column
// and row taking what is left. A row whose tiles are all 256 wide gets a closing frame of width
// 0, and an image whose last row is 256 high gets a closing row of height 0, so that the tile
// rule always ends the row and the image where the picture ends.
std::vector<Frame> tileFrames(const Picture& picture);

// A whole file holding the pictures, one image each, in order.
std::vector<std::uint8_t> writeDc6(const std::vector<Picture>& pictures);

}  // namespace dc6write
