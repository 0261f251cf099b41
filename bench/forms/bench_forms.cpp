// Composing the main window: 602 x 441, a background stretched over the client area and twelve
// transparent labels, the way every repaint of the installer's window is made. Reported as
// frames per second; a plain copy of a frame of the same size is measured beside it as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/forms.h"

using namespace platform;

namespace {

Bitmap8 picture(std::int32_t w, std::int32_t h, std::uint8_t seed) {
  Bitmap8 b;
  b.setSize(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      // Labels are mostly index 0 around their letters.
      b.scanLine(y)[x] = (x / 3 + y / 2 + seed) % 3 == 0 ? static_cast<std::uint8_t>(seed + x + y) : 0;
  std::vector<PaletteEntry> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                                            static_cast<std::uint8_t>(255 - i), 0};
  b.setPalette(palette);
  return b;
}

struct MainWindow {
  Form form;
  Panel panel{&form};
  Image background{&panel};
  std::vector<std::unique_ptr<Image>> labels;

  MainWindow() {
    form.setClientSize(602, 441);
    panel.setAlign(Align::alClient);
    background.setAlign(Align::alClient);
    background.setStretch(true);
    Bitmap8 back = picture(640, 480, 1);
    background.setPicture(&back);
    struct Place {
      std::int32_t x, y, w, h;
      bool center;
    } places[] = {
        {376, 16, 209, 16, true},  {376, 32, 209, 16, true},  {376, 48, 209, 16, true},   {24, 160, 273, 42, false},
        {24, 200, 257, 42, false}, {24, 240, 345, 42, false}, {24, 328, 73, 42, false},   {24, 368, 145, 42, false},
        {24, 416, 201, 16, false}, {232, 416, 281, 16, true}, {400, 200, 180, 42, false}, {400, 300, 180, 42, true},
    };
    std::uint8_t seed = 10;
    for (const Place& p : places) {
      auto image = std::make_unique<Image>(&panel);
      image->setBounds(p.x, p.y, p.w, p.h);
      image->setTransparent(true);
      image->setCenter(p.center);
      Bitmap8 label = picture(p.w - 8, p.h - 2, seed += 17);
      image->setPicture(&label);
      labels.push_back(std::move(image));
    }
  }
};

void BM_ComposeMainWindow(benchmark::State& state) {
  MainWindow window;
  Frame frame;
  for (auto _ : state) {
    window.form.composeInto(frame);
    benchmark::DoNotOptimize(frame.rgba.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeMainWindow);

void BM_CopyFrameMemcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(602 * 441 * 4, 0x5A), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyFrameMemcpy);

}  // namespace
