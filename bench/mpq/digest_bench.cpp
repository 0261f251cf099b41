// The installer's start-up check of its package: the digest of the package's bytes in the
// installer's own file, against the goal of 10 ms for a full-size installer (its package is
// about 600 kB; 4 MB leaves room for the package to grow).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mpq/digest.h"
#include "mpq/fileio.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"
#include "seal_mark.h"

namespace {

// A stand-in installer: 8 MB of program with its record, then the package of `packageSize`
// bytes, sealed as the package builder seals it.
std::string writeInstaller(std::size_t packageSize) {
  std::string bytes(8u << 20, '\x90');
  const std::string record = mpqbuild::blankSealRecord();
  bytes.replace(4096, record.size(), record);
  std::uint32_t x = 0x2545F491u;
  std::string package(packageSize, '\0');
  for (char& c : package) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const mpq::Seal seal{bytes.size(), package.size(), mpq::sha256(package.data(), package.size())};
  mpq::writeSeal(seal, reinterpret_cast<std::uint8_t*>(&bytes[4096 + mpq::kSealMarkSize]));
  bytes += package;
  const std::string path = (std::filesystem::temp_directory_path() / "brevanta-digest-bench.exe").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

void BM_InstallerCheck(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string path = writeInstaller(size);
  const mpq::Seal seal{8u << 20, size, mpq::sha256("", 0)};
  bool ok = true;
  for (auto _ : state) {
    const auto d = mpq::digestOfPath(path, seal.offset, seal.length);
    ok = ok && d.has_value();
    benchmark::DoNotOptimize(d);
  }
  std::filesystem::remove(path);
  if (!ok) state.SkipWithError("the package could not be read");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(std::to_string(size >> 10) + " kB package; goal: under 10 ms");
}
BENCHMARK(BM_InstallerCheck)->Arg(600 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The digest itself over 64 MiB (a video of the subtitle archive): with the processor's SHA
// instructions where it has them, beside the portable code on the same bytes in the same run.
void sha256Run(benchmark::State& state, mpq::Sha256::Engine engine) {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(64u << 20);
    std::uint32_t x = 0x2545F491u;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<std::uint8_t>(x);
    }
    return b;
  }();
  for (auto _ : state) {
    mpq::Sha256 h(engine);
    h.update(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
void BM_Sha256(benchmark::State& state) {
  sha256Run(state, mpq::Sha256::Engine::automatic);
  state.SetLabel(mpq::Sha256::hardwareAvailable() ? "SHA instructions" : "portable (no SHA instructions here)");
}
void BM_Sha256Portable(benchmark::State& state) {
  sha256Run(state, mpq::Sha256::Engine::portable);
  state.SetLabel("portable code, for comparison");
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Portable)->Unit(benchmark::kMillisecond);

// The whole start-up check and opening of the package, the two ways: by name, as the installer
// did (the file hashed by its path, then opened again and searched from its first byte for the
// archive's header), and through one held stream (hashed, then the archive read at the sealed
// place). The package is a real archive of about 600 kB behind 1 MB of program.
void BM_PackageCheckAndOpen(benchmark::State& state) {
  const bool held = state.range(0) == 1;
  mpqbuild::ArchiveBuilder builder;
  std::uint32_t x = 0x2545F491u;
  for (int i = 0; i < 150; ++i) {
    std::vector<std::uint8_t> file(4096);
    for (auto& b : file) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
    builder.add("installer\\files\\f" + std::to_string(i), file);
  }
  std::vector<std::uint8_t> package;
  if (!builder.build(package)) {
    state.SkipWithError("no archive");
    return;
  }
  std::string bytes(1u << 20, '\x90');
  const mpq::Seal seal{bytes.size(), package.size(), mpq::sha256(package.data(), package.size())};
  bytes.append(reinterpret_cast<const char*>(package.data()), package.size());
  const std::string path = (std::filesystem::temp_directory_path() / "brevanta-open-bench.exe").string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  bool ok = true;
  for (auto _ : state) {
    if (held) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      const auto d = mpq::digestOfFile(f, seal.offset, seal.length);
      mpq::TMPQ archive(mpq::TMPQ::AdoptStream{}, f, path.c_str(), seal.offset);
      ok = ok && d && *d == seal.digest && archive.status == 0 && archive.FindFile("installer\\files\\f7") != 0;
    } else {
      const auto d = mpq::digestOfPath(path, seal.offset, seal.length);
      mpq::TMPQ archive("zorvakin.mpq", path.c_str(), 0);
      ok = ok && d && *d == seal.digest && archive.status == 0 && archive.FindFile("installer\\files\\f7") != 0;
    }
  }
  std::filesystem::remove(path);
  if (!ok) state.SkipWithError("the package did not check or open");
  state.SetLabel(held ? "one held stream, read at the sealed place" : "by name twice, header searched from byte 0");
}
BENCHMARK(BM_PackageCheckAndOpen)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
