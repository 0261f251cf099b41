// A real X display for window tests: an Xvfb server of our own, a program started on it, its
// top-level windows as xwininfo lists them, the pointer moved and clicked with xdotool, and the
// screen photographed with ImageMagick and compared with the frames the headless host composes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/forms.h"

namespace xscreen {

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// The size of a server's screen in pixels.
struct ScreenSize {
  int width = kScreenWidth;
  int height = kScreenHeight;
};

bool onPath(const std::string& program);
// The first of `programs` that is not on the PATH; empty when all are there.
std::string missingProgram(const std::vector<std::string>& programs);

// A shell command, bounded in time (`seconds`); its standard output, or nothing when it failed.
// It runs in the harness's own locale (kToolLocale), not in the one the tests were started
// with: xwininfo, xprop and xdotool convert window names into the locale's character set, and
// in a C locale the installer's Czech titles come out as "(failure in conversion ...)".
std::optional<std::string> run(const std::string& command, int seconds = 20);
// UTF-8, which Debian always has.
inline constexpr const char* kToolLocale = "C.UTF-8";

// An X server of our own on the first free display; it goes with the object.
class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();
  // A screen of `size`; `dpi` above 0 is the density it reports (Xvfb's -dpi); `extraArguments`
  // go to the server as they are ("-fp", "built-ins" for one with no font files).
  bool start(ScreenSize size = {}, int dpi = 0, const std::vector<std::string>& extraArguments = {});
  // Before start(): the server resets itself whenever its last client goes, as a server started
  // plainly (by xvfb-run, say) does, and refuses connections for a moment while it does.
  bool resetsWhenIdle = false;
  const std::string& display() const { return display_; }
  ScreenSize size() const { return size_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  ScreenSize size_;
};

// A program as a process of its own on `display`, with `environment` added ("NAME=value");
// standard error goes to /dev/null. Killed when the object goes unless it has ended.
class Process {
 public:
  Process(const std::string& display, const std::vector<std::string>& argv,
          const std::vector<std::string>& environment);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();
  // The exit status once the process has ended within `limit`; nothing otherwise.
  std::optional<int> exitStatus(std::chrono::milliseconds limit);
  // Sends `signal` to the process, unless it has ended.
  void signal(int signal);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

struct Geometry {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// A top-level window by a part of its name, as xwininfo lists the root's children, once two
// looks 100 ms apart agree on its place (the last place seen when `limit` runs out).
std::optional<Geometry> findWindow(const std::string& display, const std::string& namePart,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));
bool windowListed(const std::string& display, const std::string& namePart);
// Whether a window whose name holds `namePart` (letters, digits, spaces) is mapped and viewable;
// a hidden window stays listed above.
bool windowShown(const std::string& display, const std::string& namePart);

// The icons a window carries for the window system to show (_NET_WM_ICON, as xprop reads it):
// for each size its width, its height and its pixels as 0xAARRGGBB. Empty when the window
// (the first whose name holds `namePart`, shown or hidden) has none.
std::vector<std::uint32_t> windowIcons(const std::string& display, const std::string& namePart);
// The pixels of the `size` x `size` icon among them, or nothing.
std::optional<std::vector<std::uint32_t>> iconOfSize(const std::vector<std::uint32_t>& icons, std::uint32_t size);
// RGBA bytes as the window system's 0xAARRGGBB pixels.
std::vector<std::uint32_t> argbPixels(const std::uint8_t* rgba, std::size_t pixels);

// The whole screen as RGB bytes; empty when it could not be taken.
std::vector<std::uint8_t> screenshot(const std::string& display);

// Waits until the window's area on the screen (of `screen`'s size) shows `frame` pixel for pixel.
::testing::AssertionResult screenShows(const std::string& display, const Geometry& g, const platform::Frame& frame,
                                       ScreenSize screen = {});

bool pointerTo(const std::string& display, int x, int y);
bool clickHere(const std::string& display);
bool pressKey(const std::string& display, const std::string& key);

}  // namespace xscreen
