// A run killed at any moment (as by a power cut or the task manager) never leaves a
// "v2azadi.vur" in the game folder that is not a complete installation: the file is either the
// earlier installation, the new one, or not there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fixture.h"
#include "install/procedure.h"
#include "mpq/tmpq.h"
#include "support/failing_files.h"
#include "platform/files.h"
#include "platform/termination.h"
#include "platform/text.h"
#include "state/report.h"

namespace installtest {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kVideoSize = 3u << 20;

// Empty when the archive is a complete installation; else what is wrong with it. Videos are
// all there, or (when the "installed" marker does not list the subtitles) any whole ones.
std::string incompleteness(const Fixture& f, std::uint32_t videoSize = kVideoSize) {
  mpq::TMPQ a(f.delta().c_str(), nullptr, 0);
  if (a.status != 0) return "does not open: " + std::to_string(a.status);
  for (const char* name : {"data\\version", "installed", "data\\local\\ui\\loadingscreen.dc6"})
    if (!readFromArchive(f.delta(), name)) return std::string("no ") + name;
  // "data\\patch" is not required: a run that cannot read its own version or count the patch
  // archive's files writes none, by design.
  for (const char* name : {"string.tbl", "expansionstring.tbl", "patchstring.tbl"}) {
    auto bytes = readFromArchive(f.delta(), std::string("data\\local\\lng\\usa\\") + name);
    if (!bytes) return std::string("no ") + name;
    install::TBL t(bytes->data(), bytes->size());
    if (t.status != 0 || t.entryCount == 0) return std::string("broken ") + name;
  }
  for (const auto& [name, bytes] : listedFiles())
    if (readFromArchive(f.delta(), name) != bytes) return "wrong " + name;
  static const char* kMovies[6] = {"d2intro640x292",    "act02start640x292", "act03start640x292",
                                   "act04start640x292", "act04end640x292",   "d2x_intro_640x292"};
  int videos = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::string("data\\local\\video\\USA\\") + kMovies[i] + ".bik";
    if (!a.FindFile(name.c_str())) continue;
    ++videos;
    if (readFromArchive(f.delta(), name) != videoBytes(i, videoSize)) return "video cut short: " + name;
  }
  const std::string marker = textOf(readFromArchive(f.delta(), "installed").value_or(std::vector<std::uint8_t>{}));
  if (videos != 0 && videos != 6 && marker.find("10\n") != std::string::npos)
    return std::to_string(videos) + " videos, listed as installed";
  return {};
}

// Runs the install button (or the uninstall) in a child process; returns its pid. With a
// `go` pipe the child waits until a byte arrives, so that two children start together; the
// first message it shows goes to `shown`.
pid_t startChild(Fixture& f, bool uninstall = false, int go = -1, const std::string& shown = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto s = f.start();
    if (go >= 0) {
      char byte;
      if (::read(go, &byte, 1) != 1) std::_Exit(4);
    }
    RecordingView view;
    int result = 0;
    if (uninstall) {
      state::uninstallLocalization(*s, [&](const char* m) { view.messages.emplace_back(m); });
      result = view.messages.empty() ? 0 : 1;
    } else {
      install::InstallChoices c(*s, &view);
      c.loadInstalledChoices();
      install::ButtonClick(c);
      result = c.installResult == 0 ? 0 : 1;
    }
    if (!shown.empty() && !view.messages.empty()) std::ofstream(shown) << view.messages.front();
    std::_Exit(result);
  }
  return pid;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int runToEnd(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Interrupted, AKilledRunNeverLeavesAHalfWrittenArchive) {
  Fixture f;
  f.makeGame({});
  f.makePackage();
  f.writeSubtitles(f.game + "/tormelvix.mpq", kVideoSize);

  // How long a whole run takes, subtitles included.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = startChild(f);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(incompleteness(f), "");

  constexpr int kTrials = 40;
  int none = 0, complete = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    // Every other trial starts without an earlier installation.
    if (trial % 2 == 0) fs::remove(f.delta());
    const auto delay = whole * (trial + 0.5) / kTrials;
    pid = startChild(f);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!fs::exists(f.delta())) {
      ++none;
      continue;
    }
    ++complete;
    EXPECT_EQ(incompleteness(f), "") << "trial " << trial;
  }
  std::printf("%d trials over %.0f ms: %d left no archive, %d a complete one\n", kTrials,
              std::chrono::duration<double, std::milli>(whole).count(), none, complete);
  EXPECT_GT(none, 0);
  EXPECT_GT(complete, 0);

  // The next run cleans up what a killed one left behind.
  pid = startChild(f);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(incompleteness(f), "");
  EXPECT_FALSE(fs::exists(f.deltaWork()));
}

