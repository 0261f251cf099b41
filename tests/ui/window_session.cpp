/*
 * Drives a running program's main window on a display and compares what the screen shows with
 * frames composed in advance by the headless harness. The composed states also carry button
 * centres relative to their window, and the session adds the position of the window it found to
 * aim the pointer. States must therefore be composed before the session starts.
 */
#include "window_session.h"

#include <filesystem>
#include <thread>

namespace uitest {

using namespace std::chrono_literals;

// Takes three frames, each after its own `start`, so that no highlight or open dialog carries over
// from the one before. The dialog is taken with the pointer on Cancel because the session rests it
// there before comparing.
MainWindowStates MainWindowStates::compose(Harness& h) {
  MainWindowStates s;
  // Borrowing the point from `moveOnto` makes the live pointer land where the headless one did.
  auto centre = [](const platform::Control& c) {
    const Step step = moveOnto(c);
    return Point{step.x, step.y};
  };
  h.start();
  h.run({});
  s.idle = h.frame(*ui::Form1);
  s.install = centre(ui::Form1->ImageInstall);
  s.exit = centre(ui::Form1->ImageZrusit);
  s.cancel = centre(ui::Install->Cancel);
  h.start();
  h.run({moveOnto(ui::Form1->ImageInstall)});
  s.lit = h.frame(*ui::Form1);
  h.start();
  h.run({moveOnto(ui::Form1->ImageInstall), clickOn(ui::Form1->ImageInstall), moveOnto(ui::Install->Cancel)});
  s.dialog = h.frame(*ui::Install);
  return s;
}

// Polls every 100 ms until the window's presence equals `shown`, so it waits for closing as well
// as opening; false after about 10 seconds.
bool waitShown(const std::string& display, const std::string& namePart, bool shown) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (windowShown(display, namePart) != shown) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The `ASSERT_` checks return from this function only, so a caller that goes on afterwards has to
// look for a fatal failure itself.
void runMainWindowSession(const std::string& d, Process& program, const MainWindowStates& s, Harness& h,
                          Placement placement) {
  // If the two frames were equal, the lit checks would pass without any highlight.
  ASSERT_NE(s.idle, s.lit);
  auto main = findWindow(d, "Brevanta v1.00-1.11+", 30s);
  ASSERT_TRUE(main) << "the main window did not appear";
  EXPECT_EQ(main->width, 602);
  EXPECT_EQ(main->height, 441);
  EXPECT_EQ(main->left, (kScreenWidth - 602) / 2);
  EXPECT_GE(main->top, (kScreenHeight - 441) / 2);
  // The window must be centred exactly across, but may sit lower by up to the allowance; with 0
  // the top must match exactly too.
  EXPECT_LE(main->top, (kScreenHeight - 441) / 2 + placement.captionAllowance);
  EXPECT_TRUE(screenShows(d, *main, s.idle)) << "idle";

  ASSERT_TRUE(pointerTo(d, main->left + s.install.x, main->top + s.install.y));
  EXPECT_TRUE(screenShows(d, *main, s.lit)) << "install lit";

  ASSERT_TRUE(clickHere(d));
  auto box = findWindow(d, "Vlastní instalace");  // the title's Czech letters as the window system shows them
  ASSERT_TRUE(box) << "the install dialog did not appear";
  EXPECT_EQ(box->width, 375);
  ASSERT_TRUE(pointerTo(d, box->left + s.cancel.x, box->top + s.cancel.y));
  EXPECT_TRUE(screenShows(d, *box, s.dialog)) << "the install dialog";

  ASSERT_TRUE(clickHere(d));
  // The shortened title stops before its first accented letter, so the match doesn't depend on how
  // that is encoded.
  ASSERT_TRUE(waitShown(d, "Vlastn", false)) << "the cancel button did not close the dialog";

  // The keyboard: Enter runs the lit command, Escape is the dialog's "Zrušit".
  ASSERT_TRUE(pointerTo(d, main->left + s.install.x, main->top + s.install.y));
  EXPECT_TRUE(screenShows(d, *main, s.lit)) << "install lit again";
  ASSERT_TRUE(pressKey(d, "Return"));
  ASSERT_TRUE(waitShown(d, "Vlastn", true)) << "Enter did not open the install dialog";
  ASSERT_TRUE(pressKey(d, "Escape"));
  ASSERT_TRUE(waitShown(d, "Vlastn", false)) << "Escape did not close the install dialog";

  ASSERT_TRUE(pointerTo(d, main->left + s.exit.x, main->top + s.exit.y));
  // No frame is compared for the exit button, so a fixed pause separates the move from the click.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(clickHere(d));
  EXPECT_EQ(program.exitStatus(15s), 0);
  // The dialog was opened twice and cancelled both times, so nothing may have been installed.
  EXPECT_FALSE(std::filesystem::exists(h.delta()));
}

}  // namespace uitest
