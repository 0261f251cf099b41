// The installer's windows on the headless host, driven like a user: a demo game folder, the
// real installer (its package appended) or the small test package, a script of pointer moves
// and clicks, and the helpers that tell what a window shows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/forms.h"
#include "platform/host_headless.h"
#include "platform/sound.h"
#include "ui/program.h"

namespace uitest {

using platform::headless::Step;

// Where a control's centre lies in its window's frame, as a script step.
Step moveOnto(const platform::Control& control, std::int32_t dx = 0, std::int32_t dy = 0);
Step clickOn(const platform::Control& control);

// Demo game options.
demogame::GameOptions gameOf(const std::string& version = "1.11", bool expansion = true,
                             std::optional<int> forcedLanguage = std::nullopt);

class Harness {
 public:
  installtest::Fixture f;

  // A demo game with `game`'s options and the real installer.
  explicit Harness(const demogame::GameOptions& game = {});
  ~Harness();

  std::string gameDir() const { return f.game; }
  std::string delta() const { return f.delta(); }
  std::string langDll() const { return f.game + "/d2lang.dll"; }
  // The release's subtitle archive in the game folder, found by the start-up's search: the
  // build's own beside the installer of the build, or one of `videoSize` for the test package.
  void addSubtitleArchive(std::uint32_t videoSize = 4096);
  // A localization archive "v2azadi.vur" holding only an "installed" marker with `marker`.
  void writeMarkerArchive(const std::string& marker);

  // Starts with the small test package (tiny fonts and pictures) instead of the real one,
  // leaving out the files named.
  void useTestPackage(const std::vector<std::string>& leaveOut);

  // Installs (or runs another terminal command of) the real installer on the game; its exit
  // status.
  int terminal(const std::string& command);

  // Opens the headless host and creates the windows (the installer's start-up).
  void start();
  // The same as a menu entry starts it: no game folder given, the program at `executable`
  // (default: the real installer where the build left it).
  void startFromMenu(const std::string& executable = {});
  // Runs the message loop over `script` until it ends; returns the program's exit code.
  int run(std::vector<Step> script);
  // Handles the steps now, without the loop (the main window must be showing).
  void feed(std::vector<Step> script);

  ui::Program& program() { return *program_; }
  state::SETUP& setup() { return *state::gSetup; }

  // The frame the host shows for `form` (the last one presented).
  const platform::Frame& frame(const platform::Form& form) const;
  int presents(const platform::Form& form) const;

  // Sounds played since start() (or since the last clearSounds()).
  int hoverSounds() const;
  int clickSounds() const;  // asynchronous clicks
  int syncClicks() const;
  void clearSounds();

 private:
  std::unique_ptr<ui::Program> program_;
  std::string installer_ = BREVANTA_INSTALLER;
};

// The picture `font` draws for `text` in SETUP's palette `palette`.
platform::Bitmap8 rendered(skin::DC6* font, const char* text, int palette);
// The picture a choice line draws: its check box and caption.
platform::Bitmap8 renderedChoice(const char* text, bool ticked, int palette);

// The image holds exactly this picture (pixels and colours).
bool holds(const platform::Image& image, const platform::Bitmap8& picture);
// The image holds a picture of no pixels (or none at all).
bool holdsNothing(const platform::Image& image);

// Every drawn pixel of the image's picture shows in the frame with its own colour at the place
// the control puts it (palette index 0 of a transparent image is not drawn).
// `picture` (default: the one the image holds now) is checked at the image's place.
::testing::AssertionResult frameShows(const platform::Frame& frame, const platform::Image& image,
                                      const platform::Bitmap8* picture = nullptr);

// The rectangle of the frame that a control covers, as its own small frame.
platform::Frame crop(const platform::Frame& frame, const platform::Control& control);

}  // namespace uitest
