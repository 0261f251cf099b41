#include "skin/dc6.h"

#include "skin/copy_run.h"
#include "skin/dc6_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace skin {

namespace {

using namespace dc6layout;

// Every row of a frame costs at least its end code, and a frame is at most a tile wide (only a
// row's closing frame may be wider), so a file describes at most a tile's width of pixels per
// byte it holds. Images beyond that budget are treated like a failed allocation instead of being
// believed.
constexpr std::uint64_t kPixelsPerFileByte = 256;

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  platform::Bytes codes;
};

// Where the tile rule puts a frame: into which image, at which offset.
struct Placement {
  std::uint64_t image = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
};

struct Size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// Walks the frames with the tile rule: a 256-wide frame continues its row; any other frame ends
// the row, and unless it is 256 high it ends the image too. An image takes its width from its
// last row. Frames after the last completed image get an image number past the count.
void tileRule(const std::vector<Frame>& frames, std::vector<Placement>& place, std::vector<Size>& images) {
  std::uint64_t rowWidth = 0, height = 0, rowFrames = 0, rowsDone = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    place[i] = {images.size(), kTile * rowFrames, kTile * rowsDone};
    if (f.width == kTile) {
      rowWidth += kTile;
      ++rowFrames;
      continue;
    }
    std::uint64_t rowTotal = rowWidth + f.width;
    rowWidth = 0;
    rowFrames = 0;
    if (f.height == kTile) {
      height += kTile;
      ++rowsDone;
    } else {
      images.push_back({rowTotal, height + f.height});
      height = 0;
      rowsDone = 0;
    }
  }
}

}  // namespace

DC6::DC6(const std::uint8_t* data, std::uint32_t size) {
  using namespace dc6status;
  status = kOk;
  if (data == nullptr || size == 0) {
    status = kNoData;
    return;
  }
  platform::Bytes file(data, size);
  std::uint32_t version = 0, terminator = 0, frameCount = 0;
  if (!platform::readU32(file, kVersionAt, version) || version != kVersion ||
      !platform::readU32(file, kTerminatorAt, terminator) ||
      (terminator != kTerminatorEE && terminator != kTerminatorCD) ||
      !platform::readU32(file, kFrameCountAt, frameCount) ||
      !platform::inRange(file, kHeaderBytes, static_cast<std::uint64_t>(frameCount) * kFrameTableEntryBytes)) {
    status = kNotDc6;
    return;
  }

  // Every frame header must lie inside the file before anything is allocated; the count is
  // bounded by the file through the frame table.
  std::vector<Frame> frames;
  std::vector<Placement> place;
  std::vector<Size> sizes;
  try {
    frames.resize(frameCount);
    place.resize(frameCount);
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
    return;
  }
  for (std::uint32_t i = 0; i < frameCount; ++i) {
    std::uint32_t offset = platform::loadU32(data + kHeaderBytes + kFrameTableEntryBytes * static_cast<std::size_t>(i));
    std::uint32_t length = 0;
    if (!platform::inRange(file, offset, kFrameHeaderBytes)) {
      status = kNotDc6;
      return;
    }
    Frame& f = frames[i];
    f.width = platform::loadU32(data + offset + kFrameWidthAt);
    f.height = platform::loadU32(data + offset + kFrameHeightAt);
    length = platform::loadU32(data + offset + kFrameLengthAt);
    std::size_t start = offset + kFrameHeaderBytes;
    std::size_t available = file.size() - start;
    f.codes = file.subspan(start, std::min<std::size_t>(length, available));
  }

  try {
    tileRule(frames, place, sizes);
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
    return;
  }
  bool tiled = !sizes.empty();
  std::uint64_t count = tiled ? sizes.size() : frameCount;

  try {
    widths.assign(count, 0);
    heights.assign(count, 0);
    pixels.resize(count);
    advances.assign(count, 0);
    extraMetrics.assign(count, 0);
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
    return;
  }
  imageCount = static_cast<std::uint32_t>(count);

  // Sizes beyond 32 bits cannot come from a sound file; they are kept at the 32-bit ceiling and
  // such an image is refused by the pixel budget below.
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t k = 0; k < imageCount; ++k) {
    Size s = tiled ? sizes[k] : Size{frames[k].width, frames[k].height};
    widths[k] = static_cast<std::uint32_t>(std::min(s.width, kMax32));
    heights[k] = static_cast<std::uint32_t>(std::min(s.height, kMax32));
  }

  std::uint64_t budget = kPixelsPerFileByte * size;
  for (std::uint32_t k = 0; k < imageCount; ++k) {
    std::uint64_t w = widths[k], h = heights[k];
    bool fits = w == 0 || h <= budget / w;
    std::uint64_t count64 = fits ? w * h : 0;
    if (fits && count64 <= std::numeric_limits<std::size_t>::max()) {
      pixels[k].reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count64)]());
      if (pixels[k]) budget -= count64;
    }
    if (!pixels[k]) status = kNoImage;
  }

  for (std::uint32_t i = 0; i < frameCount; ++i) {
    if (tiled) {
      // Frames after the last completed image belong to none and are left out.
      if (place[i].image < imageCount)
        decodeFrame(frames[i].codes, static_cast<std::uint32_t>(place[i].image), place[i].x, place[i].y,
                    frames[i].height);
    } else {
      decodeFrame(frames[i].codes, i, 0, 0, frames[i].height);
    }
  }
}

