// The installer's own window: `brevanta --game-dir DIR` under Xvfb, moved over and clicked with
// xdotool, photographed with ImageMagick. Each window's area on the screen must equal, pixel for
// pixel, the frame the headless host composes after the same input. Skipped when Xvfb, xdotool,
// xwininfo or ImageMagick's import is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
  if (const std::string missing = missingProgram(kTools); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  Harness h;
  const MainWindowStates states = MainWindowStates::compose(h);

  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  ASSERT_TRUE(pointerTo(server.display(), 0, 0));  // away from where the window comes up
  Process program = startInstaller(server.display(), h.gameDir());
  runMainWindowSession(server.display(), program, states, h, Placement{});
}

// Every window the program makes carries the program's icon, for the window system to show in
// its title bar and task list (this server has no window manager, so the screen shows none).
TEST(InstallerWindow, EveryWindowCarriesTheProgramIcon) {
  if (const std::string missing = missingProgram(kTools); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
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
  if (const std::string missing = missingProgram(kTools); !missing.empty()) GTEST_SKIP() << missing << " is not installed";
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  Process program = startInstaller(d, h.gameDir());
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