// The whole installation, subtitles included, over a file layer that fails one call, each call
// in turn: the game folder ends without an archive (as before the run) or with a complete
// localization, never with a file cut short inside it, and no work file is left.
TEST(FailingFiles, EveryFailedCallLeavesNoArchiveOrACompleteOne) {
  constexpr std::uint32_t kSmallVideo = 20000;
  Fixture f;
  f.makeGame({});
  f.makePackage();
  f.writeSubtitles(f.game + "/tormelvix.mpq", kSmallVideo);
  const std::string pristine = f.dir / "pristine";
  fs::copy(f.game, pristine, fs::copy_options::recursive);

  testsupport::FailingFiles layer;
  long failAt = 1;
  int none = 0, complete = 0;
  for (; failAt < 5000; ++failAt) {
    SCOPED_TRACE("call " + std::to_string(failAt));
    fs::remove_all(f.game);
    fs::copy(pristine, f.game, fs::copy_options::recursive);
    auto s = f.start();
    ASSERT_EQ(s->status, 0);
    install::InstallChoices c(*s);
    c.optionChosen = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    platform::takeFileFailure();
    layer.arm(failAt);
    install::ButtonClick(c);
    const bool hit = layer.failed();
    layer.arm(0);
    // A failed run can say which file failed and why (the terminal prints it under the message).
    const auto failure = platform::takeFileFailure();
    if (c.installResult != 0) {
      EXPECT_TRUE(failure && failure->reason == std::strerror(EIO) && !failure->file.empty())
          << (failure ? failure->file + ": " + failure->reason : std::string("nothing noted"));
    }
    s.reset();
    EXPECT_FALSE(fs::exists(f.deltaWork()));
    if (fs::exists(f.delta())) {
      ++complete;
      ASSERT_EQ(incompleteness(f, kSmallVideo), "");
    } else {
      ++none;
      EXPECT_NE(c.installResult, 0);
    }
    if (!hit) {
      EXPECT_EQ(c.installResult, 0);
      break;
    }
  }
  std::printf("%ld calls failed in turn: %d left no archive, %d a complete one\n", failAt - 1, none, complete);
  EXPECT_LT(failAt, 5000);
  EXPECT_GT(none, 0);
  EXPECT_GT(complete, 0);
}

// A first installation killed at any moment: the game is either as it was (the library its own,
// no archive; work files aside, the next run takes them) or completely installed (the changed
// library and a complete archive). Never a changed library without its archive. Between the two
// last steps, which follow each other at once, the archive may stand beside the unchanged
// library: the game runs as before, and repair completes it.
TEST(Interrupted, AKilledFirstInstallationLeavesTheGameAsItWasOrInstalled) {
  Fixture f;
  f.makeGame({});
  f.makePackage();
  f.writeSubtitles(f.game + "/tormelvix.mpq", kVideoSize);
  const std::string library = f.game + "/d2lang.dll";
  const auto original = fileBytes(library);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(runToEnd(startChild(f)), 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  const auto changed = fileBytes(library);
  ASSERT_NE(changed, original);
  ASSERT_EQ(runToEnd(startChild(f, true)), 0);
  ASSERT_EQ(fileBytes(library), original);

  constexpr int kTrials = 30;
  int asItWas = 0, installed = 0, between = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    pid_t pid = startChild(f);
    std::this_thread::sleep_for(whole * (trial + 0.5) / kTrials);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto now = fileBytes(library);
    if (fs::exists(f.delta())) {
      EXPECT_EQ(incompleteness(f), "");
      if (now == changed) {
        ++installed;
      } else {
        ++between;
        EXPECT_EQ(now, original);
      }
    } else {
      ++asItWas;
      std::string left;
      for (const auto& e : fs::directory_iterator(f.game)) left += " " + e.path().filename().string();
      EXPECT_EQ(now, original) << "a changed library without its archive; the folder holds" << left;
    }
    // Back to a game without the localization for the next trial; the uninstall also takes
    // what the killed run left.
    ASSERT_EQ(runToEnd(startChild(f, true)), 0);
    ASSERT_EQ(fileBytes(library), original);
  }
  std::printf(
      "%d first installations killed: %d left the game as it was, %d installed it, %d between the last two steps\n",
      kTrials, asItWas, installed, between);
  EXPECT_GT(asItWas, 0);
}

