/*
 * Finds the Wine prefixes of the user and decides which one the program works with.
 * prefixSearchPlaces gathers the starting points, and findWinePrefixes tests folders under them
 * for a system.reg file. winePrefix answers separately, from the two strings the setters fill and
 * then from the environment. On Windows the searches find nothing.
 */
#include "platform/wine_prefixes.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#endif

namespace platform {

namespace {

// An empty string means "not set" in both; the active prefix wins over the chosen one.
std::string gActivePrefix;
std::string gChosenPrefix;

#ifndef _WIN32
bool isDirectory(const std::string& p) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders inside `dir` (links to folders too), in name order.
std::vector<std::string> subfolders(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (isDirectory(dir + "/" + name)) names.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps the resulting list the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// The folder a path really is, so that one prefix reached through two links is listed once.
std::string identity(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf)) return buf;
  return p;
}

// Gathers prefixes in the order they are met. A folder reached twice keeps the path and kind of
// its first visit, so the order of the calls decides the label.
class Collector {
 public:
  std::vector<WinePrefix> found;

  void add(const std::string& dir, const char* kind) {
    if (!isWinePrefix(dir)) return;
    if (!seen_.insert(identity(dir)).second) return;
    found.push_back({dir, kind});
  }

  // A launcher's folder: each entry, or the prefixes one level inside it.
  void addChildren(const std::string& base, const char* kind) {
    const std::string realBase = identity(base);
    for (const std::string& name : subfolders(base)) {
      std::string dir = base + "/" + name;
      // A link back to the folder or above it is a loop, not a game's folder.
      const std::string real = identity(dir);
      // Skips the base itself and its ancestors. With a base of /home/u/Games, a link to /home/u
      // is skipped because a slash follows the match, while /home/u/Ga would not be. The root is
      // tested apart, since no slash follows it there.
      if (real == "/" || (realBase.compare(0, real.size(), real) == 0 &&
                          (realBase.size() == real.size() || realBase[real.size()] == '/')))
        continue;
      if (isWinePrefix(dir)) {
        add(dir, kind);
        continue;
      }
      // One level deeper covers layouts such as Steam's, where the prefix is the pfx folder inside
      // each game's folder.
      for (const std::string& inner : subfolders(dir)) add(dir + "/" + inner, kind);
    }
  }

 private:
  std::set<std::string> seen_;
};
#endif

}  // namespace

PrefixSearchPlaces prefixSearchPlaces() {
  PrefixSearchPlaces p;
  p.chosen = gChosenPrefix;
  if (const char* h = std::getenv("HOME")) p.home = h;
  if (const char* w = std::getenv("WINEPREFIX")) p.winePrefix = w;
  // A relative data home is not one; the standard says to ignore it.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
    p.dataHome = x;
  else
    p.dataHome = p.home + "/.local/share";
  return p;
}

bool isWinePrefix(const std::string& hostDir) {
#ifdef _WIN32
  return false;
#else
  struct stat st;
  // Without the empty check, an empty path would test /system.reg at the root.
  return !hostDir.empty() && ::stat((hostDir + "/system.reg").c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

std::vector<WinePrefix> findWinePrefixes(const PrefixSearchPlaces& places) {
#ifdef _WIN32
  return {};
#else
  Collector c;
  // An explicit choice ends the search even when it is no prefix: the list is then empty, with no
  // fallback to the other places.
  if (!places.chosen.empty()) {
    c.add(places.chosen, "--prefix");
    return c.found;
  }
  if (!places.winePrefix.empty()) {
    c.add(places.winePrefix, "WINEPREFIX");
    return c.found;
  }
  if (places.home.empty()) return c.found;
  const std::string& home = places.home;
  c.add(home + "/.wine", "Wine");
  c.addChildren(home + "/Games", "Lutris");
  c.addChildren(places.dataHome + "/bottles/bottles", "Bottles");
  c.addChildren(home + "/.var/app/com.usebottles.bottles/data/bottles/bottles", "Bottles (Flatpak)");
  c.addChildren(home + "/.PlayOnLinux/wineprefix", "PlayOnLinux");
  c.addChildren(home + "/.cxoffice", "CrossOver");
  // These paths often lead to one Steam folder through links; the collector then lists its
  // prefixes once.
  for (const std::string& steam : {places.dataHome + "/Steam", home + "/.steam/steam", home + "/.steam/root"})
    c.addChildren(steam + "/steamapps/compatdata", "Steam");
  for (const char* steam :
       {"/.var/app/com.valvesoftware.Steam/.local/share/Steam", "/.var/app/com.valvesoftware.Steam/data/Steam"})
    c.addChildren(home + steam + "/steamapps/compatdata", "Steam (Flatpak)");
  return c.found;
#endif
}

void chooseWinePrefix(const std::string& hostDir) { gChosenPrefix = hostDir; }

void setActiveWinePrefix(const std::string& hostDir) { gActivePrefix = hostDir; }

std::string winePrefix() {
#ifdef _WIN32
  return {};
#else
  // The first non-empty source wins, and the result is not checked to be a prefix. Without HOME it
  // is "/.wine".
  if (!gActivePrefix.empty()) return gActivePrefix;
  if (!gChosenPrefix.empty()) return gChosenPrefix;
  if (const char* p = std::getenv("WINEPREFIX"); p && *p) return p;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.wine";
#endif
}

std::string withTilde(const std::string& hostPath, const std::string& home) {
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h.empty() || h == "/") return hostPath;
  if (hostPath == h) return "~";
  // The slash test keeps a longer sibling name whole: with home /home/u, the path /home/u2/x is
  // returned unchanged, while /home/u/x becomes ~/x.
  if (hostPath.size() > h.size() && hostPath.compare(0, h.size(), h) == 0 && hostPath[h.size()] == '/')
    return "~" + hostPath.substr(h.size());
  return hostPath;
}

}  // namespace platform
