// Writes the seed corpora of the archive fuzzers: small archives in every storage the engine
// reads, and a few operation scripts for the writer.
#include <cstdio>
#include <string>
#include <vector>

#include "mpqbuild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds archives from fixed contents, one per storage kind plus one with wave data and hand-made
// sectors, and saves those that build. The writer's seeds are no archives but raw bytes that its
// fuzzer reads as a script, mostly two bytes per value, high byte first.
void save(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

Bytes text(std::size_t n) {
  const std::string s = "Deckard Cain awaits you at the Rogue Encampment. ";
  Bytes b;
  while (b.size() < n) b.insert(b.end(), s.begin(), s.end());
  b.resize(n);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mpq_fuzz_seeds ARCHIVE-CORPUS WRITER-CORPUS\n");
    return 2;
  }
  using mpqbuild::Storage;
  std::string dir = argv[1];
  struct Seed {
    const char* file;
    Storage storage;
    mpqbuild::FileOptions options;
    unsigned shift;
  } seeds[] = {
      {"plain", Storage::plain, {}, 3},
      {"enciphered", Storage::encryptedAdjusted, {}, 0},
      {"imploded", Storage::imploded, {.encrypt = true, .ascii = true}, 0},
      {"typed", Storage::typedImplode, {.encrypt = true, .adjust = true, .dictBits = 4}, 0},
      {"huffman", Storage::huffman, {.huffmanType = 0}, 0},
  };
  for (const Seed& s : seeds) {
    mpqbuild::ArchiveBuilder b({8, s.shift, true});
    b.add("a", text(1500), s.storage, s.options);
    b.add("b", Bytes{1, 2, 3, 4, 5, 6, 7}, Storage::encrypted);
    b.add("data\\c.txt", text(700), s.storage, s.options);
    Bytes out;
    if (b.build(out)) save(dir + "/" + s.file, out);
  }
  {
    Bytes wav(44, 0);
    // Each pass appends one 16-bit sample, low byte first. The high byte grows every 7 samples and
    // stays below 0x40, so no sample is negative.
    for (int i = 0; i < 1500; ++i) {
      wav.push_back(static_cast<std::uint8_t>(i * 37));
      wav.push_back(static_cast<std::uint8_t>((i / 7) & 0x3F));
    }
    mpqbuild::ArchiveBuilder b({8, 0, false});
    b.add("data\\sound.wav", wav, Storage::wave, {.channels = 2});
    // Of the 600 bytes, 512 fill the first sector and 88 remain for the second, which is stored in
    // only 3.
    b.addSectors("sectors", 600, {Bytes(512, 9), Bytes{0x02, 1, 2}}, mpqbuild::kFlagFile | mpqbuild::kFlagCompressed);
    Bytes out;
    if (b.build(out)) save(dir + "/wave", out);
  }
  std::string wdir = argv[2];
  save(wdir + "/adds", {1, 0, 0, 0, 0, 0, 3, 0x20, 0, 1, 0, 2, 0, 0, 0, 1, 0x10, 0, 0, 0});
  // Opens a stream of 0x2710 = 10000 bytes, then writes 4097, 1281, 2193, 5 and 3. The script ends
  // at 7579, so this seed reaches the removal of an unfinished stream.
  save(wdir + "/streams", {0, 1, 0, 3, 0, 1, 0x27, 0x10, 0, 1, 0x10, 0, 0x05, 0, 0x20, 0, 0, 4, 0, 2});
  // Adds "a" with 16 bytes and removes it, then tries to remove an absent name and "a" a second
  // time.
  save(wdir + "/removes", {1, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 2, 0, 3, 0, 2, 0, 0, 0, 2});
  return 0;
}