// Reinstalls and uninstalls killed at any moment: the library is always either the game's own
// or the changed one, whole; the archive is complete or absent; and an uninstall afterwards
// gives back the game's own library byte for byte.
TEST(Interrupted, AKilledReinstallOrUninstallKeepsTheLibraryWhole) {
  Fixture f;
  f.makeGame({});
  f.makePackage();
  const std::string library = f.game + "/d2lang.dll";
  const auto original = fileBytes(library);
  ASSERT_EQ(runToEnd(startChild(f)), 0);
  const auto changed = fileBytes(library);
  ASSERT_NE(changed, original);

  for (bool uninstall : {false, true}) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runToEnd(startChild(f, uninstall)), 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    if (uninstall) {
      ASSERT_EQ(runToEnd(startChild(f)), 0);
    }
    constexpr int kTrials = 20;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(std::string(uninstall ? "uninstall" : "reinstall") + " trial " + std::to_string(trial));
      pid_t pid = startChild(f, uninstall);
      std::this_thread::sleep_for(whole * (trial + 0.5) / kTrials);
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const auto now = fileBytes(library);
      EXPECT_TRUE(now == original || now == changed);
      if (fs::exists(f.delta())) {
        EXPECT_EQ(incompleteness(f), "");
      } else {
        EXPECT_TRUE(uninstall);  // a reinstall keeps the earlier installation
      }
      ASSERT_EQ(runToEnd(startChild(f)), 0);  // installed again for the next trial
      EXPECT_EQ(fileBytes(library), changed);
    }
  }
  ASSERT_EQ(runToEnd(startChild(f, true)), 0);
  EXPECT_EQ(fileBytes(library), original);
  EXPECT_FALSE(fs::exists(f.delta()));
}

// Two runs started together on one game folder: one installs, the other (when they overlap)
// says that another installation is running; the installation is never lost.
TEST(Concurrent, TwoRunsAtOnceNeverLoseTheInstallation) {
  Fixture f;
  f.makeGame({});
  f.makePackage();
  const std::string library = f.game + "/d2lang.dll";
  const auto original = fileBytes(library);
  const std::string busy =
      "Do této hry se právě instaluje čeština jiným spuštěním instalátoru. Počkej, až skončí, a zkus to znovu.";
  int refused = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const bool installedBefore = trial % 2 == 1;
    const bool withUninstall = trial % 3 == 2;  // an uninstall against an installation
    if (installedBefore != fs::exists(f.delta())) {
      ASSERT_EQ(runToEnd(startChild(f, !installedBefore)), 0);
    }
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const std::string shownA = f.dir / "a.txt", shownB = f.dir / "b.txt";
    fs::remove(shownA);
    fs::remove(shownB);
    pid_t a = startChild(f, false, go[0], shownA);
    pid_t b = startChild(f, withUninstall, go[0], shownB);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    ::close(go[0]);
    ::close(go[1]);
    const int ra = runToEnd(a), rb = runToEnd(b);
    for (const auto& [result, shown] : {std::pair{ra, shownA}, std::pair{rb, shownB}}) {
      ASSERT_TRUE(result == 0 || result == 1) << result;
      if (result == 1) {
        ++refused;
        std::ifstream in(shown);
        const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(platform::toUtf8(message).rfind(busy, 0), 0u) << platform::toUtf8(message);
        EXPECT_NE(message.find("v2azadi.vur.lock"), std::string::npos) << "the message names the lock";
      }
    }
    EXPECT_TRUE(ra == 0 || rb == 0);
    const auto now = fileBytes(library);
    if (fs::exists(f.delta())) {
      EXPECT_EQ(incompleteness(f), "");
      EXPECT_NE(now, original);
    } else {
      EXPECT_TRUE(withUninstall);  // only an uninstall takes it away, and then wholly
      EXPECT_EQ(now, original);
    }
  }
  std::printf("%d of 24 runs found the folder taken\n", refused);
  ASSERT_EQ(runToEnd(startChild(f, true)), 0);
  EXPECT_EQ(fileBytes(library), original);
}

// The game folder's files and their bytes, but for the lock a run ended early leaves (the next
// run takes it over).
std::map<std::string, std::vector<std::uint8_t>> folderBytes(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "v2azadi.vur.lock") files[e.path().filename().string()] = fileBytes(e.path().string());
  return files;
}

