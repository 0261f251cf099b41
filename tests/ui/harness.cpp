/*
 * Prepares a demo game folder, starts the installer's program on the headless host, and turns
 * controls into script steps and into pictures to compare with. A test prepares the folder and
 * chooses the package first, then starts the program, then runs or feeds a script and looks at
 * images, frames and sounds. The expected pictures are drawn with the fonts and palettes of the
 * running SETUP, so they can be made only after a start. Click sounds are told apart by a checksum
 * that each start takes anew from that SETUP.
 */
#include "harness.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "mpqbuild.h"

namespace uitest {

using platform::application;

namespace {

// Folds the bytes one by one: {1, 2} gives 1 * 31 + 2 = 33, an empty buffer gives 0, and longer
// input wraps at 32 bits. The result is compared with the checksums in the sound log, so both must
// use the same formula.
std::uint32_t checksumOf(const state::ByteBuffer& b) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < b.length; ++i) sum = sum * 31 + b.data[i];
  return sum;
}

// One value for the whole process, set by the latest start; it stays 0 when that start left no
// SETUP.
std::uint32_t gClickSum = 0;

}  // namespace

// The position is worked out now, not when the step is played, so a control must already stand in
// its final place when the script is built. With a border of 1, a control at 40 that is 100 wide
// is hit at 1 + 40 + 50 = 91. A control without a form gives a step bound to no window.
Step moveOnto(const platform::Control& control, std::int32_t dx, std::int32_t dy) {
  std::int32_t x = 0, y = 0;
  control.originInForm(x, y);
  const platform::Form* form = control.form();
  const std::int32_t border = form ? form->borderWidth() : 0;
  Step s = Step::moveTo(border + x + control.width() / 2 + dx, border + y + control.height() / 2 + dy);
  return form ? s.on(*form) : s;
}

Step clickOn(const platform::Control& control) {
  Step s = moveOnto(control);
  s.kind = Step::Kind::click;
  return s;
}

demogame::GameOptions gameOf(const std::string& version, bool expansion, std::optional<int> forcedLanguage) {
  demogame::GameOptions o;
  o.version = version;
  o.expansion = expansion;
  o.forcedLanguage = forcedLanguage;
  return o;
}

Harness::Harness(const demogame::GameOptions& game) { f.makeGame(game); }

Harness::~Harness() {
  // The program goes first, while the host it runs on is still up.
  program_.reset();
  application().shutdown();
}

