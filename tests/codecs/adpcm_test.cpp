/*
 * Checks the ADPCM decoder against hand-built streams and against the test encoder. Encoded bytes
 * go through decode(), which turns the output into sample values and also checks where the writing
 * stopped. Hand-built streams pin exact samples, while round trips are lossy and are judged by
 * snrDb() against a minimum for each case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "encoders/adpcm_encoder.h"
#include "encoders/huffman_encoder.h"
#include "mpq/adpcm.h"
#include "mpq/huffman.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer is four bytes longer than `limit` and filled with 0xCD. The byte just past the
// reported length must still hold that value, so a decoder that writes more than it reports fails
// here.
std::vector<int> decode(const Bytes& in, int channels, std::size_t limit = 4096) {
  Bytes out(limit + 4, 0xCD);
  const std::size_t n = mpq::AdpcmDecode(in.data(), in.size(), channels, out.data(), limit);
  EXPECT_EQ(n % 2, 0u);
  EXPECT_EQ(out[n], 0xCD);
  std::vector<int> samples;
  for (std::size_t i = 0; i + 1 < n; i += 2) samples.push_back(static_cast<std::int16_t>(out[i] | (out[i + 1] << 8)));
  return samples;
}

std::vector<int> samplesOf(const Bytes& pcm) {
  std::vector<int> s;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
    s.push_back(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)));
  return s;
}

// The cast through int16_t keeps a negative value's two's complement bits: -1000 becomes 0xFC18,
// stored as 0x18, 0xFC.
Bytes le16(int v) {
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
}

// Lays out a zero byte, the shift, one start sample per channel, then the codes: stream(3, {1234},
// {}) gives 00 03 D2 04. The number of starts is not tied to the channel count passed to decode(),
// so the caller keeps the two in step.
Bytes stream(unsigned shift, std::initializer_list<int> starts, std::initializer_list<std::uint8_t> codes) {
  Bytes s{0, static_cast<std::uint8_t>(shift)};
  for (int v : starts) {
    const Bytes b = le16(v);
    s.insert(s.end(), b.begin(), b.end());
  }
  s.insert(s.end(), codes);
  return s;
}

TEST(Adpcm, StepTables) {
  EXPECT_EQ(mpq::kAdpcmStepTable[0], 7);
  EXPECT_EQ(mpq::kAdpcmStepTable[44], 494);
  EXPECT_EQ(mpq::kAdpcmStepTable[88], 32767);
  EXPECT_EQ(mpq::kAdpcmStepTable[89], 0);
  // Stops at index 88, the last real step; the zero entry after it would break the rising order.
  for (int i = 1; i < 89; ++i) EXPECT_GT(mpq::kAdpcmStepTable[i], mpq::kAdpcmStepTable[i - 1]);
  EXPECT_EQ(mpq::kAdpcmIndexTable[3], 4);
  EXPECT_EQ(mpq::kAdpcmIndexTable[31], 8);
}

TEST(Adpcm, DecodesByTheRules) {
  struct Case {
    const char* what;
    Bytes in;
    int channels;
    std::vector<int> samples;
  };
  // Decoding begins at step index 44, where the step is 494. A code changes the sample by step >>
  // shift, plus step >> n for each set bit n from 0 to 5; bit 6 makes the change negative. 0x3F at
  // shift 3 gives 1031, so 32700 would reach 33731 and is held at 32767.
  const Case cases[] = {
      {"start sample only", stream(3, {1234}, {}), 1, {1234}},
      // 494 >> 3 = 61, subtracted for the sign bit
      {"sign bit at index 44, shift 3", stream(3, {4096}, {0x40}), 1, {4096, 4035}},
      // 61 + 494 + 247 + 123 + 61 + 30 + 15 = 1031
      {"all magnitude bits", stream(3, {0}, {0x3F}), 1, {0, 1031}},
      {"saturates high", stream(3, {32700}, {0x3F}), 1, {32700, 32767}},
      {"saturates low", stream(3, {-32700}, {0x7F}), 1, {-32700, -32768}},
      // code 0 adds 494 >> 3 and lowers the index to 43; 0x80 repeats the sample and lowers it
      // to 42 (408 >> 3 = 51, then 41); 0x81 raises it to 49 (796 >> 3 = 99, then 48); two 0x82
      // lower it to 32 (157 >> 3 = 19)
      {"control codes",
       stream(3, {0}, {0x00, 0x80, 0x00, 0x81, 0x00, 0x82, 0x82, 0x00}),
       1,
       {0, 61, 61, 112, 211, 230}},
      {"codes 0x83 and up do nothing", stream(3, {100}, {0x83, 0xFF, 0x00}), 1, {100, 161}},
      // stereo: 0x81 raises the index of the channel whose turn it is (left, to 52: 1060 >> 3 =
      // 132) and keeps the turn; then right (494 >> 3), then left again at index 51 (963 >> 3)
      {"stereo turn", stream(3, {1000, -1000}, {0x81, 0x00, 0x00, 0x00}), 2, {1000, -1000, 1132, -939, 1252}},
      // 0x83 spends the left channel's turn
      {"stereo spent turn", stream(3, {10, 20}, {0x83, 0x00}), 2, {10, 20, 81}},
      {"shift above 15 adds no base", stream(200, {0}, {0x00, 0x01}), 1, {0, 0, 449}},
      {"shift 0", stream(0, {0}, {0x00}), 1, {0, 494}},
      {"truncated start of the second channel", Bytes{0, 3, 0x10, 0x00, 0x20}, 2, {16}},
      {"truncated start", Bytes{0, 3, 0x10}, 1, {}},
      {"header only", Bytes{0, 3}, 1, {}},
      {"channels 3", stream(3, {1, 2, 3}, {}), 3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.in, c.channels), c.samples) << c.what;
}

TEST(Adpcm, StopsWhenTheOutputIsFull) {
  const Bytes in = stream(3, {5}, {0x00, 0x00, 0x00, 0x00});
  // The start sample and each code give two bytes, so a limit of 7 holds three samples and leaves
  // one byte unused, and a limit of 1 holds none.
  EXPECT_EQ(decode(in, 1, 7).size(), 3u);
  EXPECT_EQ(decode(in, 1, 1).size(), 0u);
  EXPECT_EQ(decode(in, 1, 4096).size(), 5u);
}

// Signal-to-noise ratio in decibels. An exact match has no noise to divide by and gives 1000, so a
// case with that minimum must come back unchanged. `got` is read up to the size of `ref`, so
// callers check the sizes first.
double snrDb(const std::vector<int>& ref, const std::vector<int>& got) {
  double signal = 0;
  double noise = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    signal += static_cast<double>(ref[i]) * ref[i];
    noise += static_cast<double>(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return noise == 0 ? 1000.0 : 10 * std::log10(signal / noise);
}

TEST(Adpcm, RoundTrips) {
  struct Case {
    const char* what;
    unsigned channels;
    unsigned level;
    Bytes pcm;
    double minSnr;
  };
  const Case cases[] = {
      {"silence", 1, 3, Bytes(4096, 0), 1000.0},
      {"one sample", 1, 4, codecsamples::toneSamples(1, 1, 8000, 1), 1000.0},
      {"one stereo frame", 2, 4, codecsamples::toneSamples(1, 2, 8000, 2), 1000.0},
      {"mono level 2", 1, 2, codecsamples::toneSamples(2048, 1, 12000, 3), 25.0},
      {"mono level 3", 1, 3, codecsamples::toneSamples(2048, 1, 12000, 4), 31.0},
      {"mono level 4", 1, 4, codecsamples::toneSamples(2048, 1, 12000, 5), 36.0},
      {"mono level 6", 1, 6, codecsamples::toneSamples(2048, 1, 12000, 6), 44.0},
      {"stereo level 4", 2, 4, codecsamples::toneSamples(1024, 2, 12000, 7), 36.0},
      {"loud", 1, 4, codecsamples::toneSamples(2048, 1, 40000, 8), 34.0},
      {"sharp edges", 1, 4,
       [] {
         Bytes b;
         // Flips between -30000 and 30000 every 50 samples, a jump of 60000 that the step has to
         // grow to follow.
         for (int i = 0; i < 2048; ++i) {
           const Bytes s = le16((i / 50) % 2 ? 30000 : -30000);
           b.insert(b.end(), s.begin(), s.end());
         }
         return b;
       }(),
       33.0},
  };
  for (const auto& c : cases) {
    const Bytes packed = encoders::adpcmEncode(c.pcm, c.channels, c.level);
    ASSERT_GE(packed.size(), 2u) << c.what;
    EXPECT_EQ(packed[1], c.level) << c.what;
    const auto ref = samplesOf(c.pcm);
    // Two bytes of spare room let one sample too many show up in the size check.
    const auto got = decode(packed, static_cast<int>(c.channels), c.pcm.size() + 2);
    ASSERT_EQ(got.size(), ref.size()) << c.what;
    EXPECT_GE(snrDb(ref, got), c.minSnr) << c.what;
  }
}

TEST(Adpcm, WaveSectorThroughHuffmanAndAdpcm) {
  // A sector of type 0x81: stereo ADPCM codes packed with Huffman, unpacked in the other order.
  const Bytes pcm = codecsamples::toneSamples(1024, 2, 10000, 11);
  const Bytes codes = encoders::adpcmEncode(pcm, 2, 4);
  const Bytes packed = encoders::huffmanEncode(codes, 7);
  EXPECT_LT(packed.size(), pcm.size() / 2);
  Bytes unpacked(4096);
  unpacked.resize(mpq::HuffmanDecode(packed.data(), packed.size(), unpacked.data(), 4096));
  EXPECT_EQ(unpacked, codes);
  const auto got = decode(unpacked, 2, 4096);
  ASSERT_EQ(got.size(), 2048u);
  EXPECT_GE(snrDb(samplesOf(pcm), got), 24.0);
}

// An empty result means refusal. An odd byte count cannot be whole 16-bit samples; no samples at
// all are accepted and give just the two header bytes.
TEST(Adpcm, EncoderRefusesWhatItCannotWrite) {
  const Bytes pcm(10, 0);
  EXPECT_TRUE(encoders::adpcmEncode(pcm, 3, 4).empty());
  EXPECT_TRUE(encoders::adpcmEncode(pcm, 1, 0).empty());
  EXPECT_TRUE(encoders::adpcmEncode(pcm, 1, 7).empty());
  EXPECT_TRUE(encoders::adpcmEncode(Bytes(9, 0), 1, 4).empty());
  EXPECT_EQ(encoders::adpcmEncode({}, 2, 4), (Bytes{0, 4}));
}

}  // namespace
