// Starting the installer as the desktop's menu does: no --game-dir, and no registry or Wine
// prefix that names the game. The game is found beside the program or in the folder it starts
// in, or the player shows it with the desktop's folder chooser; the window opens on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "harness.h"
#include "platform/text.h"
#include "support/temp_dir.h"

using platform::operator""_cz;

namespace uitest {
namespace {

namespace fs = std::filesystem;
using state::gSetup;

// An environment variable set (or unset) for the scope, then restored.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The current folder for the scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A desktop whose folder chooser is a script of ours on the PATH: it prints `answer` and ends
// with `code` (0 chosen, 1 cancelled); it notes that it ran.
class FakeChooser {
 public:
  FakeChooser(const std::string& answer, int code) {
    const std::string script = "#!/bin/sh\necho ran >> '" + (bin_ / "ran") + "'\nprintf '%s\\n' '" + answer +
                               "'\nexit " + std::to_string(code) + "\n";
    for (const char* name : {"zenity", "kdialog"}) {
      std::ofstream(bin_ / name) << script;
      fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  bool ran() const { return fs::exists(bin_ / "ran"); }

 private:
  testsupport::TempDir bin_;
  std::optional<Env> path_;
};

enum class Place { currentFolder, besideInstaller, chosen, chooserCancelled };

TEST(FromTheMenu, AGameNoRegistryNamesReachesTheMainWindow) {
  struct Case {
    const char* what;
    Place place;
  } cases[] = {
      {"the game in the folder the installer is started from", Place::currentFolder},
      {"the installer lying in the game folder", Place::besideInstaller},
      {"the game chosen with the desktop's folder chooser", Place::chosen},
      {"the chooser cancelled", Place::chooserCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    testsupport::TempDir home, elsewhere;
    // No Wine prefix anywhere: an empty home, no $WINEPREFIX.
    Env noHome("HOME", home.path().string()), noPrefix("WINEPREFIX", std::nullopt),
        noData("XDG_DATA_HOME", std::nullopt);
    std::optional<FakeChooser> chooser;
    if (c.place == Place::chosen)
      chooser.emplace(h.gameDir(), 0);
    else
      chooser.emplace("", c.place == Place::chooserCancelled ? 1 : 99);
    std::string executable;
    if (c.place == Place::besideInstaller) {
      executable = h.gameDir() + "/brevanta";
      fs::copy_file(BREVANTA_INSTALLER, executable);
    }
    InFolder start(c.place == Place::currentFolder ? fs::path(h.gameDir()) : elsewhere.path());
    h.startFromMenu(executable);

    const bool chooserAsked = c.place == Place::chosen || c.place == Place::chooserCancelled;
    EXPECT_EQ(chooser->ran(), chooserAsked);
    const auto& messages = platform::headless::messages();
    if (chooserAsked) {
      ASSERT_EQ(messages.size(), 1u);
      const std::string text = platform::toUtf8(messages[0].text);
      EXPECT_EQ(text.find("Hra Diablo II nebyla nalezena!"), 0u) << text;  // not "badly installed"
      EXPECT_EQ(text.find("korektně"), std::string::npos) << text;
      EXPECT_NE(text.find("vyber složku"), std::string::npos) << text;
    } else {
      EXPECT_TRUE(messages.empty());
    }
    if (c.place == Place::chooserCancelled) {
      EXPECT_FALSE(h.program().started());
      EXPECT_EQ(platform::application().exitCode(), -1);
      continue;
    }
    ASSERT_TRUE(h.program().started());
    ASSERT_NE(gSetup, nullptr);
    EXPECT_EQ(fs::canonical(fs::path(gSetup->gameDir)), fs::canonical(h.gameDir()));
    EXPECT_TRUE(gSetup->winePrefix.empty());
    EXPECT_EQ(gSetup->status, 0);
    // The main window on that game: its version line, and an installation into it.
    EXPECT_TRUE(
        holds(ui::Form1->ImageVerze, rendered(gSetup->font16.get(), "Verze: 1.11 NoCD MOD", state::kPaletteText)));
    h.run({clickOn(ui::Form1->ImageInstall), clickOn(ui::Install->Button)});
    EXPECT_TRUE(fs::exists(h.delta()));
  }
}

// The terminal has no chooser: it says the game was not found and how to name its folder.
TEST(FromTheMenu, TheTerminalNamesTheOptionWhenNoPlaceHoldsTheGame) {
  testsupport::TempDir home, elsewhere;
  const std::string out = (elsewhere.path() / "out.txt").string();
  const std::string line = "cd '" + elsewhere.path().string() + "' && HOME='" + home.path().string() +
                           "' WINEPREFIX= XDG_DATA_HOME= '" + BREVANTA_INSTALLER + "' info >'" + out + "' 2>&1";
  // An empty WINEPREFIX is as none: unset it for the program.
  const int status = std::system(("env -u WINEPREFIX sh -c \"" + line + "\"").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  std::ifstream f(out);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Hra Diablo II nebyla nalezena! Chyba -11."), std::string::npos) << text;
  EXPECT_NE(text.find("--game-dir"), std::string::npos) << text;
}

}  // namespace
}  // namespace uitest
