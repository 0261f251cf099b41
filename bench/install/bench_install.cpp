// The installation's cost: a whole run on the full-size demo game against copying the bytes it
// reads and writes; the merge as the tables grow; the subtitles against a plain copy of the
// videos. Runs and subtitle installs happen in a child process of this program (started with
// --child), so that their peak memory is their own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "install/coverage.h"
#include "install/merge.h"
#include "install/procedure.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using installtest::Fixture;

namespace {

std::string gSelf;

// Times between progress steps, printed to stderr when BREVANTA_BENCH_STEPS is set.
class StepTimer : public install::InstallView {
 public:
  void drawProgress(const char* text, std::int32_t percent) override {
    const auto now = std::chrono::steady_clock::now();
    if (std::getenv("BREVANTA_BENCH_STEPS"))
      std::fprintf(stderr, "%4d%% after %8.3f ms\n", percent,
                   std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }
  void showMessage(const char* text) override { std::fprintf(stderr, "%s\n", text); }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// --child install|subtitles GAME INSTALLER: one run, its seconds on stdout.
int childMain(const std::string& what, const std::string& game, const std::string& installer) {
  state::StartOptions o;
  o.gameDir = game;
  o.executablePath = installer;
  state::SETUP s(o);
  if (s.status != 0) return 3;
  s.releaseTag = "FINAL";
  StepTimer timer;
  install::InstallChoices c(s, &timer);
  c.dropUnavailableChoices();
  auto cpuNow = [] {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu0 = cpuNow();
  const auto t0 = std::chrono::steady_clock::now();
  if (what == "install") {
    c.optionChosen[10] = 0;
    install::ButtonClick(c);
  } else {
    install::installSubtitles(c);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const platform::FlushCount flushes = platform::flushesMade();
  std::printf("%.9f %.9f %llu %llu\n", seconds, cpuNow() - cpu0, static_cast<unsigned long long>(flushes.files),
              static_cast<unsigned long long>(flushes.folders));
  return c.installResult == 0 ? 0 : 1;
}

struct ChildResult {
  double seconds = 0;
  double cpuSeconds = 0;     // the child's user + system time, start-up included
  double runCpuSeconds = 0;  // ... of the timed part alone
  double peakMb = 0;
  double fileFlushes = 0, folderFlushes = 0;  // asked of the system by the run
  bool ok = false;
};

ChildResult runChild(const std::string& what, const Fixture& f) {
  ChildResult r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(gSelf.c_str(), gSelf.c_str(), "--child", what.c_str(), f.game.c_str(), f.installer.c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(fds[1]);
  char buf[64] = {};
  ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  r.ok = n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::sscanf(buf, "%lf %lf %lf %lf", &r.seconds, &r.runCpuSeconds, &r.fileFlushes, &r.folderFlushes);
  r.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return r;
}

// Reads each of `sources` whole and writes `writeBytes` of what was read to a new file: the plain
// cost of the bytes a run moves. The copy stays until the next one (as the run's archive does), so
// the file system does the same work for both.
double copySeconds(const std::vector<std::string>& sources, std::uint64_t writeBytes, const std::string& out) {
  fs::remove(out);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<char> buffer(1u << 20);
  std::FILE* o = std::fopen(out.c_str(), "wb");
  std::uint64_t left = writeBytes;
  for (const std::string& path : sources) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) continue;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      const std::size_t put = static_cast<std::size_t>(std::min<std::uint64_t>(got, left));
      if (put) std::fwrite(buffer.data(), 1, put, o);
      left -= put;
    }
    std::fclose(in);
  }
  std::fclose(o);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- a whole run on the full-size game ----

// Made once; the folder goes when the program ends.
Fixture& fullGame() {
  static Fixture f;
  static const bool made = [] {
    demogame::GameOptions g;
    g.fullSize = true;
    f.makeGame(g);
    installtest::PackageOptions p;
    p.fullSize = true;
    f.makePackage(p);
    return true;
  }();
  (void)made;
  return f;
}

void BM_InstallAllParts(benchmark::State& state) {
  Fixture& f = fullGame();
  double peak = 0, cpu = 0;
  ChildResult flushes, first;
  bool haveFirst = false;
  for (auto _ : state) {
    ChildResult r = runChild("install", f);
    if (!r.ok) {
      state.SkipWithError("the run failed");
      return;
    }
    if (!haveFirst) first = r;  // the first run is a first installation
    haveFirst = true;
    flushes = r;
    peak = std::max(peak, r.peakMb);
    cpu += r.runCpuSeconds;
    state.SetIterationTime(r.seconds);
  }
  state.counters["peak_MB"] = peak;
  state.counters["run_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
  state.counters["archive_KB"] = static_cast<double>(fs::file_size(f.delta())) / 1024.0;
  // A first installation flushes the kept original, the changed library and the archive (each its
  // bytes, then its name); a reinstallation finds the library changed and flushes the archive.
  state.counters["first_file_flushes"] = first.fileFlushes;
  state.counters["first_folder_flushes"] = first.folderFlushes;
  state.counters["file_flushes"] = flushes.fileFlushes;
  state.counters["folder_flushes"] = flushes.folderFlushes;
}
BENCHMARK(BM_InstallAllParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// What the run's flushes cost on the game's disk, beside the run itself: a new file of the
// archive's size written and renamed into place as the run does it, once without flushes and
// once with the file's and the folder's (the run makes three such pairs).
void flushedReplace(benchmark::State& state, bool flush) {
  Fixture& f = fullGame();
  const std::uint64_t size = fs::file_size(f.delta());
  const std::string work = f.dir / "replace.tmp", done = f.dir / "replace.vur";
  std::vector<char> bytes(size, 'x');
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::FILE* o = std::fopen(work.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), o);
    std::fclose(o);
    const bool renamed = flush ? platform::renameFile(work, done) : std::rename(work.c_str(), done.c_str()) == 0;
    if (!renamed) {
      state.SkipWithError("the rename failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
void BM_ReplaceWithoutFlushes(benchmark::State& state) { flushedReplace(state, false); }
void BM_ReplaceWithFlushes(benchmark::State& state) { flushedReplace(state, true); }
BENCHMARK(BM_ReplaceWithoutFlushes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReplaceWithFlushes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The coverage report on the full-size game (the table stage of a run, counted, nothing written),
// from a started installer: what `brevanta coverage` and the report's fit line add to start-up.
void BM_CoverageAllParts(benchmark::State& state) {
  Fixture& f = fullGame();
  std::unique_ptr<state::SETUP> s = f.start();
  if (s->status != 0) {
    state.SkipWithError("the start-up failed");
    return;
  }
  for (auto _ : state) {
    install::InstallChoices choices(*s);
    install::CoverageReport report;
    if (install::measureCoverage(choices, report) != 0) {
      state.SkipWithError("the tables could not be read");
      return;
    }
    benchmark::DoNotOptimize(report.total.strings);
  }
}
BENCHMARK(BM_CoverageAllParts)->Unit(benchmark::kMillisecond);

void BM_CopyWhatTheRunMoves(benchmark::State& state) {
  Fixture& f = fullGame();
  if (!fs::exists(f.delta())) runChild("install", f);
  const std::vector<std::string> sources = {f.installer, f.game + "/d2lang.dll", f.game + "/Patch_D2.mpq",
                                            f.game + "/D2data.mpq", f.game + "/D2exp.mpq"};
  std::uint64_t read = 0;
  for (const auto& s : sources) read += fs::file_size(s);
  const std::uint64_t written = fs::file_size(f.delta());
  for (auto _ : state) state.SetIterationTime(copySeconds(sources, written, f.dir / "copy.bin"));
  state.counters["read_KB"] = static_cast<double>(read) / 1024.0;
  state.counters["written_KB"] = static_cast<double>(written) / 1024.0;
}
BENCHMARK(BM_CopyWhatTheRunMoves)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- the merge as the tables grow ----

// The three full-size tables end to end: the reference version's English texts and the newest
// game version's, about 12,000 entries each.
struct MergeTables {
  std::unique_ptr<install::TBL> en, game;
};

std::unique_ptr<install::TBL> joined(const std::string& version) {
  std::vector<std::unique_ptr<install::TBL>> parts;
  std::uint32_t total = 0;
  for (demogame::TableId id : {demogame::TableId::string, demogame::TableId::expansion, demogame::TableId::patch}) {
    parts.push_back(installtest::demoTbl(id, version, true));
    total += static_cast<std::uint32_t>(parts.back()->elementCount);
  }
  auto t = std::make_unique<install::TBL>();
  t->create(total, static_cast<std::int32_t>(total));
  std::uint32_t i = 0;
  for (auto& p : parts)
    for (std::int32_t k = 0; k < p->elementCount; ++k, ++i) {
      if (p->keys[k]) t->keys[i] = install::TBL::copyText(p->keys[k]);
      if (p->values[k]) t->values[i] = install::TBL::copyText(p->values[k]);
    }
  return t;
}

const MergeTables& mergeTables() {
  static MergeTables t{joined("1.11"), joined("1.13")};
  return t;
}

std::unique_ptr<install::TBL> firstEntries(const install::TBL& from, std::uint32_t n, const char* mark = "") {
  auto t = std::make_unique<install::TBL>();
  n = std::min(n, from.entryCount);
  t->create(n, static_cast<std::int32_t>(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (from.keys[i]) t->keys[i] = install::TBL::copyText(from.keys[i]);
    if (from.values[i]) t->values[i] = install::TBL::copyText((std::string(mark) + from.values[i]).c_str());
  }
  return t;
}

template <bool kReference>
void mergeBench(benchmark::State& state) {
  const MergeTables& t = mergeTables();
  const auto n = static_cast<std::uint32_t>(state.range(0));
  auto en = firstEntries(*t.en, n);
  state::StartOptions o;
  o.detectionOnly = true;
  o.gameDir = "/nonexistent-game";
  state::SETUP s(o);
  for (auto _ : state) {
    state.PauseTiming();
    auto cz = firstEntries(*t.en, n, "[cz]");
    auto game = firstEntries(*t.game, n);
    state.ResumeTiming();
    if (kReference)
      installtest::referenceMerge(*cz, *en, *game);
    else
      install::mergeByReference(s, cz.get(), en.get(), game.get());
    benchmark::DoNotOptimize(game->values);
  }
  state.SetComplexityN(n);
}

void BM_Merge(benchmark::State& state) { mergeBench<false>(state); }
void BM_MergePositionByPosition(benchmark::State& state) { mergeBench<true>(state); }
BENCHMARK(BM_Merge)->RangeMultiplier(2)->Range(1500, 12000)->Unit(benchmark::kMillisecond)->Complexity();

// The same tables repeated r times (each copy's keys and texts marked with its number, "x" keys
// kept): the same kind of strings throughout, so the growth shows the merge's own.
std::unique_ptr<install::TBL> repeated(const install::TBL& from, std::uint32_t copies, const char* mark = "") {
  auto t = std::make_unique<install::TBL>();
  const std::uint32_t n = from.entryCount * copies;
  t->create(n, static_cast<std::int32_t>(n));
  for (std::uint32_t c = 0; c < copies; ++c)
    for (std::uint32_t i = 0; i < from.entryCount; ++i) {
      const std::uint32_t j = c * from.entryCount + i;
      const std::string tag = "#" + std::to_string(c);
      if (from.keys[i]) {
        const bool x = (from.keys[i][0] == 'x' || from.keys[i][0] == 'X') && from.keys[i][1] == 0;
        t->keys[j] = install::TBL::copyText(x ? from.keys[i] : (std::string(from.keys[i]) + tag).c_str());
      }
      if (from.values[i]) t->values[j] = install::TBL::copyText((std::string(mark) + from.values[i] + tag).c_str());
    }
  return t;
}

void BM_MergeRepeatedTables(benchmark::State& state) {
  const MergeTables& t = mergeTables();
  const auto copies = static_cast<std::uint32_t>(state.range(0));
  auto en = repeated(*t.en, copies);
  state::StartOptions o;
  o.detectionOnly = true;
  o.gameDir = "/nonexistent-game";
  state::SETUP s(o);
  for (auto _ : state) {
    state.PauseTiming();
    auto cz = repeated(*t.en, copies, "[cz]");
    auto game = repeated(*t.game, copies);
    state.ResumeTiming();
    install::mergeByReference(s, cz.get(), en.get(), game.get());
    benchmark::DoNotOptimize(game->values);
  }
  state.counters["entries"] = en->entryCount;
  state.SetComplexityN(en->entryCount);
}
BENCHMARK(BM_MergeRepeatedTables)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_MergePositionByPosition)
    ->RangeMultiplier(2)
    ->Range(1500, 12000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// ---- subtitles: six 64 MB videos ----

constexpr std::uint32_t kVideo = 64u << 20;

Fixture& subtitleGame() {
  static Fixture f;
  static const bool made = [] {
    f.makeGame({});
    f.makePackage();
    f.writeSubtitles(f.game + "/tormelvix.mpq", kVideo);
    runChild("install", f);
    fs::copy_file(f.delta(), f.dir / "without-subtitles.vur");
    return true;
  }();
  (void)made;
  return f;
}

void BM_Subtitles(benchmark::State& state) {
  Fixture& f = subtitleGame();
  double peak = 0, cpu = 0;
  ChildResult flushes;
  for (auto _ : state) {
    fs::copy_file(f.dir / "without-subtitles.vur", f.delta(), fs::copy_options::overwrite_existing);
    ChildResult r = runChild("subtitles", f);
    if (!r.ok) {
      state.SkipWithError("the subtitle run failed");
      return;
    }
    flushes = r;
    peak = std::max(peak, r.peakMb);
    cpu += r.runCpuSeconds;
    state.SetIterationTime(r.seconds);
  }
  state.counters["peak_MB"] = peak;
  state.counters["run_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(f.delta())) / (1u << 20);
  state.counters["file_flushes"] = flushes.fileFlushes;
  state.counters["folder_flushes"] = flushes.folderFlushes;
}
BENCHMARK(BM_Subtitles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainCopyOfTheVideos(benchmark::State& state) {
  Fixture& f = subtitleGame();
  const std::string from = f.game + "/tormelvix.mpq";
  for (auto _ : state) state.SetIterationTime(copySeconds({from}, fs::file_size(from), f.dir / "copy.bin"));
}
BENCHMARK(BM_PlainCopyOfTheVideos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same copy the way the run moves the bytes: 1 MB at a time, into a file that is flushed to
// the disk and then replaces the one before it (what keeps the archive whole across a power cut
// costs this much, and the run pays it too). Returns the seconds it took.
double copyReplacingAFile(const std::string& from, const std::string& to) {
  const std::string work = to + ".tmp";
  std::vector<char> buffer(1u << 20);
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(work.c_str(), "wb");
  if (!in || !out) {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    return 0;
  }
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, got, out);
  std::fclose(in);
  std::fflush(out);
  ::fsync(::fileno(out));
  std::fclose(out);
  fs::rename(work, to);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CopyOfTheVideosReplacingAFile(benchmark::State& state) {
  Fixture& f = subtitleGame();
  const std::string from = f.game + "/tormelvix.mpq";
  for (auto _ : state) state.SetIterationTime(copyReplacingAFile(from, f.dir / "replaced.bin"));
}
BENCHMARK(BM_CopyOfTheVideosReplacingAFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The subtitle phase and the copy of the same bytes in turn, in one run: on a shared machine
// only a ratio taken side by side says anything. The time is the phase's; the counters are the
// medians of both and their ratio (goal: at most 1.5).
void BM_SubtitlesBesideTheirCopy(benchmark::State& state) {
  Fixture& f = subtitleGame();
  const std::string from = f.game + "/tormelvix.mpq";
  std::vector<double> phase, copy;
  for (auto _ : state) {
    fs::copy_file(f.dir / "without-subtitles.vur", f.delta(), fs::copy_options::overwrite_existing);
    ChildResult r = runChild("subtitles", f);
    if (!r.ok) {
      state.SkipWithError("the subtitle run failed");
      return;
    }
    phase.push_back(r.seconds);
    copy.push_back(copyReplacingAFile(from, f.dir / "replaced.bin"));
    state.SetIterationTime(r.seconds);
  }
  const double p = median(phase), c = median(copy);
  state.counters["subtitles_ms"] = p * 1000;
  state.counters["copy_ms"] = c * 1000;
  state.counters["ratio"] = c > 0 ? p / c : 0;
}
BENCHMARK(BM_SubtitlesBesideTheirCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  gSelf = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return childMain(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
