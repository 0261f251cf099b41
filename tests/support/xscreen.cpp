/*
 * Runs a virtual X server and programs on it as child processes, and looks at the screen and acts
 * on it through command-line tools. A test starts Xvfb, launches a Process on its display, finds
 * the window with findWindow and hands its place to screenShows, which compares a screenshot with
 * a frame pixel by pixel. The tools go through run(), whose empty result covers failure and
 * timeout alike, so callers see "not found" or false. Both child classes end and reap their
 * children in their destructors, so the Xvfb object should outlive the processes drawing on it.
 */
#include "support/xscreen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace xscreen {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // A stream cannot be built from a null pointer, so an unset PATH is read as an empty one and
  // finds nothing.
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Gives the first program not on the PATH; an empty string means all are there.
std::string missingProgram(const std::vector<std::string>& programs) {
  for (const std::string& p : programs)
    if (!onPath(p)) return p;
  return {};
}

// Gives the command's output, or nothing if it ends with a status other than 0, as it does when
// `timeout` stops it (124) or the program is absent (127). The command reaches the shell as it
// stands, so callers must quote arguments with special characters themselves.
std::optional<std::string> run(const std::string& command, int seconds) {
  // LOCPATH would hide the system's locales from the tool, LANGUAGE would pick its messages.
  const std::string line = std::string("env -u LOCPATH -u LANGUAGE LC_ALL=") + kToolLocale + " timeout " +
                           std::to_string(seconds) + " " + command + " 2>/dev/null";
  std::FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[512];
  // Reads to the end before pclose, since a tool with much output would otherwise be cut off while
  // still writing.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

bool Xvfb::start(ScreenSize size, int dpi, const std::vector<std::string>& extraArguments) {
  size_ = size;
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
    // argv holds bare pointers, so these strings need names that live until execvp; temporaries
    // would be gone by then.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
    const std::string density = std::to_string(dpi);
    // With -displayfd the server picks a free display number itself and writes it to the pipe once
    // it is ready. Parallel tests so never fight over a number, and reading it also waits for the
    // start.
    std::vector<const char*> argv{"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp"};
    // Without -noreset an X server resets itself when its last client leaves.
    if (!resetsWhenIdle) argv.push_back("-noreset");
    if (dpi > 0) {
      argv.push_back("-dpi");
      argv.push_back(density.c_str());
    }
    for (const std::string& a : extraArguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Collects digits up to the line end: "99" and a newline give ":99". The 15 seconds apply to
  // each wait for a byte. The parent has closed its own writing end, so a child that dies early
  // ends the read at once instead of using up the wait.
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

Xvfb::~Xvfb() {
  // kill() takes 0 or a negative number as a group of processes, so only a real child may get
  // there. SIGTERM lets the server remove its lock file and socket; the wait then reaps it.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

Process::Process(const std::string& display, const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    // Entries read NAME=value and split at the first '=', so "A=b=c" sets A to "b=c"; a bare name
    // is set to empty. They come after DISPLAY and can replace it.
    for (const std::string& e : environment) {
      const std::size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
    }
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    // `argv` must hold at least the program's name. If it cannot be started, the child leaves with
    // 127, which exitStatus() then reports, and _exit skips the exit handlers copied from the test
    // program.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls until the program ends or the limit passes. Gives its exit code, or 128 plus the signal
// that ended it: SIGKILL (9) gives 137. Reaping uses the status up, so keep the result: a later
// call waits out its limit and gives nothing.
std::optional<int> Process::exitStatus(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the process id may go to a stranger; this mark keeps signal() and the
      // destructor from hitting it.
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void Process::signal(int signal) {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal);
}

// Looks for a window whose title contains `namePart` and returns its place on the screen once two
// looks agree. At the limit it gives the last place seen, or nothing if no such window turned up.
std::optional<Geometry> findWindow(const std::string& display, const std::string& namePart,
                                   std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Groups are title, width, height, offset in the parent (two, unused) and place on the screen. A
  // line with "Setup" and 640x480+0+0 +100+50 gives a window of 640 x 480 at 100,50.
  const std::regex line("\"([^\"]*)\".*\\s(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)\\s+\\+(-?\\d+)\\+(-?\\d+)");
  std::optional<Geometry> settled;
  // The test comes last, so even a limit of 0 looks once; windowListed() relies on that.
  do {
    if (auto tree = run("env DISPLAY=" + display + " xwininfo -root -children")) {
      std::stringstream lines(*tree);
      for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line) && m[1].str().find(namePart) != std::string::npos) {
          Geometry g{std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[2]), std::stoi(m[3])};
          // A window system may map a window and then move it: the place counts once it holds.
          if (g.width > 1 && settled && g == *settled) return g;
          if (g.width > 1) settled = g;
        }
      }
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return settled;
}

bool windowListed(const std::string& display, const std::string& namePart) {
  return findWindow(display, namePart, 0ms).has_value();
}

// Unlike windowListed(), counts only windows that are visible. xdotool reads `namePart` as a
// regular expression, and it stands in single quotes here, so it must contain none.
bool windowShown(const std::string& display, const std::string& namePart) {
  auto ids = run("env DISPLAY=" + display + " xdotool search --onlyvisible --name '" + namePart + "'");
  return ids && !ids->empty();
}

std::vector<std::uint32_t> windowIcons(const std::string& display, const std::string& namePart) {
  std::vector<std::uint32_t> values;
  auto ids = run("env DISPLAY=" + display + " xdotool search --name '" + namePart + "'");
  if (!ids || ids->empty()) return values;
  // Several windows may match, one id to a line; the first is taken.
  const std::string id = ids->substr(0, ids->find('\n'));
  auto text = run("env DISPLAY=" + display + " xprop -id " + id + " -notype 32c _NET_WM_ICON");
  // xprop prints an '=' only when the property is set, so a window without an icon gives an empty
  // list.
  if (!text || text->find('=') == std::string::npos) return values;
  std::stringstream numbers(text->substr(text->find('=') + 1));
  for (std::string n; std::getline(numbers, n, ',');) values.push_back(static_cast<std::uint32_t>(std::stoul(n)));
  return values;
}

// The list holds icons one after another, each as width, height and width * height pixels. After a
// 16 x 16 icon the next starts at 2 + 256 = 258. An icon that claims more pixels than are left
// ends the search.
std::optional<std::vector<std::uint32_t>> iconOfSize(const std::vector<std::uint32_t>& icons, std::uint32_t size) {
  for (std::size_t i = 0; i + 2 <= icons.size();) {
    const std::size_t w = icons[i], h = icons[i + 1], n = w * h;
    if (i + 2 + n > icons.size()) break;
    if (w == size && h == size)
      return std::vector<std::uint32_t>(icons.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                        icons.begin() + static_cast<std::ptrdiff_t>(i + 2 + n));
    i += 2 + n;
  }
  return std::nullopt;
}

// Turns the bytes R, G, B, A into one number 0xAARRGGBB, the form windowIcons() returns: 10 20 30
// FF (hex) becomes FF102030. `rgba` must hold 4 * `pixels` bytes.
std::vector<std::uint32_t> argbPixels(const std::uint8_t* rgba, std::size_t pixels) {
  std::vector<std::uint32_t> out(pixels);
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4)
    out[i] = (std::uint32_t{rgba[3]} << 24) | (std::uint32_t{rgba[0]} << 16) | (std::uint32_t{rgba[1]} << 8) | rgba[2];
  return out;
}

std::vector<std::uint8_t> screenshot(const std::string& display) {
  // The process id keeps test programs running side by side from overwriting each other's picture.
  // The "rgb:" form is bare bytes, three to a pixel, without a header; a failed capture gives an
  // empty result.
  const fs::path shot = fs::temp_directory_path() / ("brevanta-ui-window-" + std::to_string(::getpid()) + ".rgb");
  std::vector<std::uint8_t> bytes;
  if (run("env DISPLAY=" + display + " import -window root -depth 8 rgb:" + shot.string())) {
    std::ifstream in(shot, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(shot);
  return bytes;
}

namespace {

// Pixels where the screen at (left, top) differs from the frame; -1 without a screenshot.
int differences(const std::vector<std::uint8_t>& screen, ScreenSize size, const Geometry& g,
                const platform::Frame& frame, std::string* first) {
  const auto width = static_cast<std::size_t>(size.width);
  // Also catches the empty result of a failed screenshot, and keeps the index below within the
  // data. A screen of 800 x 600 needs 1440000 bytes.
  if (screen.size() != width * static_cast<std::size_t>(size.height) * 3) return -1;
  int n = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const int sx = g.left + x, sy = g.top + y;
      // A frame pixel that lies off the screen counts as different, so a window partly outside can
      // never pass.
      if (sx < 0 || sy < 0 || sx >= size.width || sy >= size.height) {
        ++n;
        continue;
      }
      const std::uint8_t* s = &screen[(static_cast<std::size_t>(sy) * width + static_cast<std::size_t>(sx)) * 3];
      const platform::Color onScreen = (platform::Color{s[0]} << 16) | (platform::Color{s[1]} << 8) | s[2];
      // The comparison is exact, with no tolerance. n++ stands before the test of `first`, so
      // differences are counted even when no description is wanted.
      if (onScreen != frame.pixel(x, y) && n++ == 0 && first) {
        std::ostringstream o;
        o << "pixel " << x << "," << y << ": screen " << std::hex << onScreen << ", frame " << frame.pixel(x, y);
        *first = o.str();
      }
    }
  return n;
}

}  // namespace

::testing::AssertionResult screenShows(const std::string& display, const Geometry& g, const platform::Frame& frame,
                                       ScreenSize screen) {
  std::string first;
  int n = -1;
  // A wait, not a measure: a screenshot of a 4k screen on a busy machine takes seconds of its own.
  const auto end = std::chrono::steady_clock::now() + 20s;
  // The program may still be drawing, so one matching screenshot is enough and a mismatch is only
  // tried again. A count of -1 in the failure message means the last screenshot was absent or of
  // another size.
  do {
    n = differences(screenshot(display), screen, g, frame, &first);
    if (n == 0) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << n << " pixels differ; the first: " << first;
}

// --sync waits until the pointer has moved, so a clickHere() after this lands at the new place.
bool pointerTo(const std::string& display, int x, int y) {
  return run("env DISPLAY=" + display + " xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y))
      .has_value();
}

// Presses the left button wherever the pointer is; call pointerTo() first.
bool clickHere(const std::string& display) { return run("env DISPLAY=" + display + " xdotool click 1").has_value(); }

// `key` is a key name as xdotool knows it, such as "Return", or a combination like "alt+F4".
bool pressKey(const std::string& display, const std::string& key) {
  return run("env DISPLAY=" + display + " xdotool key " + key).has_value();
}

}  // namespace xscreen
