// A real window: the SDL host under Xvfb, moved over and clicked with xdotool, photographed with
// ImageMagick. The window's area on the screen must equal, pixel for pixel, the frame the
// headless host keeps after the same moves and clicks. Skipped when Xvfb, xdotool or
// ImageMagick's import is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/forms.h"
#include "platform/host_headless.h"
#include "platform/host_sdl.h"
#include "platform/text.h"
#include "support/xscreen.h"

using namespace platform;
using headless::Step;

namespace {

using xscreen::kScreenHeight;
using xscreen::kScreenWidth;
using xscreen::onPath;
using xscreen::run;
using xscreen::Xvfb;

class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

Bitmap8 picture(std::int32_t w, std::int32_t h, std::uint8_t seed) {
  Bitmap8 b;
  b.setSize(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      b.scanLine(y)[x] = (x + y) % 5 == 0 ? 0 : static_cast<std::uint8_t>(seed + x * 9 + y * 5);
  std::vector<PaletteEntry> palette(256);
  for (int i = 0; i < 256; ++i)
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                            static_cast<std::uint8_t>(i * 7 + seed), 0};
  b.setPalette(palette);
  return b;
}

// A small window with the installer's ingredients: a client-aligned panel holding a stretched
// background, a transparent button that lights up under the pointer and counts clicks, and a
// progress panel with a lowered inner bevel.
struct TestWindow {
  Form form{"Brevanta window test – okno"_cz};
  Panel panel{&form};
  Image back{&panel};
  Image button{&panel};
  Image counter{&panel};
  Panel progressPanel{&panel};
  Image progress{&progressPanel};
  int moves = 0;
  int clicks = 0;

  TestWindow() {
    form.setClientSize(160, 120);
    form.setBorderWidth(1);
    form.setBorderIcons(biSystemMenu | biMinimize);
    form.setPosition(Position::poScreenCenter);
    panel.setAlign(Align::alClient);
    back.setAlign(Align::alClient);
    back.setStretch(true);
    Bitmap8 b = picture(8, 8, 40);
    back.setPicture(&b);
    button.setBounds(20, 20, 60, 30);
    button.setTransparent(true);
    button.setCenter(true);
    Bitmap8 normal = picture(50, 20, 100);
    button.setPicture(&normal);
    counter.setBounds(100, 20, 40, 30);
    counter.setStretch(true);
    progressPanel.setBounds(20, 70, 120, 30);
    progressPanel.setBevelInner(BevelCut::bvLowered);
    progress.setAlign(Align::alClient);
    progress.setStretch(true);
    Bitmap8 bar = picture(10, 1, 200);
    progress.setPicture(&bar);

    button.OnMouseMove = [this](Control*, ShiftState, std::int32_t, std::int32_t) {
      if (moves++ == 0) {
        Bitmap8 lit = picture(50, 20, 180);
        button.setPicture(&lit);
      }
    };
    button.OnClick = [this](Control*) {
      ++clicks;
      Bitmap8 c = picture(4, 3, static_cast<std::uint8_t>(clicks * 50));
      counter.setPicture(&c);
    };
  }
};

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    application().processMessages();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::map<std::string, int> shellValues(const std::string& text) {
  std::map<std::string, int> values;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return values;
}

// Compares the frame with the screen at (left, top); reports the first difference.
void expectOnScreen(const std::vector<std::uint8_t>& screen, int left, int top, const Frame& frame, const char* what) {
  int differences = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* s =
          &screen[(static_cast<std::size_t>(top + y) * kScreenWidth + static_cast<std::size_t>(left + x)) * 3];
      Color onScreen = (Color{s[0]} << 16) | (Color{s[1]} << 8) | s[2];
      if (onScreen != frame.pixel(x, y) && differences++ == 0)
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " on screen " << std::hex << onScreen << ", frame "
                      << frame.pixel(x, y);
    }
  EXPECT_EQ(differences, 0) << what;
}

TEST(RealWindow, ScreenShowsTheHeadlessFrameAfterTheSameInput) {
  for (const char* program : {"Xvfb", "xdotool", "import"})
    if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  EnvVar display("DISPLAY", server.display());
  EnvVar audio("SDL_AUDIODRIVER", "dummy");
  EnvVar video("SDL_VIDEODRIVER", "x11");

  // The points the pointer visits, in frame coordinates: onto the button, a click there.
  const std::int32_t buttonX = 1 + 20 + 30, buttonY = 1 + 20 + 15;

  application().shutdown();
  std::string error;
  ASSERT_TRUE(sdlHost().displayAvailable(&error)) << error;
  ASSERT_TRUE(application().initialize(sdlHost(), &error)) << error;
  Frame composed;
  Frame untouched;
  std::vector<std::uint8_t> screen;
  int left = 0, top = 0;
  {
    TestWindow window;
    untouched = window.form.compose();
    window.form.show();
    auto id = run("xdotool search --sync --onlyvisible --name 'Brevanta window test'");
    ASSERT_TRUE(id && !id->empty()) << "the window did not appear";
    id = id->substr(0, id->find('\n'));
    auto geometry = run("xdotool getwindowgeometry --shell " + *id);
    ASSERT_TRUE(geometry);
    auto g = shellValues(*geometry);
    left = g["X"];
    top = g["Y"];
    EXPECT_EQ(g["WIDTH"], window.form.frameWidth());
    EXPECT_EQ(g["HEIGHT"], window.form.frameHeight());
    // Centred on the screen (no window manager adds a frame).
    EXPECT_EQ(left, (kScreenWidth - window.form.frameWidth()) / 2);
    EXPECT_EQ(top, (kScreenHeight - window.form.frameHeight()) / 2);

    ASSERT_TRUE(
        run("xdotool mousemove --sync " + std::to_string(left + buttonX) + " " + std::to_string(top + buttonY)));
    ASSERT_TRUE(pumpUntil([&] { return window.moves > 0; })) << "no mouse move arrived";
    ASSERT_TRUE(run("xdotool click 1"));
    ASSERT_TRUE(pumpUntil([&] { return window.clicks == 1; })) << "no click arrived";
    // Out of the way before the photograph; the window takes no further move from it.
    ASSERT_TRUE(run("xdotool mousemove --sync 0 0"));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));  // the last frame reaches the screen

    std::filesystem::path shot =
        std::filesystem::temp_directory_path() / ("brevanta-window-" + std::to_string(::getpid()) + ".rgb");
    ASSERT_TRUE(run("import -window root -depth 8 rgb:" + shot.string()));
    std::ifstream in(shot, std::ios::binary);
    screen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(shot);
    ASSERT_EQ(screen.size(), std::size_t{kScreenWidth} * kScreenHeight * 3);
    composed = window.form.compose();
    EXPECT_EQ(window.clicks, 1);
  }
  application().shutdown();
  EXPECT_NE(composed, untouched);  // the button lit up and the click drew the counter
  expectOnScreen(screen, left, top, composed, "the SDL window");

  // The same input on the headless host.
  ASSERT_TRUE(application().initialize(headlessHost()));
  TestWindow window;
  window.form.show();
  headless::setScript({Step::moveTo(buttonX, buttonY).whileBusy(), Step::clickAt(buttonX, buttonY).whileBusy()});
  application().processMessages();
  EXPECT_EQ(window.clicks, 1);
  const headless::WindowState* state = headless::window(window.form);
  ASSERT_NE(state, nullptr);
  expectOnScreen(screen, left, top, state->frame, "the headless frame");
  application().shutdown();
}

}  // namespace
