// The installer's own window: `brevanta --game-dir DIR` under Xvfb, moved over and clicked with
// xdotool, photographed with ImageMagick. Each window's area on the screen must equal, pixel for
// pixel, the frame the headless host composes after the same input. Skipped when Xvfb, xdotool,
// xwininfo or ImageMagick's import is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// A shell command, bounded in time; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
  std::FILE* pipe = ::popen(("timeout 20 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// An X server of our own on the first free display; it goes with the test.
class Xvfb {
 public:
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The installer as a process of its own on that display.
class Installer {
 public:
  Installer(const std::string& display, const std::string& gameDir) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
      ::setenv("SDL_VIDEODRIVER", "x11", 1);
      // A sanitizer build of the installer: the blocks the X11 libraries keep are not leaks.
      ::setenv("LSAN_OPTIONS", "suppressions=" UI_LSAN_SUPPRESSIONS, 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      ::execl(BREVANTA_INSTALLER, BREVANTA_INSTALLER, "--game-dir", gameDir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Installer() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once the process has ended within `limit`; nothing otherwise.
  std::optional<int> exitStatus(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

struct Geometry {
  int left = 0, top = 0, width = 0, height = 0;
};

// A top-level window by a part of its name, as xwininfo lists the root's children.
std::optional<Geometry> findWindow(const std::string& display, const std::string& namePart,
                                   std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::regex line("\"([^\"]*)\".*\\s(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)\\s+\\+(-?\\d+)\\+(-?\\d+)");
  while (std::chrono::steady_clock::now() < end) {
    if (auto tree = run("env DISPLAY=" + display + " xwininfo -root -children")) {
      std::stringstream lines(*tree);
      for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line) && m[1].str().find(namePart) != std::string::npos) {
          Geometry g{std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[2]), std::stoi(m[3])};
          if (g.width > 1) return g;
        }
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

bool windowListed(const std::string& display, const std::string& namePart) {
  return findWindow(display, namePart, 0ms).has_value();
}

std::vector<std::uint8_t> screenshot(const std::string& display) {
  const fs::path shot = fs::temp_directory_path() / ("brevanta-ui-window-" + std::to_string(::getpid()) + ".rgb");
  std::vector<std::uint8_t> bytes;
  if (run("env DISPLAY=" + display + " import -window root -depth 8 rgb:" + shot.string())) {
    std::ifstream in(shot, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(shot);
  return bytes;
}

// Pixels where the screen at (left, top) differs from the frame; -1 without a screenshot.
int differences(const std::vector<std::uint8_t>& screen, const Geometry& g, const platform::Frame& frame, std::string* first) {
  if (screen.size() != std::size_t{kScreenWidth} * kScreenHeight * 3) return -1;
  int n = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const int sx = g.left + x, sy = g.top + y;
      if (sx < 0 || sy < 0 || sx >= kScreenWidth || sy >= kScreenHeight) {
        ++n;
        continue;
      }
      const std::uint8_t* s = &screen[(static_cast<std::size_t>(sy) * kScreenWidth + static_cast<std::size_t>(sx)) * 3];
      const platform::Color onScreen = (platform::Color{s[0]} << 16) | (platform::Color{s[1]} << 8) | s[2];
      if (onScreen != frame.pixel(x, y) && n++ == 0 && first) {
        std::ostringstream o;
        o << "pixel " << x << "," << y << ": screen " << std::hex << onScreen << ", frame " << frame.pixel(x, y);
        *first = o.str();
      }
    }
  return n;
}

// Waits until the window's area shows the frame (the program draws when its events arrive).
::testing::AssertionResult screenShows(const std::string& display, const Geometry& g, const platform::Frame& frame) {
  std::string first;
  int n = -1;
  const auto end = std::chrono::steady_clock::now() + 8s;
  do {
    n = differences(screenshot(display), g, frame, &first);
    if (n == 0) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << n << " pixels differ; the first: " << first;
}

bool pointerTo(const std::string& display, int x, int y) {
  return run("env DISPLAY=" + display + " xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y)).has_value();
}
bool clickHere(const std::string& display) { return run("env DISPLAY=" + display + " xdotool click 1").has_value(); }

// The point of a control in its window's frame.
struct Point {
  int x = 0, y = 0;
};
Point centreOf(const platform::Control& c) {
  const Step s = moveOnto(c);
  return {s.x, s.y};
}

bool toolsMissing(std::string& which) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "import"})
    if (!onPath(program)) {
      which = program;
      return true;
    }
  return false;
}

TEST(InstallerWindow, TheScreenShowsWhatTheHeadlessHostComposes) {
  std::string missing;
  if (toolsMissing(missing)) GTEST_SKIP() << missing << " is not installed";
  Harness h;

  // The same states on the headless host: idle, the install label lit, the dialog with its
  // cancel button lit.
  h.start();
  h.run({});
  const platform::Frame idle = h.frame(*ui::Form1);
  const Point install = centreOf(ui::Form1->ImageInstall);
  const Point exit = centreOf(ui::Form1->ImageZrusit);
  const Point cancel = centreOf(ui::Install->Cancel);
  h.start();
  h.run({moveOnto(ui::Form1->ImageInstall)});
  const platform::Frame lit = h.frame(*ui::Form1);
  h.start();
  h.run({moveOnto(ui::Form1->ImageInstall), clickOn(ui::Form1->ImageInstall), moveOnto(ui::Install->Cancel)});
  const platform::Frame dialog = h.frame(*ui::Install);
  ASSERT_NE(idle, lit);

  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  ASSERT_TRUE(pointerTo(d, 0, 0));  // away from where the window comes up
  Installer program(d, h.gameDir());

  auto main = findWindow(d, "Brevanta v1.00-1.11+");
  ASSERT_TRUE(main) << "the main window did not appear";
  EXPECT_EQ(main->width, 602);
  EXPECT_EQ(main->height, 441);
  EXPECT_EQ(main->left, (kScreenWidth - 602) / 2);
  EXPECT_EQ(main->top, (kScreenHeight - 441) / 2);
  EXPECT_TRUE(screenShows(d, *main, idle)) << "idle";

  ASSERT_TRUE(pointerTo(d, main->left + install.x, main->top + install.y));
  EXPECT_TRUE(screenShows(d, *main, lit)) << "install lit";

  ASSERT_TRUE(clickHere(d));
  auto box = findWindow(d, "Vlastn");
  ASSERT_TRUE(box) << "the install dialog did not appear";
  EXPECT_EQ(box->width, 375);
  ASSERT_TRUE(pointerTo(d, box->left + cancel.x, box->top + cancel.y));
  EXPECT_TRUE(screenShows(d, *box, dialog)) << "the install dialog";

  ASSERT_TRUE(clickHere(d));
  ASSERT_TRUE(pointerTo(d, main->left + exit.x, main->top + exit.y));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(clickHere(d));
  EXPECT_EQ(program.exitStatus(15s), 0);
  EXPECT_FALSE(fs::exists(h.delta()));
}

TEST(InstallerWindow, ABrokenGameShowsItsMessageAndEndsWithMinusOne) {
  std::string missing;
  if (toolsMissing(missing)) GTEST_SKIP() << missing << " is not installed";
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  Installer program(d, h.gameDir());
  auto box = findWindow(d, "Brevanta");
  ASSERT_TRUE(box) << "no message box";
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
  // The box's only button, "OK", sits centred near its bottom edge.
  ASSERT_TRUE(pointerTo(d, box->left + box->width / 2, box->top + box->height - 26));
  ASSERT_TRUE(clickHere(d));
  EXPECT_EQ(program.exitStatus(15s), 255);  // -1
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
}

}  // namespace
}  // namespace uitest
