// Archive engine benchmarks, each against the C library doing the same bytes in the same run:
// whole-file reads, name lookups, the streamed copy (with its peak memory), and the writers.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpq/stream_copy.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using mpqbuild::Storage;

constexpr std::size_t kLargeRead = 64u << 20;  // whole-file reads
constexpr std::size_t kCopySize = 256u << 20;  // the streamed copy
constexpr std::size_t kPiece = 128u << 10;     // fread/fwrite pieces of the baseline copy, as cat and cp use

// Xorshift noise, the same bytes for the same seed, so every run measures the same data.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // The + 1 gives seed 0 a state of 1; xorshift never leaves a state of zero, so the whole buffer
  // would be zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// Video-like bytes that implode to about a third: runs and repeats among noise.
Bytes compressible(std::size_t n) {
  Bytes out(n);
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < n; ++i) {
    // The generator steps for every byte, used or not.
    x = x * 1103515245 + 12345;
    // Each block of 64 bytes is 20 bytes of noise and then 44 of one value, the block number
    // modulo 32: at i = 100, i & 63 is 36, so the byte is 100 >> 6 = 1. The noise takes the top
    // byte because the low bits of such a generator repeat after short periods.
    out[i] = (i & 63) < 20 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>((i >> 6) & 0x1F);
  }
  return out;
}

// A temporary directory for this process; the process id in its name keeps runs side by side
// apart.
class Scratch {
 public:
  Scratch() {
    dir_ = fs::temp_directory_path() / ("brevanta-mpq-bench-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  ~Scratch() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// Made on first use and removed, with every archive in it, when the process exits normally.
Scratch& scratch() {
  static Scratch s;
  return s;
}

// Builds an archive once per name and returns its path.
const std::string& archive(const std::string& name, void (*fill)(mpqbuild::ArchiveBuilder&),
                           std::uint32_t hashSize = 1024) {
  // Keyed by name alone: a second call with the same name returns the first archive whatever fill
  // or hashSize it passes. Map nodes do not move, so the returned references stay valid as more
  // archives are added.
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  mpqbuild::ArchiveBuilder b({hashSize, 3, false});
  fill(b);
  std::string path = scratch().path(name);
  if (!b.write(path)) std::fprintf(stderr, "cannot build %s: %s\n", name.c_str(), b.error().c_str());
  return made.emplace(name, path).first->second;
}

const std::string& readArchive() {
  return archive("read.mpq", [](mpqbuild::ArchiveBuilder& b) {
    Bytes data = pattern(kLargeRead, 1);
    // Both entries hold the same bytes, so the gap between the two read benchmarks is the cost of
    // the encrypted storage.
    b.add("plain.bin", data, Storage::plain);
    b.add("enciphered.bin", std::move(data), Storage::encrypted);
  });
}

void BM_ReadFile(benchmark::State& state, const char* name) {
  // Building and opening the archive happen before the loop, so only the read is timed.
  std::unique_ptr<mpq::TMPQ> a(new mpq::TMPQ(readArchive().c_str(), nullptr, 0));
  for (auto _ : state) {
    std::uint32_t n = a->ReadFile(name, nullptr);
    if (a->status != 0 || n != kLargeRead) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(a->fileData);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeRead));
}
BENCHMARK_CAPTURE(BM_ReadFile, plain, "plain.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFile, enciphered, "enciphered.bin")->Unit(benchmark::kMillisecond);

// The same bytes with one fread into a fresh buffer, as a caller without the engine would.
void BM_ReadFile_fread(benchmark::State& state) {
  const std::string& path = readArchive();
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Starts behind the 32-byte archive header; with two files of kLargeRead bytes in the archive,
    // a full read always fits.
    std::fseek(f, 32, SEEK_SET);
    auto* buf = static_cast<std::uint8_t*>(std::malloc(kLargeRead));
    if (std::fread(buf, 1, kLargeRead, f) != kLargeRead) state.SkipWithError("fread failed");
    benchmark::DoNotOptimize(buf);
    std::free(buf);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeRead));
}
BENCHMARK(BM_ReadFile_fread)->Unit(benchmark::kMillisecond);

// Used both to fill the archives and to look names up, so the two spellings cannot drift apart.
std::string lookupName(int i) { return "data\\global\\items\\item" + std::to_string(i) + ".dc6"; }

const std::string& lookupArchive() {
  return archive(
      "lookup.mpq",
      [](mpqbuild::ArchiveBuilder& b) {
        // 40000 names in 65536 entries fill about 61% of the table, which leaves free entries
        // among the used ones.
        for (int i = 0; i < 40000; ++i) b.add(lookupName(i), {static_cast<std::uint8_t>(i)});
      },
      65536);
}

void BM_FindFile(benchmark::State& state) {
  const bool present = state.range(0) != 0;
  std::unique_ptr<mpq::TMPQ> a(new mpq::TMPQ(lookupArchive().c_str(), nullptr, 0));
  std::vector<std::string> names;
  // The names are made beforehand to keep string building out of the timing. The largest index is
  // 1023 * 37 = 37851, below 40000, so every "present" name is in the archive.
  for (int i = 0; i < 1024; ++i) names.push_back(present ? lookupName(i * 37) : "absent\\" + std::to_string(i));
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask cycles through the 1024 names; it works only while their number is a power of two.
    std::uint32_t b = a->FindFile(names[i++ & 1023].c_str());
    if ((b != 0) != present) state.SkipWithError("lookup wrong");
    benchmark::DoNotOptimize(b);
  }
  state.SetLabel(present ? "present, 40000 names in 65536 entries" : "absent: a whole pass of 65536 entries");
}
BENCHMARK(BM_FindFile)->Arg(1)->Arg(0);

