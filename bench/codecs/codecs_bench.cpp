// Explode against zlib's inflate on the same data, both as one stream and sector by sector as an
// archive stores it, on string-table text and on sprite-like data (8 MB each). Every benchmark
// reports its output in MB/s and the compressed size as a ratio of the original.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "encoders/huffman_encoder.h"
#include "encoders/implode.h"
#include "mpq/explode.h"
#include "mpq/huffman.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kCorpusSize = 8u << 20;
// The corpus is an exact multiple of this: 8,388,608 / 4096 = 2048 sectors, so no sector is short.
// It also fits the 16-bit sizes of the sector callbacks.
constexpr std::size_t kSector = 4096;

// One sample in all the packed forms that the benchmarks decode. The sector vectors keep the order
// of the plain data, so decoding them one after another must rebuild it.
struct Corpus {
  Bytes plain;
  Bytes imploded;  // one stream
  Bytes deflated;  // one zlib stream, level 9
  std::vector<Bytes> implodedSectors;
  std::vector<Bytes> deflatedSectors;
  double implodeSeconds = 0;
};

// compressBound gives the largest size the result can have, so the buffer is big enough before
// compressing. zlib takes the capacity in `size` and leaves the real length there; without the
// resize the ratios would count unused tail bytes.
Bytes deflate9(const std::uint8_t* data, std::size_t n) {
  uLongf size = compressBound(static_cast<uLong>(n));
  Bytes out(size);
  compress2(out.data(), &size, data, static_cast<uLong>(n), 9);
  out.resize(size);
  return out;
}

Corpus makeCorpus(bool text) {
  Corpus c;
  c.plain = text ? codecsamples::stringTableText(kCorpusSize, 42) : codecsamples::spriteLikeData(kCorpusSize, 42);
  const auto mode = text ? encoders::ImplodeMode::ascii : encoders::ImplodeMode::binary;
  // The clock covers the single-stream implode alone, once; deflating and the sector work below
  // stay out of it.
  const auto t0 = std::chrono::steady_clock::now();
  c.imploded = encoders::implode(c.plain, mode, 6);
  c.implodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.deflated = deflate9(c.plain.data(), c.plain.size());
  for (std::size_t at = 0; at < c.plain.size(); at += kSector) {
    const std::span<const std::uint8_t> sector(c.plain.data() + at, std::min(kSector, c.plain.size() - at));
    c.implodedSectors.push_back(encoders::implode(sector, mode, 6));
    c.deflatedSectors.push_back(deflate9(sector.data(), sector.size()));
  }
  return c;
}

// Both corpora are built on the first call, whichever is asked for, and then shared read-only.
// Benchmarks call this before their timed loop, so the slow packing is never measured.
const Corpus& corpus(bool text) {
  static const Corpus textCorpus = makeCorpus(true);
  static const Corpus spriteCorpus = makeCorpus(false);
  return text ? textCorpus : spriteCorpus;
}

std::size_t totalSize(const std::vector<Bytes>& v) {
  std::size_t n = 0;
  for (const auto& b : v) n += b.size();
  return n;
}

// Call it after the timed loop, when the iteration count is final. `outBytes` is the output of one
// iteration; the library divides the total by the measured time. For example, 8,388,608 bytes in 4
// ms give about 2097 MB/s, with a megabyte of 1,000,000 bytes.
void report(benchmark::State& state, std::size_t outBytes, std::size_t packed, std::size_t plain) {
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(outBytes) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(plain);
}

void BM_Explode(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0) != 0);
  Bytes out(c.plain.size());
  int result = -1;
  for (auto _ : state) {
    const std::size_t n = mpq::explodeBuffer(c.imploded.data(), c.imploded.size(), out.data(), out.size(), &result);
    benchmark::DoNotOptimize(n);
  }
  // Checked outside the loop so that comparing 8 MB is not timed. Each iteration overwrites `out`
  // and `result`, so this judges the last one.
  if (result != mpq::kExplodeOk || out != c.plain) state.SkipWithError("explode gave other bytes");
  report(state, c.plain.size(), c.imploded.size(), c.plain.size());
  state.counters["implode s"] = c.implodeSeconds;
}

void BM_Inflate(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0) != 0);
  Bytes out(c.plain.size());
  for (auto _ : state) {
    // Set again on each pass, because uncompress replaces the capacity with the length it
    // produced.
    uLongf n = static_cast<uLongf>(out.size());
    const int r = uncompress(out.data(), &n, c.deflated.data(), static_cast<uLong>(c.deflated.size()));
    benchmark::DoNotOptimize(r);
  }
  if (out != c.plain) state.SkipWithError("inflate gave other bytes");
  report(state, c.plain.size(), c.deflated.size(), c.plain.size());
}

