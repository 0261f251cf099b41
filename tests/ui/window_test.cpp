// The installer's own window: `brevanta --game-dir DIR` under Xvfb, moved over and clicked with
// xdotool, photographed with ImageMagick. Each window's area on the screen must equal, pixel for
// pixel, the frame the headless host composes after the same input. Skipped when Xvfb, xdotool,
// xwininfo or ImageMagick's import is missing.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "platform/icon.h"
#include "window_session.h"
#include "support/xscreen.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kTools{"Xvfb", "xdotool", "xwininfo", "import"};

// The installer on `display`, with the dummy audio driver.
Process startInstaller(const std::string& display, const std::string& gameDir) {
  return Process(display, {BREVANTA_INSTALLER, "--game-dir", gameDir},
                 {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11",
                  // A sanitizer build of the installer: the blocks the X11 libraries keep are not leaks.
                  "LSAN_OPTIONS=suppressions=" UI_LSAN_SUPPRESSIONS});
}

TEST(InstallerWindow, TheScreenShowsWhatTheHeadlessHostComposes) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Harness h;
  const MainWindowStates states = MainWindowStates::compose(h);

  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  ASSERT_TRUE(pointerTo(server.display(), 0, 0));  // away from where the window comes up
  Process program = startInstaller(server.display(), h.gameDir());
  runMainWindowSession(server.display(), program, states, h, Placement{});
}

TEST(InstallerWindow, OnA4kDesktopAt192DpiEveryPixelIsDrawnTwiceAsLarge) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Harness h;
  const MainWindowStates states = MainWindowStates::compose(h);

  const ScreenSize screen{3840, 2160};
  Xvfb server;
  ASSERT_TRUE(server.start(screen, 192)) << "Xvfb did not start";
  const std::string& d = server.display();
  ASSERT_TRUE(pointerTo(d, 0, 0));
  Process program = startInstaller(d, h.gameDir());
  auto main = findWindow(d, "Brevanta v1.00-1.11+", 30s);
  ASSERT_TRUE(main) << "the main window did not appear";
  EXPECT_EQ(main->width, 1204);
  EXPECT_EQ(main->height, 882);
  EXPECT_EQ(main->left, (screen.width - 1204) / 2);
  EXPECT_EQ(main->top, (screen.height - 882) / 2);
  EXPECT_TRUE(screenShows(d, *main, states.idle.scaled(2), screen)) << "idle";

  // The pointer over the enlarged label lights it, and a click there opens the dialog.
  ASSERT_TRUE(pointerTo(d, main->left + 2 * states.install.x, main->top + 2 * states.install.y));
  EXPECT_TRUE(screenShows(d, *main, states.lit.scaled(2), screen)) << "install lit";
  ASSERT_TRUE(clickHere(d));
  auto box = findWindow(d, "Vlastní instalace");
  ASSERT_TRUE(box) << "the install dialog did not appear";
  EXPECT_EQ(box->width, 750);
  ASSERT_TRUE(pointerTo(d, box->left + 2 * states.cancel.x + 1, box->top + 2 * states.cancel.y + 1));
  EXPECT_TRUE(screenShows(d, *box, states.dialog.scaled(2), screen)) << "the install dialog";

  ASSERT_TRUE(pressKey(d, "Escape"));
  ASSERT_TRUE(waitShown(d, "Vlastn", false)) << "Escape did not close the install dialog";
  ASSERT_TRUE(pointerTo(d, main->left + 2 * states.exit.x, main->top + 2 * states.exit.y));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(clickHere(d));
  EXPECT_EQ(program.exitStatus(15s), 0);
  EXPECT_FALSE(fs::exists(h.delta()));
}

// Every window the program makes carries the program's icon, for the window system to show in
// its title bar and task list (this server has no window manager, so the screen shows none).
TEST(InstallerWindow, EveryWindowCarriesTheProgramIcon) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  if (!onPath("xprop")) GTEST_SKIP() << "xprop is not installed";
  Harness h;
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  Process program = startInstaller(d, h.gameDir());
  const auto main = findWindow(d, "Brevanta v1");
  ASSERT_TRUE(main);
  const platform::IconImage& icon = platform::kProgramIcon;
  ASSERT_EQ(icon.width, 48);
  const auto expected = argbPixels(icon.rgba, static_cast<std::size_t>(icon.width) * icon.height);
  auto carriesIcon = [&](const char* name) {
    const auto icons = windowIcons(d, name);
    const auto pixels = iconOfSize(icons, 48);
    ASSERT_TRUE(pixels) << name << ": no 48-pixel icon among " << icons.size() << " values";
    EXPECT_EQ(*pixels, expected) << name;
  };
  carriesIcon("Brevanta v1");
  // The install dialog, opened by the install command.
  ASSERT_TRUE(pointerTo(d, main->left + 60, main->top + 180));
  ASSERT_TRUE(clickHere(d));
  ASSERT_TRUE(findWindow(d, "Vlastn")) << "the install dialog did not open";
  carriesIcon("Vlastn");
}

TEST(InstallerWindow, ABrokenGameShowsItsMessageAndEndsWithMinusOne) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  Process program = startInstaller(d, h.gameDir());
  auto box = findWindow(d, "Brevanta");
  ASSERT_TRUE(box) << "no message box";
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
  // The box's only button, "OK", is its default: Enter closes it, whichever program drew it.
  ASSERT_TRUE(pointerTo(d, box->left + box->width / 2, box->top + box->height / 2));
  ASSERT_TRUE(clickHere(d));
  ASSERT_TRUE(pressKey(d, "Return"));
  EXPECT_EQ(program.exitStatus(15s), 255);  // -1
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
}

