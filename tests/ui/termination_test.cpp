// The desktop ends a terminal installation (a logout, `kill`, Ctrl+C): the run ends between two
// of its steps, the game folder is as it was or completely installed, and the next run leaves
// no work file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "harness.h"

namespace uitest {
namespace {

namespace fs = std::filesystem;

using Folder = std::map<std::string, std::string>;  // file name → bytes

Folder folder(const std::string& dir) {
  Folder files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    files[e.path().filename().string()] =
        e.is_regular_file() ? std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>())
                            : "(not a file)";
  }
  return files;
}

// What an interrupted or finished run may leave beside the game's files.
const char* const kWorkFiles[] = {"v2azadi.vur.tmp", "d2lang.dll.brevanta-new", "v2azadi.vur.lock"};

Folder withoutWorkFiles(Folder f) {
  for (const char* name : kWorkFiles) f.erase(name);
  return f;
}

struct InstallRun {
  int exit = -1;
  std::string err;
  int progressLines = 0;
};

// `brevanta install --parts PARTS` on the game, held still right after its `line`-th progress
// line that holds `word` and sent `signal` there (it takes the signal when it goes on).
InstallRun interruptedInstall(Harness& h, const char* parts, const char* word, int line, int signal) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 1);
    const std::string game = h.gameDir();
    ::execl(BREVANTA_INSTALLER, "brevanta", "--game-dir", game.c_str(), "--yes", "install", "--parts", parts,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  InstallRun run;
  bool sent = false;
  std::FILE* in = ::fdopen(fds[0], "r");
  char text[512];
  while (in && std::fgets(text, sizeof text, in)) {
    run.err += text;
    const std::string shown = text;
    if (shown.find('%') == std::string::npos || shown.find(word) == std::string::npos) continue;
    if (!sent && ++run.progressLines == line) {
      ::kill(pid, SIGSTOP);
      ::kill(pid, signal);
      ::kill(pid, SIGCONT);
      sent = true;
    }
  }
  if (in) std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

TEST(TerminalTermination, AnInstallationEndsBetweenStepsAndLeavesTheGameWholeEitherWay) {
  // The folder of a complete installation, from a twin of the game.
  Harness twin;
  const Folder before = folder(twin.gameDir());
  ASSERT_EQ(twin.terminal("install"), 0);
  const Folder installed = folder(twin.gameDir());
  ASSERT_NE(before, installed);

  struct Case {
    int line;  // the progress line after which the signal comes
    int signal;
  } cases[] = {{1, SIGTERM}, {2, SIGINT}, {4, SIGHUP}, {8, SIGTERM}, {12, SIGTERM}, {16, SIGINT}};
  int endedEarly = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal) + " after progress line " + std::to_string(c.line));
    Harness h;
    ASSERT_EQ(folder(h.gameDir()), before);
    const InstallRun run = interruptedInstall(h, "1-9", "%", c.line, c.signal);
    ASSERT_GE(run.progressLines, c.line) << run.err;
    const Folder after = withoutWorkFiles(folder(h.gameDir()));
    const bool asItWas = after == before;
    EXPECT_TRUE(asItWas || after == installed) << "the game folder is neither as it was nor installed\n" << run.err;
    // A run that was through before the signal came may have ended on its own, with 0.
    if (asItWas || run.exit != 0) {
      EXPECT_EQ(run.exit, 1) << run.err;
    }
    if (asItWas) {
      ++endedEarly;
      EXPECT_NE(run.err.find("Instalace přerušena"), std::string::npos) << run.err;
    }
    // The next run takes the folder over and installs completely.
    EXPECT_EQ(h.terminal("install"), 0);
    EXPECT_EQ(folder(h.gameDir()), installed);
    for (const char* name : kWorkFiles) EXPECT_FALSE(fs::exists(h.gameDir() + "/" + name)) << name;
  }
  // The runs did end in the middle, not only after their last step.
  EXPECT_GT(endedEarly, 0);
}

// Ended while the videos go in: the localization stays installed as it was before the
// subtitles, or everything is in.
TEST(TerminalTermination, DuringTheSubtitlesTheLocalizationStaysInstalledWithoutThem) {
  constexpr std::uint32_t kVideoSize = 1u << 20;
  Harness alone;
  alone.addSubtitleArchive(kVideoSize);
  ASSERT_EQ(alone.terminal("install --parts 1-9"), 0);
  const Folder withoutSubtitles = folder(alone.gameDir());
  Harness full;
  full.addSubtitleArchive(kVideoSize);
  ASSERT_EQ(full.terminal("install --parts 1-10"), 0);
  const Folder withSubtitles = folder(full.gameDir());
  ASSERT_NE(withoutSubtitles, withSubtitles);

  int endedEarly = 0;
  for (int line : {1, 3, 6}) {
    SCOPED_TRACE("after subtitle progress line " + std::to_string(line));
    Harness h;
    h.addSubtitleArchive(kVideoSize);
    const InstallRun run = interruptedInstall(h, "1-10", "titulky", line, SIGTERM);
    ASSERT_GE(run.progressLines, line) << run.err;
    const Folder after = withoutWorkFiles(folder(h.gameDir()));
    const bool localizationOnly = after == withoutSubtitles;
    EXPECT_TRUE(localizationOnly || after == withSubtitles) << "neither the localization alone nor all of it\n"
                                                            << run.err;
    if (localizationOnly || run.exit != 0) {
      EXPECT_EQ(run.exit, 1) << run.err;
    }
    if (localizationOnly) {
      ++endedEarly;
      EXPECT_NE(run.err.find("Instalace titulků přerušena"), std::string::npos) << run.err;
    }
    EXPECT_EQ(h.terminal("install --parts 1-10"), 0);
    EXPECT_EQ(folder(h.gameDir()), withSubtitles);
    for (const char* name : kWorkFiles) EXPECT_FALSE(fs::exists(h.gameDir() + "/" + name)) << name;
  }
  EXPECT_GT(endedEarly, 0);
}

}  // namespace
}  // namespace uitest