// Sector by sector, the way an archive read runs: one work area, callbacks into a fixed buffer.
struct SectorIo {
  // `in` and `left` move together as input is consumed. `out` stays at the start of the sector's
  // place while `count` grows.
  const std::uint8_t* in;
  std::size_t left;
  std::uint8_t* out;
  std::size_t count;
};

// Hands over at most `size` bytes, then 0 once the input is used up: 3000 bytes read in steps of
// 2048 come as 2048, 952, 0.
std::uint16_t sectorRead(std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* io = static_cast<SectorIo*>(param);
  const std::size_t n = io->left < size ? io->left : size;
  std::memcpy(buffer, io->in, n);
  io->in += n;
  io->left -= n;
  return static_cast<std::uint16_t>(n);
}

void sectorWrite(const std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* io = static_cast<SectorIo*>(param);
  std::memcpy(io->out + io->count, buffer, size);
  io->count += size;
}

void BM_ExplodeSectors(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0) != 0);
  Bytes out(c.plain.size());
  // Allocated once and reused for all sectors, so the allocation stays out of the timing.
  auto work = std::make_unique<mpq::ExplodeWork>();
  for (auto _ : state) {
    std::size_t at = 0;
    for (const auto& s : c.implodedSectors) {
      SectorIo io{s.data(), s.size(), out.data() + at, 0};
      mpq::ExplodeData(*work, sectorRead, sectorWrite, &io, kSector);
      // Advances by what was really written; a sector of the wrong length would shift all later
      // ones and show in the comparison below.
      at += io.count;
    }
    benchmark::DoNotOptimize(at);
  }
  if (out != c.plain) state.SkipWithError("explode gave other bytes");
  report(state, c.plain.size(), totalSize(c.implodedSectors), c.plain.size());
}

void BM_InflateSectors(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0) != 0);
  Bytes out(c.plain.size());
  for (auto _ : state) {
    std::size_t at = 0;
    for (const auto& s : c.deflatedSectors) {
      uLongf n = static_cast<uLongf>(std::min(kSector, out.size() - at));
      uncompress(out.data() + at, &n, s.data(), static_cast<uLong>(s.size()));
      at += n;
    }
    benchmark::DoNotOptimize(at);
  }
  if (out != c.plain) state.SkipWithError("inflate gave other bytes");
  report(state, c.plain.size(), totalSize(c.deflatedSectors), c.plain.size());
}

void BM_HuffmanSectors(benchmark::State& state) {
  // Huffman type 2 on text sectors (type 0 adaptive for the sprite data), for scale.
  const bool text = state.range(0) != 0;
  const Corpus& c = corpus(text);
  std::vector<Bytes> packed;
  const std::size_t sectors = 512;  // 2 MB is plenty for this one
  for (std::size_t i = 0; i < sectors; ++i) {
    // Packed before the timed loop, so only decoding is measured.
    packed.push_back(encoders::huffmanEncode({c.plain.data() + i * kSector, kSector}, text ? 2 : 0));
  }
  Bytes out(kSector);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& p : packed) total += mpq::HuffmanDecode(p.data(), p.size(), out.data(), kSector);
    benchmark::DoNotOptimize(total);
  }
  // Both sizes refer to the 512 sectors used here, 2,097,152 bytes, not to the whole corpus.
  report(state, sectors * kSector, totalSize(packed), sectors * kSector);
}

// The adaptive table (type 0), whose tree changes after every byte, on text and on sprite data.
void BM_HuffmanAdaptiveSectors(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0) != 0);
  std::vector<Bytes> packed;
  const std::size_t sectors = 512;
  for (std::size_t i = 0; i < sectors; ++i)
    packed.push_back(encoders::huffmanEncode({c.plain.data() + i * kSector, kSector}, 0));
  Bytes out(kSector);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& p : packed) total += mpq::HuffmanDecode(p.data(), p.size(), out.data(), kSector);
    benchmark::DoNotOptimize(total);
  }
  // `out` holds one sector at a time, so checking needs a second, untimed decode of each. The
  // length is tested before the bytes, and a mismatch leaves without reporting figures.
  for (std::size_t i = 0; i < sectors; ++i) {
    const std::size_t n = mpq::HuffmanDecode(packed[i].data(), packed[i].size(), out.data(), kSector);
    if (n != kSector || std::memcmp(out.data(), c.plain.data() + i * kSector, kSector) != 0) {
      state.SkipWithError("Huffman gave other bytes");
      return;
    }
  }
  report(state, sectors * kSector, totalSize(packed), sectors * kSector);
}

}  // namespace

// Argument 1 selects the text corpus and 0 the sprite data, here and in the registrations below.
BENCHMARK(BM_Explode)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeSectors)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateSectors)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HuffmanSectors)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HuffmanAdaptiveSectors)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