// The same movie under the same inner name in both archives, so only the storage differs.
const std::string& copySource(bool imploded) {
  if (imploded)
    return archive("copy-imploded.mpq", [](mpqbuild::ArchiveBuilder& b) {
      b.add("installer\\movies\\d2intro640x292.bik", compressible(kCopySize), Storage::typedImplode);
    });
  return archive("copy-stored.mpq", [](mpqbuild::ArchiveBuilder& b) {
    b.add("installer\\movies\\d2intro640x292.bik", compressible(kCopySize), Storage::plain);
  });
}

// Must match the name that copySource gives the entry, or the streams have nothing to open.
const char* kMovie = "installer\\movies\\d2intro640x292.bik";

// Every call writes an archive without files to the same path, so a copy never meets the entry of
// the one before.
std::string freshTarget() {
  std::string path = scratch().path("target.mpq");
  mpqbuild::ArchiveBuilder b({1024, 3, true});
  b.write(path);
  return path;
}

// Peak resident memory of `brevanta-mpq copy` in a process of its own, in MB.
double copyPeakMb(bool imploded) {
  std::string target = freshTarget();
  pid_t pid = fork();
  if (pid == 0) {
    // The caller must have built this source already: the child then finds it in the map it
    // inherited and does not build it itself.
    execl(BREVANTA_MPQ_TOOL, "brevanta-mpq", "copy", copySource(imploded).c_str(), kMovie, target.c_str(),
          "data\\local\\video\\USA\\d2intro640x292.bik", static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit skips the static destructors, so the child does not delete
    // the scratch directory the parent still uses.
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  // A child that was killed, or that ended with any code but 0, such as 127 from a failed exec,
  // gives -1 in place of a size.
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // Linux reports ru_maxrss in kilobytes.
  return use.ru_maxrss / 1024.0;
}

void BM_Copy(benchmark::State& state) {
  const bool imploded = state.range(0) != 0;
  const std::string& source = copySource(imploded);
  for (auto _ : state) {
    state.PauseTiming();
    std::string target = freshTarget();
    state.ResumeTiming();
    std::unique_ptr<mpq::TMPQ> src(new mpq::TMPQ(source.c_str(), nullptr, 0));
    std::unique_ptr<mpq::TMPQ> dst(new mpq::TMPQ(target.c_str(), nullptr, 1));
    std::uint32_t r = src->OpenReadStream(kMovie);
    std::uint32_t units = src->StreamUnitCount(r);
    // The write stream is given the full size before any data arrives.
    std::uint32_t w = dst->CreateWriteStream("data\\local\\video\\USA\\d2intro640x292.bik", src->FileSize(kMovie), 0);
    std::uint64_t written = 0;
    // done advances by a whole batch even when a read yields nothing, so the loop always ends; the
    // shortfall then shows in written.
    for (std::uint32_t done = 0; done < units; done += mpq::kCopyUnits) {
      std::uint32_t n = src->ReadStream(r, mpq::kCopyUnits);
      if (!n) continue;
      written += dst->WriteStreamFrom(*src, w, n);
    }
    src->CloseStream(r);
    dst->CloseStream(w);
    // Closes the target inside the timed part, so whatever closing costs counts as part of the
    // copy.
    dst.reset();
    if (written != kCopySize) state.SkipWithError("copy incomplete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopySize));
  // Runs after the loop and so adds nothing to the time.
  state.counters["peak_MB"] = copyPeakMb(imploded);
  state.SetLabel(imploded ? "imploded source" : "stored source");
}
BENCHMARK(BM_Copy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same copy through StreamCopy, the installer's and the tool's way: against BM_Copy's
// open loop, what the batching, the progress windows and the watch calls cost.
void BM_StreamCopy(benchmark::State& state) {
  const bool imploded = state.range(0) != 0;
  const std::string& source = copySource(imploded);
  for (auto _ : state) {
    state.PauseTiming();
    std::string target = freshTarget();
    state.ResumeTiming();
    std::unique_ptr<mpq::TMPQ> src(new mpq::TMPQ(source.c_str(), nullptr, 0));
    std::unique_ptr<mpq::TMPQ> dst(new mpq::TMPQ(target.c_str(), nullptr, 1));
    mpq::StreamCopy copy(*src, kMovie);
    const mpq::CopyResult r = copy.into(*dst, "data\\local\\video\\USA\\d2intro640x292.bik", 0);
    // Closed before the check, as in BM_Copy, so both timings cover the same work.
    dst.reset();
    if (r.failed != mpq::CopyResult::Step::none || r.written != kCopySize) state.SkipWithError("copy incomplete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopySize));
  state.SetLabel(imploded ? "imploded source" : "stored source");
}
BENCHMARK(BM_StreamCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Copy_freadFwrite(benchmark::State& state) {
  const std::string& source = copySource(false);
  std::string target = scratch().path("plain-copy.bin");
  Bytes piece(kPiece);
  for (auto _ : state) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    std::FILE* out = std::fopen(target.c_str(), "wb");
    // Skips the archive header; the stored movie guarantees that kCopySize bytes follow.
    std::fseek(in, 32, SEEK_SET);
    std::size_t left = kCopySize;
    while (left) {
      std::size_t n = std::fread(piece.data(), 1, std::min(left, kPiece), in);
      // Leaving early keeps left above zero, which is reported as an incomplete copy below.
      if (!n || std::fwrite(piece.data(), 1, n, out) != n) break;
      left -= n;
    }
    std::fclose(in);
    std::fclose(out);
    if (left) state.SkipWithError("copy incomplete");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopySize));
}
BENCHMARK(BM_Copy_freadFwrite)->Unit(benchmark::kMillisecond)->Iterations(3);

// 2000 small files added one call at a time: each call rewrites the whole tables image.
void BM_AddFile2000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = scratch().path("add.mpq");
    mpqbuild::ArchiveBuilder b({4096, 3, true});
    b.write(path);
    std::unique_ptr<mpq::TMPQ> a(new mpq::TMPQ(path.c_str(), nullptr, 1));
    Bytes data = pattern(1000, 3);
    state.ResumeTiming();
    for (int i = 0; i < 2000; ++i) {
      // Nothing here frees the block, so each call hands over one of its own.
      auto* bytes = static_cast<std::uint8_t*>(std::malloc(data.size()));
      std::memcpy(bytes, data.data(), data.size());
      a->GiveFileData(bytes, static_cast<std::uint32_t>(data.size()));
      a->AddFile(lookupName(i).c_str(), 1);
      if (a->status != 0) state.SkipWithError("add failed");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2000));
}
BENCHMARK(BM_AddFile2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Removing the first of 2000 files moves all the data behind it.
void BM_RemoveFirstOf2000(benchmark::State& state) {
  const std::string& source = archive(
      "remove.mpq",
      [](mpqbuild::ArchiveBuilder& b) {
        // Each file has its own seed and so its own content; 2000 files of 10000 bytes make the 20
        // MB of the label.
        for (int i = 0; i < 2000; ++i)
          b.add(lookupName(i), pattern(10000, static_cast<std::uint32_t>(i)), Storage::encrypted);
      },
      4096);
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = scratch().path("remove-work.mpq");
    // Removal changes the archive, so each round works on a new copy. Without overwrite_existing
    // the second round would throw on the file left by the first.
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    std::unique_ptr<mpq::TMPQ> a(new mpq::TMPQ(path.c_str(), nullptr, 1));
    state.ResumeTiming();
    a->RemoveFile(lookupName(0).c_str());
    if (a->status != 0) state.SkipWithError("remove failed");
  }
  state.SetLabel("20 MB of data moved down");
}
BENCHMARK(BM_RemoveFirstOf2000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
