// The Windows build's window under Wine: `brevanta.exe --game-dir Z:\...` in a fresh prefix on
// an Xvfb display of our own, moved over and clicked with xdotool, photographed with
// ImageMagick. The window's client area must equal, pixel for pixel, the frame the headless host
// composes after the same input. Skipped when Wine (wine64), the Windows build, Xvfb, xdotool,
// xwininfo or import is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "art.h"
#include "harness.h"
#include "mpq/digest.h"
#include "window_session.h"
#include "support/xscreen.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kTools{"Xvfb", "xdotool", "xwininfo", "import"};

std::string wineLoader() {
  for (const char* w : {"/usr/lib/wine/wine64"})
    if (::access(w, X_OK) == 0) return w;
  return onPath("wine64") ? "wine64" : "";
}

// The same folder as Wine's Z: drive shows it.
std::string onDriveZ(const std::string& path) {
  std::string windows = "Z:" + fs::absolute(path).string();
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

// A fresh Wine prefix, made on `display` so that Wine takes its desktop size from that screen.
class WinePrefix {
 public:
  WinePrefix(std::string loader, const std::string& display)
      : loader_(std::move(loader)), dir_(fs::temp_directory_path() / ("brevanta-wine-" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    ready_ = run("env " + environment(display) + " " + loader_ + " wineboot --init", 300).has_value();
  }
  ~WinePrefix() {
    const std::string server = fs::path(loader_).parent_path() / "wineserver";
    run("env WINEPREFIX=" + dir_.string() + " " + (fs::exists(server) ? server : std::string("wineserver")) + " -k",
        30);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }
  std::vector<std::string> variables() const {
    return {"WINEPREFIX=" + dir_.string(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
  }
  Process start(const std::string& display, const std::vector<std::string>& args,
                const std::string& program = BREVANTA_WINDOWS_INSTALLER) const {
    std::vector<std::string> argv{loader_, program};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(display, argv, variables());
  }

 private:
  std::string environment(const std::string& display) const {
    std::string e = "DISPLAY=" + display;
    for (const std::string& v : variables()) e += " " + v;
    return e;
  }
  std::string loader_;
  fs::path dir_;
  bool ready_ = false;
};

// Skips the test when something it needs is not on this machine; the loader otherwise.
#define REQUIRE_WINE(loader)                                                                                  \
  const std::string loader = wineLoader();                                                                    \
  if (loader.empty()) GTEST_SKIP() << "Wine (wine64) is not installed";                                       \
  if (!fs::exists(BREVANTA_WINDOWS_INSTALLER)) GTEST_SKIP() << BREVANTA_WINDOWS_INSTALLER << " is not built"; \
  if (const std::string missing = missingProgram(kTools); !missing.empty())                                   \
  GTEST_SKIP() << missing << " is not installed"

TEST(WindowsInstallerWindow, TheScreenShowsWhatTheHeadlessHostComposes) {
  REQUIRE_WINE(loader);
  Harness h;
  const MainWindowStates states = MainWindowStates::compose(h);

  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  ASSERT_TRUE(pointerTo(server.display(), 0, 0));
  WinePrefix prefix(loader, server.display());
  ASSERT_TRUE(prefix.ready()) << "wineboot failed";
  Process program = prefix.start(server.display(), {"--game-dir", onDriveZ(h.gameDir())});
  // Wine places the client area below a caption it leaves to a window manager.
  runMainWindowSession(server.display(), program, states, h, Placement{40});
}

TEST(WindowsInstallerWindow, InstallsThroughTheDialogWhatTheHeadlessHostInstalls) {
  REQUIRE_WINE(loader);
  // The same user steps on two copies of the demo game: the headless host on one, the Windows
  // build under Wine on the other.
  Harness windows;
  Harness headless;  // started: it goes first
  headless.start();
  const std::vector<Step> steps{clickOn(ui::Form1->ImageInstall), clickOn(ui::Install->choiceImage(6)),
                                moveOnto(ui::Install->Button), clickOn(ui::Install->Button),
                                moveOnto(ui::Form1->ImageInstall)};
  const Step exit = moveOnto(ui::Form1->ImageZrusit);
  headless.run(steps);
  const platform::Frame after = headless.frame(*ui::Form1);
  ASSERT_TRUE(fs::exists(headless.delta()));

  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  ASSERT_TRUE(pointerTo(d, 0, 0));
  WinePrefix prefix(loader, d);
  ASSERT_TRUE(prefix.ready()) << "wineboot failed";
  Process program = prefix.start(d, {"--game-dir", onDriveZ(windows.gameDir())});
  auto main = findWindow(d, "Brevanta v1.00-1.11+", 30s);
  ASSERT_TRUE(main) << "the main window did not appear";
  std::optional<Geometry> box;
  for (const Step& s : steps) {
    const bool inDialog = s.target == ui::Install;
    if (inDialog && !box) {
      box = findWindow(d, "Vlastní instalace");
      ASSERT_TRUE(box) << "the install dialog did not appear";
    }
    const Geometry& g = inDialog ? *box : *main;
    ASSERT_TRUE(pointerTo(d, g.left + s.x, g.top + s.y));
    if (s.kind == Step::Kind::click) {
      ASSERT_TRUE(clickHere(d));
    }
    if (&s == &steps[3]) {  // the run: the dialog closes when it has ended
      const auto end = std::chrono::steady_clock::now() + 60s;
      while (windowShown(d, "Vlastní instalace") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
      ASSERT_FALSE(windowShown(d, "Vlastní instalace")) << "the run did not end";
    }
  }
  EXPECT_TRUE(screenShows(d, *main, after)) << "the main window after the run";

  // The same localization on disk.
  ASSERT_TRUE(fs::exists(windows.delta()));
  EXPECT_EQ(testsupport::readBytes(windows.langDll()), testsupport::readBytes(headless.langDll()));
  for (const char* name : {"installed", "data\\version", "data\\local\\lng\\usa\\string.tbl",
                           "data\\local\\lng\\usa\\expansionstring.tbl", "data\\local\\lng\\usa\\patchstring.tbl"}) {
    const auto a = installtest::readFromArchive(windows.delta(), name),
               b = installtest::readFromArchive(headless.delta(), name);
    ASSERT_TRUE(a && b) << name;
    EXPECT_EQ(*a, *b) << name;
  }

  ASSERT_TRUE(pointerTo(d, main->left + exit.x, main->top + exit.y));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(clickHere(d));
  EXPECT_EQ(program.exitStatus(15s), 0);
}

// The program's icon resource reaches its windows: Wine hands the class icons (32 and 16
// pixels) to the window system, which this server, without a window manager, does not draw.
TEST(WindowsInstallerWindow, TheWindowCarriesTheProgramIcon) {
  REQUIRE_WINE(loader);
  if (!onPath("xprop")) GTEST_SKIP() << "xprop is not installed";
  Harness h;
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  WinePrefix prefix(loader, d);
  ASSERT_TRUE(prefix.ready()) << "wineboot failed";
  Process program = prefix.start(d, {"--game-dir", onDriveZ(h.gameDir())});
  ASSERT_TRUE(findWindow(d, "Brevanta v1.00-1.11+", 30s)) << "the main window did not appear";
  const auto icons = windowIcons(d, "Brevanta v1");
  for (std::uint32_t size : {32u, 16u}) {
    const auto pixels = iconOfSize(icons, size);
    ASSERT_TRUE(pixels) << "no " << size << "-pixel icon among " << icons.size() << " values";
    const auto painted = pack::programIcon(static_cast<int>(size));
    EXPECT_EQ(*pixels, argbPixels(painted.data(), std::size_t{size} * size)) << size << " pixels";
  }
  if (const char* out = std::getenv("BREVANTA_SCREENSHOT")) run("env DISPLAY=" + d + " import -window root " + out);
}

TEST(WindowsInstallerWindow, ABrokenGameShowsItsMessageAndEndsWithMinusOne) {
  REQUIRE_WINE(loader);
  Harness h;
  fs::remove(h.gameDir() + "/D2data.mpq");
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  WinePrefix prefix(loader, d);
  ASSERT_TRUE(prefix.ready()) << "wineboot failed";
  Process program = prefix.start(d, {"--game-dir", onDriveZ(h.gameDir())});
  auto box = findWindow(d, "Brevanta", 30s);
  ASSERT_TRUE(box) << "no message box";
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
  ASSERT_TRUE(pressKey(d, "Return"));
  EXPECT_EQ(program.exitStatus(15s), 255);  // -1
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
}

// Started as from the menu with no game anywhere (no registry value, none beside the program):
// the message says so, the system's folder dialog follows, and the folder chosen in it with the
// keyboard (the tree's type-ahead, one folder of the game's path after another) opens the main
// window on that game, as --game-dir would.
TEST(WindowsInstallerWindow, TheGameChosenInTheFolderDialogOpensTheWindow) {
  REQUIRE_WINE(loader);
  Harness h;
  h.start();  // the headless host on the same game: the window the chosen folder must show
  const platform::Frame expected = h.frame(*ui::Form1);
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  ASSERT_TRUE(pointerTo(d, 0, 0));
  WinePrefix prefix(loader, d);
  ASSERT_TRUE(prefix.ready()) << "wineboot failed";
  Process program = prefix.start(d, {});
  const auto box = findWindow(d, "Brevanta", 60s);
  ASSERT_TRUE(box) << "no message that the game was not found";
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
  std::this_thread::sleep_for(1500ms);
  // Without a window manager the box has the keyboard once it is clicked.
  ASSERT_TRUE(pointerTo(d, box->left + box->width / 2, box->top + 12));
  ASSERT_TRUE(clickHere(d));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(pressKey(d, "Return"));
  const auto chooser = findWindow(d, "Browse for Folder", 30s);
  ASSERT_TRUE(chooser) << "the folder dialog did not appear";
  std::this_thread::sleep_for(3s);  // the dialog fills its tree after it is shown
  // A click on the desktop's first folder, "/" (the root of the host's files as Wine shows
  // them), selects it and gives the tree the keyboard.
  ASSERT_TRUE(pointerTo(d, chooser->left + 57, chooser->top + 87));
  ASSERT_TRUE(clickHere(d));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(pointerTo(d, 0, 0));
  // Without a window manager the dialog has the keyboard only when it is given it.
  ASSERT_TRUE(run("env DISPLAY=" + d + " xdotool search --name 'Browse for Folder' windowfocus"));
  std::this_thread::sleep_for(300ms);
  const fs::path game = fs::absolute(h.gameDir());
  bool first = true;
  for (const fs::path& part : game.relative_path()) {
    if (!first) std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(pressKey(d, "Right"));  // the folder opened: its folders below it
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(run("env DISPLAY=" + d + " xdotool type --delay 120 '" + part.string() + "'"));
    first = false;
  }
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(pressKey(d, "Return"));  // OK
  const auto main = findWindow(d, "Brevanta v1.00-1.11+", 60s);
  ASSERT_TRUE(main) << "the main window did not open on the chosen folder";
  EXPECT_TRUE(screenShows(d, *main, expected)) << "the main window of the chosen game";
  if (const char* out = std::getenv("BREVANTA_SCREENSHOT")) run("env DISPLAY=" + d + " import -window root " + out);
  const Step exit = moveOnto(ui::Form1->ImageZrusit);
  ASSERT_TRUE(pointerTo(d, main->left + exit.x, main->top + exit.y));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(clickHere(d));
  EXPECT_EQ(program.exitStatus(15s), 0);
}

// Every file below `dir` with its digest.
std::map<std::string, std::string> folderSums(const std::string& dir) {
  std::map<std::string, std::string> sums;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto d = e.is_regular_file() ? mpq::digestOfPath(e.path().string()) : std::nullopt;
    sums[fs::relative(e.path(), dir).string()] = d ? mpq::toHex(*d) : "folder";
  }
  return sums;
}

// One bit flipped in the package (its last byte ends the file): the installer tells the damaged
// download in its message box before it opens the package or its window, and changes nothing.
TEST(WindowsInstallerWindow, ADamagedInstallerShowsItsMessageAndChangesNothing) {
  REQUIRE_WINE(loader);
  Harness h;
  const std::string damaged =
      (fs::temp_directory_path() / ("brevanta-damaged-" + std::to_string(::getpid()) + ".exe")).string();
  fs::copy_file(BREVANTA_WINDOWS_INSTALLER, damaged, fs::copy_options::overwrite_existing);
  {
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char last = static_cast<char>(f.get());
    f.seekp(-1, std::ios::end);
    f.put(static_cast<char>(last ^ 1));
  }
  const auto before = folderSums(h.gameDir());
  Xvfb server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  const std::string& d = server.display();
  WinePrefix prefix(loader, d);
  ASSERT_TRUE(prefix.ready()) << "wineboot failed";
  Process program = prefix.start(d, {"--game-dir", onDriveZ(h.gameDir())}, damaged);
  auto box = findWindow(d, "Brevanta", 30s);
  ASSERT_TRUE(box) << "no message box";
  EXPECT_FALSE(windowListed(d, "Brevanta v1"));
  ASSERT_TRUE(pressKey(d, "Return"));
  EXPECT_EQ(program.exitStatus(15s), 255);  // -1, as every start-up that fails in the window
  EXPECT_EQ(folderSums(h.gameDir()), before);
  fs::remove(damaged);
}

}  // namespace
}  // namespace uitest
