// The desktop asks the program to end: at once with no run going, at the end of a run that goes,
// and a dialog program showing a message for it ends with it. Each case runs in a process of its
// own (a death test), since the program really ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/desktop_message.h"
#include "platform/termination.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::RunInProgress;

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The cases fork without starting the test program again (gtest's "fast" style), so a child sees
// the folders its parent made; any thread starts in the child.
class Termination : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(Termination, WithNoRunGoingTheProgramEndsAtOnceWithOne) {
  for (int signal : kSignals) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          platform::watchTermination();
          ::raise(signal);
          std::fputs("went on", stderr);
          std::exit(7);
        },
        ::testing::ExitedWithCode(1), "^$");
  }
}

TEST_F(Termination, ARunGoesOnToItsEndAndTheProgramEndsThere) {
  for (int signal : kSignals) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          platform::watchTermination();
          {
            RunInProgress outer;
            {
              RunInProgress inner;  // an uninstall inside a terminal command's run, say
              ::raise(signal);
              if (!platform::terminationRequested()) std::exit(8);
              std::fputs("inner run finished;", stderr);
            }
            std::fputs("outer run finished;", stderr);
          }
          std::fputs("went on", stderr);
          std::exit(9);
        },
        ::testing::ExitedWithCode(1), "^inner run finished;outer run finished;$");
  }
}

// A stand-in for the desktop's dialog program that shows its box until it is ended, and says
// where it runs.
void waitingProgram(const std::filesystem::path& dir, const std::string& name) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\necho $$ > \"$0.pid\"\nexec /bin/sleep 30\n";
  ::chmod(path.c_str(), 0755);
}

bool running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

long pidIn(const std::filesystem::path& file) {
  long pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// PATH holds only the stand-ins while a test runs.
class OnlyOnPath {
 public:
  explicit OnlyOnPath(const std::filesystem::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~OnlyOnPath() { ::setenv("PATH", old_.c_str(), 1); }
  OnlyOnPath(const OnlyOnPath&) = delete;
  OnlyOnPath& operator=(const OnlyOnPath&) = delete;

 private:
  std::string old_;
};

// The request comes from outside while the program waits for the box.
void requestLater(int signal) {
  std::thread([signal] {
    std::this_thread::sleep_for(300ms);
    ::kill(::getpid(), signal);
  }).detach();
}

TEST_F(Termination, TheMessageProgramEndsWithTheProgram) {
  testsupport::TempDir dir;
  waitingProgram(dir.path(), "zenity");
  waitingProgram(dir.path(), "xmessage");
  EXPECT_EXIT(
      {
        OnlyOnPath path(dir.path());
        platform::watchTermination();
        requestLater(SIGTERM);
        platform::showDesktopMessage("Brevanta", "text");
        std::exit(7);
      },
      ::testing::ExitedWithCode(1), "");
  const long pid = pidIn(dir.path() / "zenity.pid");
  ASSERT_GT(pid, 0);
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (running(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running(pid)) << "the box outlived the program";
  // And no other box came up in its place.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "xmessage.pid"));
}

TEST_F(Termination, DuringARunTheMessageEndsAndTheRunGoesOn) {
  testsupport::TempDir dir;
  waitingProgram(dir.path(), "zenity");
  waitingProgram(dir.path(), "xmessage");
  EXPECT_EXIT(
      {
        OnlyOnPath path(dir.path());
        platform::watchTermination();
        RunInProgress run;
        requestLater(SIGHUP);
        const std::string shownBy = platform::showDesktopMessage("Brevanta", "text");
        std::fprintf(stderr, "shown by [%s]", shownBy.c_str());
      },
      ::testing::ExitedWithCode(1), "^shown by \\[\\]$");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "xmessage.pid"));
}

}  // namespace
