// Loading, laying out and writing the full-size string tables. Argument 1 is the full-size
// string.tbl (about 6,000 strings); 2 and 4 repeat its strings to twice and four times that, so
// that the time per size shows whether the work grows in step with the table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "demostrings.h"
#include "install/tbl.h"

namespace {

tbltext::Table scaled(int factor) {
  tbltext::Table base;
  std::string error;
  if (!demogame::demoTable(demogame::defaultStringsDir(), {demogame::TableId::string, "1.13", true}, base, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  tbltext::Table t;
  for (int k = 0; k < factor; ++k)
    for (const auto& e : base.indexed) {
      tbltext::Entry copy = e;
      if (k) *copy.value += " " + std::to_string(k);
      t.indexed.push_back(std::move(copy));
    }
  t.others.assign(t.indexed.size() / 16 + 3, tbltext::Entry{});
  return t;
}

// The file image of the table of a size, made once per size.
const std::vector<std::uint8_t>& imageOf(int factor) {
  static std::map<int, std::vector<std::uint8_t>> cache;
  auto& image = cache[factor];
  if (image.empty()) {
    auto table = tbltext::makeTable(scaled(factor));
    if (tbltext::writeImage(*table, image) != 0) std::abort();
  }
  return image;
}

void BM_Load(benchmark::State& state) {
  const auto& image = imageOf(static_cast<int>(state.range(0)));
  std::uint32_t entries = 0;
  for (auto _ : state) {
    install::TBL table(image.data(), image.size());
    entries = table.entryCount;
    benchmark::DoNotOptimize(table.keys);
  }
  state.counters["entries"] = entries;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

void BM_BuildLayout(benchmark::State& state) {
  const auto& image = imageOf(static_cast<int>(state.range(0)));
  install::TBL table(image.data(), image.size());
  for (auto _ : state) {
    table.buildLayout();
    benchmark::DoNotOptimize(table.header.crc);
  }
  state.counters["entries"] = table.entryCount;
  state.counters["maxProbe"] = table.header.maxProbe;
}

void BM_Serialize(benchmark::State& state) {
  const auto& image = imageOf(static_cast<int>(state.range(0)));
  install::TBL table(image.data(), image.size());
  table.buildLayout();
  for (auto _ : state) {
    std::size_t length = 0;
    std::uint8_t* out = table.serialize(length);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.counters["entries"] = table.entryCount;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}

}  // namespace

BENCHMARK(BM_Load)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildLayout)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Serialize)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
