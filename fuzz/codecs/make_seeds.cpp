// Writes the seed corpora of the codec fuzzers: a few small streams made by the encoders.
//   codecs_fuzz_seeds <fuzz/codecs/corpus>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encoders/adpcm_encoder.h"
#include "encoders/huffman_encoder.h"
#include "encoders/implode.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns generated sample data into encoded streams and stores each through save, which creates the
// folder when needed and writes the bytes unchanged. The root comes from the command line, and
// every codec gets its own folder below it, so a fuzzer can be pointed at just its streams. The
// ADPCM encoder serves twice: its output is a seed in itself and also input for Huffman seeds.
void save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codecs_fuzz_seeds <corpus dir>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  using codecsamples::randomBytes;
  using codecsamples::spriteLikeData;
  using codecsamples::stringTableText;
  using encoders::ImplodeMode;

  const auto ex = root / "explode";
  save(ex, "text-ascii-4", encoders::implode(stringTableText(600, 1), ImplodeMode::ascii, 4));
  save(ex, "text-ascii-6", encoders::implode(stringTableText(900, 2), ImplodeMode::ascii, 6));
  save(ex, "sprite-binary-5", encoders::implode(spriteLikeData(700, 3), ImplodeMode::binary, 5));
  // 5000 equal bytes are more than the 4096-byte dictionary that 6 selects, so the window has to
  // slide.
  save(ex, "zeros-binary-6", encoders::implode(Bytes(5000, 0), ImplodeMode::binary, 6));
  save(ex, "random-binary-4", encoders::implode(randomBytes(150, 4), ImplodeMode::binary, 4));

  const auto hu = root / "huffman";
  save(hu, "text-type0", encoders::huffmanEncode(stringTableText(500, 5), 0));
  save(hu, "text-type2", encoders::huffmanEncode(stringTableText(500, 6), 2));
  save(hu, "random-type1", encoders::huffmanEncode(randomBytes(200, 7), 1));
  save(hu, "small-type4", encoders::huffmanEncode(Bytes{0, 1, 2, 3, 1, 1, 0, 15, 200}, 4));
  // Huffman types 6, 7 and 8 get ADPCM codes as input; level 3 gives type 6 and the file
  // adpcm-type6. Name and encoder must use the same sum.
  for (unsigned level : {3u, 4u, 5u}) {
    const Bytes codes = encoders::adpcmEncode(codecsamples::toneSamples(300, 1, 9000, level), 1, level);
    save(hu, "adpcm-type" + std::to_string(level + 3), encoders::huffmanEncode(codes, level + 3));
  }

  const auto ad = root / "adpcm";
  save(ad, "mono-3", encoders::adpcmEncode(codecsamples::toneSamples(400, 1, 12000, 8), 1, 3));
  save(ad, "mono-loud-4", encoders::adpcmEncode(codecsamples::toneSamples(300, 1, 40000, 9), 1, 4));
  // The channel count 2 goes to both the sample generator and the encoder, and the two must agree.
  save(ad, "stereo-4", encoders::adpcmEncode(codecsamples::toneSamples(200, 2, 12000, 10), 2, 4));
  return 0;
}