// An X server with only its built-in fonts, as many desktops are today: SDL's own message box
// needs a core font it does not have, so the message comes from a dialog program of the desktop.
TEST(InstallerWindow, ABrokenGameShowsItsMessageOnAServerWithoutFontFiles) {
  std::vector<std::string> tools = kTools;
  tools.push_back("xmessage");
  if (const std::string missing = missingProgram(tools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  Xvfb server;
  ASSERT_TRUE(server.start({}, 0, {"-fp", "built-ins"})) << "Xvfb did not start";
  const std::string& d = server.display();
  Process program = startInstaller(d, h.gameDir());
  auto box = findWindow(d, "Brevanta");
  ASSERT_TRUE(box) << "no message box";
  EXPECT_TRUE(windowShown(d, "Brevanta"));
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
  // The dialog programs take Return as their button; the keys go to the window under the pointer.
  ASSERT_TRUE(pointerTo(d, box->left + box->width / 2, box->top + box->height / 2));
  ASSERT_TRUE(pressKey(d, "Return"));
  EXPECT_EQ(program.exitStatus(15s), 255);  // -1
  EXPECT_FALSE(windowListed(d, "Brevanta"));
}

// Many starts in a row on one server that resets itself whenever its last client goes, and then
// refuses connections for a moment: the window opens every time.
TEST(InstallerWindow, OpensOnEveryOneOfFiftyStartsInARow) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Harness h;
  Xvfb server;
  server.resetsWhenIdle = true;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  std::vector<std::string> failures;
  for (int start = 1; start <= 50; ++start) {
    Process program = startInstaller(d, h.gameDir());
    bool shown = false;
    std::optional<int> ended;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!shown && !ended && std::chrono::steady_clock::now() < end) {
      shown = windowShown(d, "Brevanta v1");
      if (!shown) ended = program.exitStatus(50ms);
    }
    if (!shown)
      failures.push_back("start " + std::to_string(start) + ": " +
                         (ended ? "ended with " + std::to_string(*ended) : std::string("no window within 20 s")));
    // The program goes as a window system ends a client it has given up on.
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " of 50 starts showed no window, e.g. " << failures.front();
}

// The desktop ends the program (a logout, `kill`): with no run going it ends at once, with 1.
TEST(InstallerWindow, EndsAtOnceWhenTheDesktopAsksWithNoRunGoing) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Harness h;
    Xvfb server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    const std::string& d = server.display();
    Process program = startInstaller(d, h.gameDir());
    const auto main = findWindow(d, "Brevanta v1");
    ASSERT_TRUE(main) << "the main window did not appear";
    // With the install dialog open too: a modal window does not hold the program.
    if (signal == SIGHUP) {
      ASSERT_TRUE(pointerTo(d, main->left + 60, main->top + 180));
      ASSERT_TRUE(clickHere(d));
      ASSERT_TRUE(waitShown(d, "Vlastn", true)) << "the install dialog did not open";
    }
    program.signal(signal);
    EXPECT_EQ(program.exitStatus(2s), 1);
    EXPECT_FALSE(fs::exists(h.delta()));
  }
}

// The broken game's message shown by a dialog program of the desktop (a server without font
// files): the desktop's request ends the installer and the box with it.
TEST(InstallerWindow, TheDesktopsMessageProgramEndsWithTheInstaller) {
  std::vector<std::string> tools = kTools;
  tools.push_back("xmessage");
  if (const std::string missing = missingProgram(tools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  Xvfb server;
  ASSERT_TRUE(server.start({}, 0, {"-fp", "built-ins"})) << "Xvfb did not start";
  const std::string& d = server.display();
  Process program = startInstaller(d, h.gameDir());
  ASSERT_TRUE(findWindow(d, "Brevanta")) << "no message box";
  const auto asked = std::chrono::steady_clock::now();
  program.signal(SIGTERM);
  EXPECT_EQ(program.exitStatus(2s), 1);
  while (windowListed(d, "Brevanta") && std::chrono::steady_clock::now() < asked + 2s)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(windowListed(d, "Brevanta")) << "the box outlived the installer";
}

// The X tools print window names in the character set of their locale, and the harness finds
// the windows by those names: it runs the tools in a UTF-8 locale of its own, so the Czech
// titles are found whatever locale the tests, and the installer with them, were started in (a
// Czech one the machine may lack counts as C).
TEST(InstallerWindow, TheCzechTitlesAreFoundInEveryLocale) {
  if (const std::string missing = missingProgram(kTools); !missing.empty())
    GTEST_SKIP() << missing << " is not installed";
  // The test's own locale, for this test only.
  struct Locale {
    std::optional<std::string> before;
    Locale() {
      if (const char* v = std::getenv("LC_ALL")) before = v;
    }
    ~Locale() { before ? ::setenv("LC_ALL", before->c_str(), 1) : ::unsetenv("LC_ALL"); }
  } restore;
  Harness h;
  for (const char* locale : {"C", "C.UTF-8", "cs_CZ.UTF-8", "cs_CZ.ISO-8859-2"}) {
    SCOPED_TRACE(locale);
    ::setenv("LC_ALL", locale, 1);
    Xvfb server;
    ASSERT_TRUE(server.start()) << "Xvfb did not start";
    const std::string& d = server.display();
    Process program = startInstaller(d, h.gameDir());
    const auto main = findWindow(d, "Brevanta v1", 30s);
    ASSERT_TRUE(main) << "the main window did not appear";
    ASSERT_TRUE(pointerTo(d, main->left + 60, main->top + 180));
    ASSERT_TRUE(clickHere(d));
    EXPECT_TRUE(findWindow(d, "Vlastní instalace")) << "xwininfo did not name the install dialog";
  }
}

}  // namespace
}  // namespace uitest