// Asks the program to end while the run draws its `n`-th progress, as a signal arriving during
// that step would.
class EndingView : public RecordingView {
 public:
  explicit EndingView(std::size_t n) : n_(n) {}
  void drawProgress(const char* text, std::int32_t percent) override {
    RecordingView::drawProgress(text, percent);
    if (percents.size() == n_) platform::requestTermination();
  }

 private:
  std::size_t n_;
};

// At every point where the installation shows its progress, a request to end the program ends
// it with 1, the run there. Before the archive takes its place the game folder is exactly as it
// was (the library gets its bytes back, no new archive and no work file stay, an earlier
// installation is untouched); after it, the installation is complete.
TEST(EndedOnRequest, EveryStepOfTheInstallationLeavesTheGameAsItWasOrInstalled) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier installation" : "on a fresh game");
    Fixture f;
    f.makeGame({});
    f.makePackage();
    std::vector<std::int32_t> percents;
    {
      auto s = f.start();
      RecordingView view;
      install::InstallChoices c(*s, &view);
      install::ButtonClick(c);
      ASSERT_EQ(c.installResult, 0);
      percents = view.percents;
      ASSERT_GT(percents.size(), 10u);
    }
    const auto installed = folderBytes(f.game);
    if (!earlier) {
      ASSERT_EQ(runToEnd(startChild(f, true)), 0);  // the uninstall
      ASSERT_FALSE(fs::exists(f.delta()));
    }
    const auto before = folderBytes(f.game);
    int endedEarly = 0;
    for (std::size_t n = 1; n <= percents.size(); ++n) {
      SCOPED_TRACE("progress " + std::to_string(n) + ": " + std::to_string(percents[n - 1]) + "%");
      const pid_t pid = ::fork();
      if (pid == 0) {
        auto s = f.start();
        EndingView view(n);
        install::InstallChoices c(*s, &view);
        install::ButtonClick(c);
        std::_Exit(9);  // the request was not heard
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), platform::kExitEndedByRequest);
      const auto after = folderBytes(f.game);
      if (percents[n - 1] < 100) {
        ++endedEarly;
        EXPECT_EQ(after, before);
      } else {
        EXPECT_EQ(after, installed);
        if (!earlier) {
          ASSERT_EQ(runToEnd(startChild(f, true)), 0);  // back to a fresh game
        }
      }
    }
    EXPECT_GT(endedEarly, 10);
  }
}

// A run ended at once as it starts (the end of a Windows session, which does not wait for the
// next progress step) is named for what it is: the subtitle run after the localization as the
// subtitles' run, and the dialog's next run without subtitles as an installation, whatever
// the run before it was.
TEST(EndedOnRequest, ARunEndedAsItStartsIsNamedForItsOwnPhase) {
  struct Case {
    int endAtRun;  // 1 the first localization, 2 its subtitles, 3 the next run without them
    const char* said;
    bool subtitlesNamed;
  };
  const std::vector<Case> cases = {
      {2, "Instalace titulků přerušena: program byl požádán o ukončení. Čeština zůstává nainstalována bez titulků.",
       true},
      {3, "Instalace přerušena: program byl požádán o ukončení. Hra zůstala, jak byla.", false},
  };
  Fixture f;
  f.makeGame({});
  f.makePackage();
  f.writeSubtitles(f.game + "/tormelvix.mpq", 5000);
  const std::string pristine = f.dir / "pristine";
  fs::copy(f.game, pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE("ended as run " + std::to_string(c.endAtRun) + " starts");
    fs::remove_all(f.game);
    fs::copy(pristine, f.game, fs::copy_options::recursive);
    const std::string err = f.dir / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!std::freopen(err.c_str(), "w", stderr)) std::_Exit(8);
      auto s = f.start();
      struct EndsARun : RecordingView {
        int endAt = 0, runs = 0;
        void busyChanged(bool busy) override {
          if (busy && ++runs == endAt) platform::endRunNow();
        }
      } view;
      view.endAt = c.endAtRun;
      install::InstallChoices choices(*s, &view);
      choices.optionChosen = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
      install::ButtonClick(choices);  // the localization, then its subtitles
      choices.optionChosen[10] = 0;
      install::ButtonClick(choices);  // the localization alone
      std::_Exit(9);                  // never ended
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), platform::kExitEndedByRequest);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    EXPECT_EQ(text.find("titulk") != std::string::npos, c.subtitlesNamed) << text;
  }
}

}  // namespace
}  // namespace installtest
