// The window's responsiveness on the demo game with the real package:
//   BM_StartToFirstFrame  the start-up inside the process: SETUP (package, fonts, palettes,
//                         sounds, the game's archives), the skin, the three dialogs and the first
//                         composed frame of the main window presented (headless host);
//   BM_InfoProcess        the same start-up as a whole process (`brevanta info`: exec, SETUP,
//                         the report) for the process view;
//   BM_HoverRedraw        one pointer move that lights a command and one that puts it out again:
//                         handler, label rendered, window composed and presented, twice;
//   BM_EmptyProgram       starting and ending a program that does nothing (the floor).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demogame.h"
#include "platform/forms.h"
#include "platform/host_headless.h"
#include "platform/sound.h"
#include "ui/program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::headless::Step;

// One demo game for the whole run.
const std::string& gameDir() {
  static const std::string dir = [] {
    const fs::path base = fs::temp_directory_path() / ("brevanta-bench-ui-" + std::to_string(::getpid()));
    fs::create_directories(base);
    std::string error;
    std::vector<std::string> notes;
    if (!demogame::buildGame(base.string(), demogame::GameOptions{}, error, notes)) {
      std::fprintf(stderr, "demo game: %s\n", error.c_str());
      std::exit(1);
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("brevanta-bench-ui-" + std::to_string(::getpid())), ec);
    });
    return (base / demogame::kGameFolder).string();
  }();
  return dir;
}

state::StartOptions options() {
  state::StartOptions o;
  o.executablePath = BREVANTA_INSTALLER;
  o.gameDir = gameDir();
  return o;
}

bool spawnAndWait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  platform::Application& app = platform::application();
  app.initialize(platform::headlessHost());
  const state::StartOptions o = options();
  for (auto _ : state) {
    ui::Program program(o);
    ui::Form1->show();  // composes and presents the first frame
    if (!program.started() || platform::headless::window(*ui::Form1)->presents != 1) {
      state.SkipWithError("the main window did not come up");
      break;
    }
    platform::soundLog().clear();
  }
  app.shutdown();
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond);

void BM_InfoProcess(benchmark::State& state) {
  const std::string game = gameDir();
  for (auto _ : state)
    if (!spawnAndWait({BREVANTA_INSTALLER, "--game-dir", game, "info"})) {
      state.SkipWithError("brevanta info failed");
      break;
    }
}
BENCHMARK(BM_InfoProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HoverRedraw(benchmark::State& state) {
  platform::Application& app = platform::application();
  app.initialize(platform::headlessHost());
  {
    ui::Program program(options());
    ui::Form1->show();
    const auto centre = [](const platform::Control& c) {
      std::int32_t x = 0, y = 0;
      c.originInForm(x, y);
      return Step::moveTo(x + c.width() / 2, y + c.height() / 2).on(*ui::Form1).whileBusy();
    };
    const Step onto = centre(ui::Form1->ImageInstall);
    const Step away = centre(ui::Form1->Image1);
    const auto* window = platform::headless::window(*ui::Form1);
    const int before = window->presents;
    std::int64_t pairs = 0;
    for (auto _ : state) {
      // Each move by itself: its handler, then the window composed and presented.
      platform::headless::addSteps({onto});
      app.processMessages();
      platform::headless::addSteps({away});
      app.processMessages();
      if ((++pairs & 1023) == 0) platform::soundLog().clear();
    }
    if (window->presents - before != 2 * pairs) state.SkipWithError("a move drew nothing");
    state.counters["redraws"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  app.shutdown();
}
BENCHMARK(BM_HoverRedraw)->Unit(benchmark::kMicrosecond);

void BM_EmptyProgram(benchmark::State& state) {
  for (auto _ : state)
    if (!spawnAndWait({BENCH_UI_NOOP})) {
      state.SkipWithError("the empty program failed");
      break;
    }
}
BENCHMARK(BM_EmptyProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
