/*
 * Draws the installer's skin and checks the status code and the pictures left in the form's
 * images. A package is altered, if at all, before it is appended to a temporary installer; SETUP
 * is then constructed on that file and drawSkin called. The game folder beside it is either
 * classic or expansion, which decides the palette and background entries that are drawn.
 */
#include <gtest/gtest.h>

#include <memory>

#include "pe_writer.h"
#include "platform/forms.h"
#include "state/setup.h"
#include "support/temp_dir.h"
#include "support/test_package.h"

using state::SETUP;

namespace {

using testsupport::versionedExe;

// The setup object is given plain pointers to the images, so it is declared last: members are
// destroyed in reverse order, and it goes while the images and the form still exist.
struct Skinned {
  testsupport::TempDir dir;
  platform::Form form;
  platform::Image background{&form}, exitLabel{&form}, credit{&form};
  std::unique_ptr<SETUP> setup;

  Skinned(testsupport::TestPackage package, bool expansion) {
    dir.write("Diablo II/D2data.mpq", std::string("d"));
    dir.write("Diablo II/Game.exe", versionedExe("1, 0, 11, 1"));
    dir.write("Diablo II/Diablo II.exe", std::string("l"));
    if (expansion) dir.write("Diablo II/D2exp.mpq", std::string("e"));
    dir.write("Diablo II/d2lang.dll", std::string(64, 'x'));
    auto exe = versionedExe("2, 1, 0, 5");
    auto pkg = package.build();
    exe.insert(exe.end(), pkg.begin(), pkg.end());
    dir.write("installer.exe", exe);
    state::StartOptions o;
    o.gameDir = dir / "Diablo II";
    o.executablePath = dir / "installer.exe";
    setup = std::make_unique<SETUP>(o);
    setup->imgBackground = &background;
    setup->btnExit.image = &exitLabel;
    setup->imgCredit = &credit;
  }
};

}  // namespace

TEST(DrawSkin, Codes) {
  struct Case {
    const char* what;
    std::function<void(testsupport::TestPackage&)> spoil;
    // Must match the entry a case spoils: back.dat is used when false, backE.dat when true.
    bool expansion;
    int status;
    // Needed beside the status: a missing f42red.dat and a missing background sprite both give -3
    // - 128 = -131, but only the first leaves a picture.
    bool backgroundShown;
  } cases[] = {
      {"complete", [](testsupport::TestPackage&) {}, true, 0, true},
      {"no background palette: built-in colours",
       [](testsupport::TestPackage& p) { p.remove("installer\\palette\\back.dat"); }, false, 0, true},
      {"background palette of 767 bytes",
       [](testsupport::TestPackage& p) { p.put("installer\\palette\\backE.dat", std::string(767, 'p')); }, true,
       -5 - 64, false},
      {"no f42red.dat after the background",
       [](testsupport::TestPackage& p) { p.remove("installer\\palette\\f42red.dat"); }, true, -3 - 128, true},
      {"no background sprite", [](testsupport::TestPackage& p) { p.remove("installer\\images\\background.dc6"); },
       false, -3 - 128, false},
      {"background not a sprite",
       [](testsupport::TestPackage& p) { p.put("installer\\images\\backgroundE.dc6", std::string(64, '\x07')); }, true,
       -3 - 64, false},
  };
  for (const auto& c : cases) {
    testsupport::TestPackage package;
    c.spoil(package);
    Skinned s(package, c.expansion);
    // Construction has to succeed first, so that a code seen after drawSkin comes from the
    // drawing.
    ASSERT_EQ(s.setup->status, 0) << c.what;
    s.setup->drawSkin();
    EXPECT_EQ(s.setup->status, c.status) << c.what;
    EXPECT_EQ(s.background.picture() != nullptr, c.backgroundShown) << c.what;
    if (c.status == 0) {
      EXPECT_NE(s.exitLabel.picture(), nullptr) << c.what;
      EXPECT_NE(s.credit.picture(), nullptr) << c.what;
      // Stops the test here on null, since the next line dereferences the picture.
      ASSERT_NE(s.background.picture(), nullptr);
      EXPECT_EQ(s.background.picture()->width(), 600) << c.what;
    }
  }
}

TEST(DrawSkin, ExpansionPicksItsOwnPalette) {
  Skinned classic(testsupport::TestPackage(), false);
  Skinned expansion(testsupport::TestPackage(), true);
  classic.setup->drawSkin();
  expansion.setup->drawSkin();
  ASSERT_NE(classic.background.picture(), nullptr);
  ASSERT_NE(expansion.background.picture(), nullptr);
  // back.dat and backE.dat differ in their green channel (see the test package).
  EXPECT_EQ(classic.background.picture()->palette()[5].green, 10);
  EXPECT_EQ(expansion.background.picture()->palette()[5].green, 20);
}

TEST(DrawSkin, WithoutAPackage) {
  Skinned s(testsupport::TestPackage(), true);
  s.setup->package->Close();
  s.setup->package.reset();
  s.setup->drawSkin();
  EXPECT_EQ(s.setup->status, -129);
  // With the package gone there is no sound to fetch; the call must return and -129 must still
  // stand.
  s.setup->playStartSound();
  EXPECT_EQ(s.setup->status, -129);
}
