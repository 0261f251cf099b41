// Sprite decoding and text rendering, each beside a plain memcpy of as many output pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dc6write.h"
#include "skin/dc6.h"

namespace {

// Painted art: mostly opaque, with transparent patches, like a window background.
dc6write::Picture art(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  dc6write::Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Patches of 40 by 30 pixels, clear in diagonal bands, one in seven: with seed 1, the patch
      // at x = 240, y = 0 gives 6 + 0 + 1 = 7 and is clear.
      bool clear = ((x / 40) + (y / 30) + seed) % 7 == 0;
      // Opaque pixels run from 1 to 254, so none is taken for the transparent 0.
      p.pixels[std::size_t{y} * w + x] = clear ? 0 : static_cast<std::uint8_t>(1 + (x * 3 + y * 5 + seed) % 254);
    }
  return p;
}

// Glyphs as a font draws them: two stems and three bars of ink, background between them.
std::vector<dc6write::Picture> glyphs() {
  std::vector<dc6write::Picture> out;
  for (std::uint32_t k = 0; k < 256; ++k) {
    // Widths run from 6 to 14 and heights from 14 to 18, so the glyphs differ in size as in a
    // proportional font.
    std::uint32_t w = 6 + k % 9, h = 14 + k % 5;
    dc6write::Picture g{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        bool stem = x == 1 || x == 2 || x == w - 3 || x == w - 2;
        // Stems and bars both leave the first and last column empty, so neighbouring letters do
        // not touch.
        bool bar = (y == 2 || y == h / 2 || y == h - 3) && x > 0 && x < w - 1;
        if (stem || bar) g.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(12 + (x + y + k) % 20);
      }
    out.push_back(std::move(g));
  }
  return out;
}

// Encoded once, on first use, which keeps the writer out of the decoding times.
const std::vector<std::uint8_t>& backgroundFile() {
  static const std::vector<std::uint8_t> file = dc6write::writeDc6({art(800, 600, 1)});
  return file;
}

const std::vector<std::uint8_t>& fontFile() {
  static const std::vector<std::uint8_t> file = dc6write::writeDc6(glyphs());
  return file;
}

// Widens before multiplying, so the product is taken in 64 bits.
std::uint64_t pixelCount(const skin::DC6& sprite) {
  std::uint64_t n = 0;
  for (std::uint32_t k = 0; k < sprite.imageCount; ++k) n += std::uint64_t{sprite.widths[k]} * sprite.heights[k];
  return n;
}

void decode(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    // The constructor does the decoding, and the sprite dies at the end of each round, so
    // allocating and freeing its memory is timed too.
    skin::DC6 sprite(file.data(), static_cast<std::uint32_t>(file.size()));
    if (sprite.status != 0) state.SkipWithError("decoding failed");
    pixels = pixelCount(sprite);
    benchmark::DoNotOptimize(sprite.pixels.data());
  }
  // One output pixel is one byte; counting pixels, not file bytes, makes the rate comparable with
  // BM_Memcpy.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.counters["pixels"] = static_cast<double>(pixels);
}

void BM_DecodeBackground800x600(benchmark::State& state) { decode(state, backgroundFile()); }
void BM_DecodeFont256Glyphs(benchmark::State& state) { decode(state, fontFile()); }

// The literal is split after \xE8 because a hex escape takes in every hex digit that follows, and
// the next letter is an e.
constexpr const char* kLabel =
    "Instalace \xE8"
    "e\x9Atiny do hry - vyberte \xE8\xE1sti";  // 40 characters

void BM_RenderLabel40(benchmark::State& state) {
  const auto& file = fontFile();
  // The font is decoded once, before the loop, so only the rendering is timed.
  skin::DC6 font(file.data(), static_cast<std::uint32_t>(file.size()));
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    platform::Bitmap8* b = font.renderText(kLabel, nullptr);
    pixels = static_cast<std::uint64_t>(b->width()) * static_cast<std::uint64_t>(b->height());
    benchmark::DoNotOptimize(b->pixels().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.counters["pixels"] = static_cast<double>(pixels);
}

// The yardstick: copying the same number of output pixels, into a fresh buffer each time as
// the decoder does.
void BM_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> source(n, 7);
  for (auto _ : state) {
    // The vector zeroes its bytes before the copy overwrites them, so the yardstick includes that
    // fill.
    std::vector<std::uint8_t> target(n);
    std::memcpy(target.data(), source.data(), n);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

std::int64_t fontPixels() {
  const auto& file = fontFile();
  skin::DC6 font(file.data(), static_cast<std::uint32_t>(file.size()));
  return static_cast<std::int64_t>(pixelCount(font));
}

// Renders the same label as BM_RenderLabel40 to learn the size of its bitmap, background included.
std::int64_t labelPixels() {
  const auto& file = fontFile();
  skin::DC6 font(file.data(), static_cast<std::uint32_t>(file.size()));
  platform::Bitmap8* b = font.renderText(kLabel, nullptr);
  return std::int64_t{b->width()} * b->height();
}

}  // namespace

BENCHMARK(BM_DecodeBackground800x600);
// Each memcpy is registered right behind the benchmark it is compared with, so the two stand
// together in the results.
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/background")->Arg(800 * 600);
BENCHMARK(BM_DecodeFont256Glyphs);
// The argument is computed during static initialization, before main. The font file is a static
// inside a function, so it is built on demand and does not depend on initialization order.
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/font")->Arg(fontPixels());
BENCHMARK(BM_RenderLabel40);
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy/label")->Arg(labelPixels());
