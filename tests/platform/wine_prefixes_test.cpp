#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/wine_prefixes.h"
#include "support/temp_dir.h"

using namespace platform;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A made-up home folder holding a prefix in every place the search knows, plus folders that
// look like prefixes but are not.
struct MadeUpHome {
  TempDir dir;
  std::string home = dir.str();

  void prefix(const std::string& relative) const { dir.write(relative + "/system.reg", "WINE REGISTRY Version 2\n"); }

  PrefixSearchPlaces places() const {
    PrefixSearchPlaces p;
    p.home = home;
    p.dataHome = home + "/.local/share";
    return p;
  }
};

std::vector<std::string> relativePaths(const std::vector<WinePrefix>& found, const std::string& home) {
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(withTilde(p.path, home) + " (" + p.kind + ")");
  return out;
}

}  // namespace

TEST(WinePrefixes, EveryLauncherInItsOrder) {
  MadeUpHome h;
  // Written out of order: the search, not the creation, decides the order.
  h.prefix(".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/77/pfx");
  h.prefix(".local/share/Steam/steamapps/compatdata/4000000001/pfx");
  h.prefix(".cxoffice/d2");
  h.prefix(".PlayOnLinux/wineprefix/Diablo2");
  h.prefix(".var/app/com.usebottles.bottles/data/bottles/bottles/Games");
  h.prefix(".local/share/bottles/bottles/Diablo-II");
  h.prefix("Games/zz-other");
  h.prefix("Games/diablo-ii");
  h.prefix("Games/battlenet/prefix");  // a game's prefix one folder down
  h.prefix(".wine");
  // Not prefixes: no system.reg, a system.reg that is a folder, one that is a pipe, and a
  // prefix two folders down (deeper than the search goes).
  fs::create_directories(h.dir.path() / "Games/native-game/data");
  fs::create_directories(h.dir.path() / "Games/odd/system.reg");
  fs::create_directories(h.dir.path() / "Games/piped");
  ASSERT_EQ(::mkfifo((h.dir / "Games/piped/system.reg").c_str(), 0600), 0);
  h.prefix("Games/deep/a/b");
  // ~/.steam/steam is the usual link to the same Steam folder: its prefixes are listed once.
  fs::create_directories(h.dir.path() / ".steam");
  fs::create_directory_symlink(h.dir.path() / ".local/share/Steam", h.dir.path() / ".steam/steam");
  // Links back to the folder and to the root are loops, not games (a prefix's own z: drive is
  // such a link to the root).
  fs::create_directory_symlink(h.dir.path() / "Games", h.dir.path() / "Games/loop");
  fs::create_directory_symlink("/", h.dir.path() / "Games/root");

  EXPECT_EQ(relativePaths(findWinePrefixes(h.places()), h.home),
            (std::vector<std::string>{
                "~/.wine (Wine)",
                "~/Games/battlenet/prefix (Lutris)",
                "~/Games/diablo-ii (Lutris)",
                "~/Games/zz-other (Lutris)",
                "~/.local/share/bottles/bottles/Diablo-II (Bottles)",
                "~/.var/app/com.usebottles.bottles/data/bottles/bottles/Games (Bottles (Flatpak))",
                "~/.PlayOnLinux/wineprefix/Diablo2 (PlayOnLinux)",
                "~/.cxoffice/d2 (CrossOver)",
                "~/.local/share/Steam/steamapps/compatdata/4000000001/pfx (Steam)",
                "~/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/77/pfx (Steam (Flatpak))",
            }));
}

TEST(WinePrefixes, ChosenAndEnvironmentPrefixesStandAlone) {
  MadeUpHome h;
  h.prefix(".wine");
  h.prefix("Games/diablo-ii");
  h.prefix("elsewhere/pfx");
  struct Case {
    const char* what;
    std::string chosen, winePrefix;
    std::vector<std::string> expect;
  } cases[] = {
      {"nothing set: the whole search", "", "", {"~/.wine (Wine)", "~/Games/diablo-ii (Lutris)"}},
      {"$WINEPREFIX alone", "", h.home + "/elsewhere/pfx", {"~/elsewhere/pfx (WINEPREFIX)"}},
      {"--prefix wins over $WINEPREFIX",
       h.home + "/Games/diablo-ii",
       h.home + "/elsewhere/pfx",
       {"~/Games/diablo-ii (--prefix)"}},
      {"$WINEPREFIX that is no prefix: nothing", "", h.home + "/Games", {}},
  };
  for (const auto& c : cases) {
    PrefixSearchPlaces p = h.places();
    p.chosen = c.chosen;
    p.winePrefix = c.winePrefix;
    EXPECT_EQ(relativePaths(findWinePrefixes(p), h.home), c.expect) << c.what;
  }
  PrefixSearchPlaces homeless;
  EXPECT_TRUE(findWinePrefixes(homeless).empty());
}

TEST(WinePrefixes, ActivePrefixAnswersTheRegistry) {
  MadeUpHome h;
  h.dir.write("a/system.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Test] 1\n\"Where\"=\"A\"\n");
  h.dir.write("b/system.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Test] 1\n\"Where\"=\"B\"\n");
  for (const char* which : {"a", "b"}) {
    setActiveWinePrefix(h.dir / which);
    auto v = readRegistryValue(kHkeyLocalMachine, "Software\\Test", "Where");
    ASSERT_TRUE(v) << which;
    EXPECT_EQ(v->text, std::string(1, static_cast<char>(which[0] - 'a' + 'A')));
  }
  // A registry file that is a pipe reads as absent, at once.
  fs::create_directories(h.dir.path() / "c");
  ASSERT_EQ(::mkfifo((h.dir / "c/system.reg").c_str(), 0600), 0);
  setActiveWinePrefix(h.dir / "c");
  EXPECT_FALSE(readRegistryValue(kHkeyLocalMachine, "Software\\Test", "Where"));
  setActiveWinePrefix({});
}

TEST(WinePrefixes, HomeShownAsTilde) {
  struct Case {
    const char* path;
    const char* home;
    const char* expect;
  } cases[] = {
      {"/home/jan/Games/d2", "/home/jan", "~/Games/d2"},
      {"/home/jan/Games/d2", "/home/jan/", "~/Games/d2"},
      {"/home/jan", "/home/jan", "~"},
      {"/home/janek/d2", "/home/jan", "/home/janek/d2"},
      {"/srv/d2", "/", "/srv/d2"},
      {"/srv/d2", "", "/srv/d2"},
  };
  for (const auto& c : cases) EXPECT_EQ(withTilde(c.path, c.home), c.expect) << c.path << " " << c.home;
}
