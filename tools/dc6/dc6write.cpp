/*
 * Turns pictures of palette bytes into the bytes of a DC6 file, with value 0 as background. Each
 * picture is cut into tiles, each tile's rows are run-length coded, and the coded frames of all
 * pictures are then joined into one list and laid out behind a header and a table of frame
 * offsets. Data passes by value from step to step, with no shared state.
 */
#include "dc6write.h"

#include <algorithm>

#include "platform/bytes.h"

namespace dc6write {

namespace {

using namespace skin::dc6layout;

// Overwrites in place and does not grow `out`, so the four bytes at `at` must already exist.
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) { platform::storeU32(out.data() + at, v); }

}  // namespace

// Rows are coded from the bottom up. `stride` is the distance between source rows, so a tile can
// be read out of a wider picture. With width 5, the row 0 0 5 7 0 becomes a skip of 2, a count of
// 2, the bytes 5 and 7, then the end code; an all-zero row is the end code alone.
std::vector<std::uint8_t> encodeRows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                     std::size_t stride) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = height; r-- > 0;) {
    const std::uint8_t* row = pixels + r * stride;
    // Trailing background needs no code: the row's end code leaves it untouched.
    std::size_t end = width;
    while (end > 0 && row[end - 1] == 0) --end;
    std::size_t i = 0;
    while (i < end) {
      // A run longer than kMaxRun is split: the next pass goes on from `j` with another code of
      // the same kind.
      std::size_t j = i;
      if (row[i] == 0) {
        while (j < end && row[j] == 0 && j - i < kMaxRun) ++j;
        out.push_back(static_cast<std::uint8_t>(kSkipFlag | (j - i)));
      } else {
        while (j < end && row[j] != 0 && j - i < kMaxRun) ++j;
        out.push_back(static_cast<std::uint8_t>(j - i));
        out.insert(out.end(), row + i, row + j);
      }
      i = j;
    }
    out.push_back(kEndOfRow);
  }
  return out;
}

Frame encodeFrame(const Picture& picture) {
  return {picture.width, picture.height,
          encodeRows(picture.pixels.data(), picture.width, picture.height, picture.width)};
}

// The offset table is reserved first and filled in as each frame's position becomes known.
std::vector<std::uint8_t> buildFile(const std::vector<Frame>& frames, std::uint32_t version, std::uint32_t terminator) {
  std::vector<std::uint8_t> out(kHeaderBytes + kFrameTableEntryBytes * frames.size());
  putU32(out, kVersionAt, version);
  putU32(out, kFlagsAt, 1);
  putU32(out, kEncodingAt, 0);
  putU32(out, kTerminatorAt, terminator);
  putU32(out, kDirectionsAt, 1);
  putU32(out, kFrameCountAt, static_cast<std::uint32_t>(frames.size()));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    const std::size_t header = out.size();
    const auto codes = static_cast<std::uint32_t>(f.codes.size());
    putU32(out, kHeaderBytes + kFrameTableEntryBytes * i, static_cast<std::uint32_t>(header));
    out.resize(header + kFrameHeaderBytes);
    putU32(out, header + kFrameFlipAt, 0);
    putU32(out, header + kFrameWidthAt, f.width);
    putU32(out, header + kFrameHeightAt, f.height);
    putU32(out, header + kFrameOffsetXAt, 0);
    putU32(out, header + kFrameOffsetYAt, f.height);  // the baseline sits under the frame
    putU32(out, header + kFrameUnknownAt, 0);
    // The offset just past this frame's trailer, which is where the next frame's header starts.
    putU32(out, header + kFrameNextBlockAt,
           static_cast<std::uint32_t>(header + kFrameHeaderBytes + codes + kFrameTrailerBytes));
    putU32(out, header + kFrameLengthAt, codes);
    out.insert(out.end(), f.codes.begin(), f.codes.end());
    for (std::size_t b = 0; b < kFrameTrailerBytes; ++b) out.push_back(static_cast<std::uint8_t>(terminator));
  }
  return out;
}

std::vector<Frame> tileFrames(const Picture& picture) {
  const std::uint32_t W = picture.width, H = picture.height;
  if (W <= kTile && H <= kTile && W != kTile && H != kTile) return {encodeFrame(picture)};

  std::vector<std::uint32_t> columns, rows;
  for (std::uint32_t x = 0; x < W; x += kTile) columns.push_back(std::min(kTile, W - x));
  // A full last tile is followed by an empty one, so each row of tiles ends in one narrower than
  // kTile: a width of 2 * kTile gives kTile, kTile, 0, while kTile + 1 gives kTile, 1.
  if (columns.empty() || columns.back() == kTile) columns.push_back(0);
  for (std::uint32_t y = 0; y < H; y += kTile) rows.push_back(std::min(kTile, H - y));
  if (rows.empty() || rows.back() == kTile) rows.push_back(0);

  std::vector<Frame> frames;
  std::uint32_t y = 0;
  for (std::uint32_t h : rows) {
    std::uint32_t x = 0;
    for (std::uint32_t w : columns) {
      const std::uint8_t* origin = picture.pixels.data() + static_cast<std::size_t>(y) * W + x;
      frames.push_back({w, h, encodeRows(origin, w, h, W)});
      x += w;
    }
    y += h;
  }
  return frames;
}

std::vector<std::uint8_t> writeDc6(const std::vector<Picture>& pictures) {
  std::vector<Frame> frames;
  for (const Picture& p : pictures) {
    std::vector<Frame> more = tileFrames(p);
    frames.insert(frames.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return buildFile(frames);
}

}  // namespace dc6write
