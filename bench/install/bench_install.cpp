// The installation's cost: a whole run on the full-size demo game against copying the bytes it
// reads and writes; the merge as the tables grow; the subtitles against a plain copy of the
// videos. Runs and subtitle installs happen in a child process of this program (started with
// --child), so that their peak memory is their own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "install/merge.h"
#include "install/procedure.h"

namespace fs = std::filesystem;
using installtest::Fixture;

namespace {

std::string gSelf;

// --child install|subtitles GAME INSTALLER: one run, its seconds on stdout.
int childMain(const std::string& what, const std::string& game, const std::string& installer) {
  state::StartOptions o;
  o.gameDir = game;
  o.executablePath = installer;
  state::SETUP s(o);
  if (s.status != 0) return 3;
  s.releaseTag = "FINAL";
  install::InstallChoices c(s);
  c.dropUnavailableChoices();
  const auto t0 = std::chrono::steady_clock::now();
  if (what == "install") {
    c.optionChosen[10] = 0;
    install::ButtonClick(c);
  } else {
    install::installSubtitles(c);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.9f\n", seconds);
  return c.installResult == 0 ? 0 : 1;
}

struct ChildResult {
  double seconds = 0;
  double peakMb = 0;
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
  r.seconds = std::atof(buf);
  r.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

// Reads each of `sources` whole and writes `writeBytes` of what was read to a new file: the plain
// cost of the bytes a run moves.
double copySeconds(const std::vector<std::string>& sources, std::uint64_t writeBytes, const std::string& out) {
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
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::remove(out);
  return s;
}

// ---- a whole run on the full-size game ----

Fixture& fullGame() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    demogame::GameOptions g;
    g.fullSize = true;
    fx->makeGame(g);
    installtest::PackageOptions p;
    p.fullSize = true;
    fx->makePackage(p);
    return fx;
  }();
  return *f;
}

void BM_InstallAllParts(benchmark::State& state) {
  Fixture& f = fullGame();
  double peak = 0;
  for (auto _ : state) {
    ChildResult r = runChild("install", f);
    if (!r.ok) {
      state.SkipWithError("the run failed");
      return;
    }
    peak = std::max(peak, r.peakMb);
    state.SetIterationTime(r.seconds);
  }
  state.counters["peak_MB"] = peak;
  state.counters["archive_KB"] = static_cast<double>(fs::file_size(f.delta())) / 1024.0;
}
BENCHMARK(BM_InstallAllParts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
BENCHMARK(BM_MergePositionByPosition)->RangeMultiplier(2)->Range(1500, 12000)->Unit(benchmark::kMillisecond)->Complexity();

// ---- subtitles: six 64 MB videos ----

constexpr std::uint32_t kVideo = 64u << 20;

Fixture& subtitleGame() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->makeGame({});
    fx->makePackage();
    fx->writeSubtitles(fx->game + "/tormelvix.mpq", kVideo);
    runChild("install", *fx);
    fs::copy_file(fx->delta(), fx->dir / "without-subtitles.vur");
    return fx;
  }();
  return *f;
}

void BM_Subtitles(benchmark::State& state) {
  Fixture& f = subtitleGame();
  double peak = 0;
  for (auto _ : state) {
    fs::copy_file(f.dir / "without-subtitles.vur", f.delta(), fs::copy_options::overwrite_existing);
    ChildResult r = runChild("subtitles", f);
    if (!r.ok) {
      state.SkipWithError("the subtitle run failed");
      return;
    }
    peak = std::max(peak, r.peakMb);
    state.SetIterationTime(r.seconds);
  }
  state.counters["peak_MB"] = peak;
  state.counters["archive_MB"] = static_cast<double>(fs::file_size(f.delta())) / (1u << 20);
}
BENCHMARK(BM_Subtitles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainCopyOfTheVideos(benchmark::State& state) {
  Fixture& f = subtitleGame();
  const std::string from = f.game + "/tormelvix.mpq";
  for (auto _ : state) state.SetIterationTime(copySeconds({from}, fs::file_size(from), f.dir / "copy.bin"));
}
BENCHMARK(BM_PlainCopyOfTheVideos)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  gSelf = fs::canonical("/proc/self/exe").string();
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return childMain(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