void Harness::addSubtitleArchive(std::uint32_t videoSize) {
  const std::string target = f.game + "/tormelvix.mpq";
  // The choice depends on installer_, so useTestPackage() has to come before this call for
  // `videoSize` to count.
  if (installer_ == BREVANTA_INSTALLER) {
    // The build's installer takes only the build's subtitle archive: its package carries the
    // digests of those videos.
    std::filesystem::copy_file(BREVANTA_SUBTITLES, target, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  f.writeSubtitles(target, videoSize);
}

void Harness::writeMarkerArchive(const std::string& marker) {
  mpqbuild::ArchiveBuilder b;
  b.add("installed", std::vector<std::uint8_t>(marker.begin(), marker.end()));
  std::vector<std::uint8_t> bytes;
  // A failed build leaves only this function, before anything is written; the test records the
  // failure and goes on.
  ASSERT_TRUE(b.build(bytes)) << b.error();
  f.dir.write("Diablo II/v2azadi.vur", bytes);
}

void Harness::useTestPackage(const std::vector<std::string>& leaveOut) {
  // Files must be taken out before makePackage() builds the package from what is left. The new
  // installer_ takes effect at the next start.
  for (const std::string& name : leaveOut) f.package.remove(name);
  f.makePackage();
  installer_ = f.installer;
}

// Runs the real installer even after useTestPackage(). `command` stays unquoted so that it can
// carry options, as in "install --parts 1-3".
int Harness::terminal(const std::string& command) {
  const std::string line =
      std::string("'") + BREVANTA_INSTALLER + "' --game-dir '" + f.game + "' --yes " + command + " >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  // -1 also covers a shell that could not be run or was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Harness::startFromMenu(const std::string& executable) {
  // Lets a test start more than once: the old program and host are gone before the host is opened
  // again.
  program_.reset();
  application().shutdown();
  // If the host fails to open, program_ stays empty and run() must not be called.
  ASSERT_TRUE(application().initialize(platform::headlessHost()));
  platform::headless::setScript({});
  // Cleared before the program is created, so sounds of the start-up itself would be counted.
  platform::soundLog().clear();
  state::StartOptions options;
  options.executablePath = executable.empty() ? installer_ : executable;
  program_ = std::make_unique<ui::Program>(options);
  // Read after the program is created, since that is what sets up SETUP.
  gClickSum = state::gSetup ? checksumOf(state::gSetup->clickSound) : 0;
}

void Harness::start() {
  program_.reset();
  application().shutdown();
  ASSERT_TRUE(application().initialize(platform::headlessHost()));
  platform::headless::setScript({});
  platform::soundLog().clear();
  state::StartOptions options;
  options.executablePath = installer_;
  // The one difference from startFromMenu() besides the fixed executable: with the folder given,
  // the game need not be searched for.
  options.gameDir = f.game;
  program_ = std::make_unique<ui::Program>(options);
  gClickSum = state::gSetup ? checksumOf(state::gSetup->clickSound) : 0;
}

int Harness::run(std::vector<Step> script) {
  platform::headless::addSteps(script);
  return program_->run();
}

void Harness::feed(std::vector<Step> script) {
  if (ui::Form1 && !ui::Form1->showing()) ui::Form1->show();
  // Outside the message loop the steps are played by a single processMessages(), so they carry the
  // same mark as input that arrives during a run. `script` is a copy; the caller's steps stay
  // unmarked.
  for (Step& s : script) s = s.whileBusy();
  platform::headless::addSteps(script);
  application().processMessages();
}

const platform::Frame& Harness::frame(const platform::Form& form) const {
  // Static, because the function returns a reference that must outlive the call.
  static const platform::Frame kNone;
  const auto* w = platform::headless::window(form);
  return w ? w->frame : kNone;
}

int Harness::presents(const platform::Form& form) const {
  const auto* w = platform::headless::window(form);
  return w ? w->presents : 0;
}

int Harness::hoverSounds() const {
  int n = 0;
  // The flags must match exactly; a click has no kSoundNoStop and so is not counted here.
  for (const auto& e : platform::soundLog()) n += e.flags == (platform::kSoundAsync | platform::kSoundNoStop);
  return n;
}

int Harness::clickSounds() const {
  int n = 0;
  for (const auto& e : platform::soundLog()) n += e.flags == platform::kSoundAsync && e.checksum == gClickSum;
  return n;
}

int Harness::syncClicks() const {
  int n = 0;
  for (const auto& e : platform::soundLog()) n += e.flags == platform::kSoundSync && e.checksum == gClickSum;
  return n;
}

void Harness::clearSounds() { platform::soundLog().clear(); }

platform::Bitmap8 rendered(skin::DC6* font, const char* text, int palette) {
  return *font->renderText(text, &state::gSetup->palettes[palette]);
}

platform::Bitmap8 renderedChoice(const char* text, bool ticked, int palette) {
  state::SETUP& s = *state::gSetup;
  return *s.font16->renderTextWithIcon(text, &s.palettes[palette], s.clickBox.get(), ticked ? 1 : 0);
}

bool holds(const platform::Image& image, const platform::Bitmap8& picture) {
  const platform::Bitmap8* p = image.picture();
  if (!p) return false;
  // The palette counts too: a lit and a normal caption can have the same pixel indices and differ
  // only in their colours.
  return p->width() == picture.width() && p->height() == picture.height() &&
         std::equal(p->pixels().begin(), p->pixels().end(), picture.pixels().begin(), picture.pixels().end()) &&
         p->palette() == picture.palette();
}

bool holdsNothing(const platform::Image& image) {
  const platform::Bitmap8* p = image.picture();
  return !p || p->width() == 0 || p->height() == 0;
}

::testing::AssertionResult frameShows(const platform::Frame& frame, const platform::Image& image,
                                      const platform::Bitmap8* picture) {
  // Passing a picture lets a test check a frame saved earlier, after the image has moved on to
  // another picture.
  const platform::Bitmap8* p = picture ? picture : image.picture();
  if (!p) return ::testing::AssertionFailure() << "the image holds no picture";
  if (image.stretch()) return ::testing::AssertionFailure() << "a stretched picture is not compared pixel by pixel";
  std::int32_t ox = 0, oy = 0;
  image.originInForm(ox, oy);
  const std::int32_t border = image.form() ? image.form()->borderWidth() : 0;
  platform::Rect dest = image.destRect();
  // destRect() belongs to the picture held now, so a passed one gets its own place. In an image
  // 100 wide, a picture of 40 starts at 30 and one of 120 at -10, losing its first 10 columns to
  // the clipping below.
  if (picture && image.center()) {
    // Where the control centres a picture of this size.
    dest.left = (image.width() - p->width()) / 2;
    dest.top = (image.height() - p->height()) / 2;
  } else if (picture) {
    dest.left = dest.top = 0;
  }
  // A copy, so that setting the transparency does not touch the image's own picture.
  platform::Bitmap8 copy = *p;
  copy.setTransparent(image.transparent());
  const std::vector<std::uint8_t> rgba = copy.toRgba();
  int drawn = 0;
  for (std::int32_t y = 0; y < p->height(); ++y)
    for (std::int32_t x = 0; x < p->width(); ++x) {
      const std::int32_t cx = dest.left + x, cy = dest.top + y;
      if (cx < 0 || cy < 0 || cx >= image.width() || cy >= image.height()) continue;  // clipped by the control
      const std::uint8_t* c =
          &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(p->width()) + static_cast<std::size_t>(x)) * 4];
      if (c[3] == 0) continue;
      // Packed as 0xRRGGBB to match Frame::pixel(): 255, 128, 0 becomes 0xFF8000.
      const platform::Color want = (platform::Color{c[0]} << 16) | (platform::Color{c[1]} << 8) | c[2];
      const platform::Color got = frame.pixel(border + ox + cx, border + oy + cy);
      if (got != want)
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " of the picture shows " << std::hex << got << " instead of " << want;
      ++drawn;
    }
  // Without this, a picture wholly transparent or clipped would pass with nothing compared.
  if (drawn == 0) return ::testing::AssertionFailure() << "no pixel of the picture is drawn";
  return ::testing::AssertionSuccess();
}

platform::Frame crop(const platform::Frame& frame, const platform::Control& control) {
  std::int32_t ox = 0, oy = 0;
  control.originInForm(ox, oy);
  const std::int32_t border = control.form() ? control.form()->borderWidth() : 0;
  platform::Frame out;
  out.reset(control.width(), control.height(), 0);
  for (std::int32_t y = 0; y < control.height(); ++y)
    for (std::int32_t x = 0; x < control.width(); ++x) {
      const platform::Color c = frame.pixel(border + ox + x, border + oy + y);
      std::uint8_t* d = &out.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(control.width()) +
                                   static_cast<std::size_t>(x)) *
                                  4];
      // Undoes the 0xRRGGBB packing; the alpha is set to opaque because a Color here carries none.
      d[0] = static_cast<std::uint8_t>(c >> 16);
      d[1] = static_cast<std::uint8_t>(c >> 8);
      d[2] = static_cast<std::uint8_t>(c);
      d[3] = 255;
    }
  return out;
}

}  // namespace uitest