DC6::~DC6() = default;

void DC6::decodeFrame(platform::Bytes codes, std::uint32_t image, std::uint64_t x, std::uint64_t y,
                      std::uint32_t frameHeight) {
  if (image >= imageCount || !pixels[image]) {
    status = dc6status::kNoImage;
    return;
  }
  const std::uint64_t W = widths[image], H = heights[image];
  const std::uint64_t end = W * H;
  std::uint64_t rows = frameHeight;
  if (y + rows > H) rows = H > y ? H - y : 0;
  if (rows == 0) return;

  std::uint8_t* out = pixels[image].get();
  const std::uint8_t* in = codes.data();
  const std::size_t inSize = codes.size();
  std::size_t p = 0;
  std::uint64_t r = rows - 1;
  std::uint64_t pos = (y + r) * W + x;
  for (;;) {
    if (p >= inSize) {
      // The frame's data ended before its rows did.
      status = dc6status::kOverrun;
      return;
    }
    const std::uint8_t c = in[p++];
    if (pos > end) status = dc6status::kOverrun;
    if (c == kEndOfRow) {
      if (r == 0) return;
      --r;
      pos = (y + r) * W + x;
    } else if (c & kSkipFlag) {
      pos += c & kRunMask;
    } else {
      std::size_t run = std::min<std::size_t>(c, inSize - p);
      std::uint64_t room = pos < end ? end - pos : 0;
      std::size_t copied = static_cast<std::size_t>(std::min<std::uint64_t>(run, room));
      copyRun(out + pos, in + p, copied);
      // Pixels that would land past the image are dropped, not read back as codes, and the
      // image keeps what was written up to its end.
      if (copied < c) status = dc6status::kOverrun;
      p += run;
      pos += c;
    }
  }
}

void DC6::loadPalette(LogPalette& target, const std::uint8_t* bytes, std::uint32_t count, int order) {
  status = dc6status::kOk;
  if (bytes == nullptr || count < kPaletteFileBytes) {
    status = dc6status::kNoImage;
    return;
  }
  target.version = 0x300;
  target.entryCount = 256;
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t* e = bytes + 3 * i;
    platform::PaletteEntry& out = target.entries[i];
    if (order == kOrderRgb) {
      out.red = e[0];
      out.green = e[1];
      out.blue = e[2];
    } else {
      out.blue = e[0];
      out.green = e[1];
      out.red = e[2];
    }
    out.flags = kPaletteEntryFlags;
  }
}

}  // namespace skin
