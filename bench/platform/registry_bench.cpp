// The registry reader on a hostile prefix: a system.reg of 200 MB whose InstallPath value never
// closes. The lookups the game detection makes run in a process of their own, so that its peak
// memory is theirs alone; the goal is under 2 s and under 64 MB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/wine_prefixes.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHostileSize = 200u << 20;

// A prefix whose system.reg opens the game's key and an InstallPath value that runs to the end.
fs::path hostilePrefix() {
  const fs::path prefix = fs::temp_directory_path() / ("brevanta-registry-bench-" + std::to_string(::getpid()));
  fs::create_directories(prefix / "drive_c");
  std::FILE* user = std::fopen((prefix / "user.reg").c_str(), "wb");
  if (user) {
    std::fputs("WINE REGISTRY Version 2\n\n#arch=win32\n", user);
    std::fclose(user);
  }
  std::FILE* f = std::fopen((prefix / "system.reg").c_str(), "wb");
  if (!f) return prefix;
  std::fputs(
      "WINE REGISTRY Version 2\n\n#arch=win64\n\n[Software\\\\Blizzard Entertainment\\\\Diablo II] 1\n"
      "\"InstallPath\"=\"C:\\\\",
      f);
  const std::string block(1u << 20, 'A');
  for (std::size_t written = 0; written < kHostileSize; written += block.size())
    std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
  return prefix;
}

void BM_HostileRegistry(benchmark::State& state) {
  const fs::path prefix = hostilePrefix();
  double peakMb = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The lookups of the game detection: the current user's and the local machine's path, and
      // the launcher.
      platform::chooseWinePrefix(prefix.string());
      const char* key = "Software\\Blizzard Entertainment\\Diablo II";
      const bool found = platform::readRegistryValue(platform::kHkeyCurrentUser, key, "InstallPath").has_value() ||
                         platform::readRegistryValue(platform::kHkeyLocalMachine, key, "InstallPath").has_value() ||
                         platform::readRegistryValue(platform::kHkeyCurrentUser, key, "Program").has_value();
      ::_exit(found ? 1 : 0);  // the hostile value is passed over
    }
    int status = 0;
    struct rusage use {};
    if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the hostile value was taken, or the lookup failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    peakMb = static_cast<double>(use.ru_maxrss) / 1024.0;
  }
  fs::remove_all(prefix);
  state.counters["peak_MB"] = peakMb;
  state.SetLabel("200 MB system.reg, InstallPath never closed; goal: under 2 s and 64 MB");
}
BENCHMARK(BM_HostileRegistry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
