#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "encoders/adpcm_encoder.h"
#include "encoders/huffman_encoder.h"
#include "mpq/huffman.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using codecsamples::Bits;

Bytes decode(const Bytes& in, std::size_t limit = 4096) {
  // An exact-size heap copy, so that any read past the input is caught by the sanitizers.
  auto copy = std::make_unique<std::uint8_t[]>(in.size() + (in.empty() ? 1 : 0));
  std::copy(in.begin(), in.end(), copy.get());
  Bytes out(limit + 8, 0xCD);
  out.resize(mpq::HuffmanDecode(copy.get(), in.size(), out.data(), limit));
  return out;
}

unsigned nonZero(unsigned type) {
  unsigned n = 0;
  for (unsigned v = 0; v < 256; ++v) n += mpq::kHuffmanWeights[type][v] != 0;
  return n;
}

TEST(HuffmanWeights, RowsOfTheFormat) {
  EXPECT_EQ(mpq::kHuffmanWeights[0][0], 10);
  EXPECT_EQ(mpq::kHuffmanWeights[0][255], 2);
  EXPECT_EQ(nonZero(0), 2u);
  const std::uint8_t type4[16] = {255, 251, 152, 154, 132, 133, 99, 100, 62, 62, 34, 34, 19, 19, 24, 23};
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(mpq::kHuffmanWeights[4][v], type4[v]) << v;
  EXPECT_EQ(nonZero(4), 16u);
  const std::uint8_t type1[6] = {84, 22, 22, 13, 12, 8};
  const std::uint8_t type3[6] = {255, 11, 7, 5, 11, 2};
  for (unsigned v = 0; v < 6; ++v) {
    EXPECT_EQ(mpq::kHuffmanWeights[1][v], type1[v]) << v;
    EXPECT_EQ(mpq::kHuffmanWeights[3][v], type3[v]) << v;
  }
  EXPECT_EQ(nonZero(1), 256u);
  EXPECT_EQ(nonZero(3), 256u);
  EXPECT_EQ(nonZero(2), 98u);
  EXPECT_EQ(nonZero(5), 64u);
  EXPECT_EQ(nonZero(6), 18u);
  EXPECT_EQ(nonZero(7), 34u);
  EXPECT_EQ(nonZero(8), 66u);
}

// The starting tree of type 0: byte 0 (weight 10) is "1", byte 255 (weight 2) "01", the new-byte
// symbol "000" and the end symbol "001" (bits in stream order).
TEST(Huffman, EndSymbolFirstGivesNothing) { EXPECT_TRUE(decode(Bits({0x00}).bits({0, 0, 1}).bytes()).empty()); }

TEST(Huffman, StartingTreeOfTypeZero) {
  EXPECT_EQ(decode(Bits({0x00}).bits({1, 0, 1, 0, 0, 1}).bytes()), (Bytes{0x00, 0xFF}));
}

TEST(Huffman, NewByteIsInsertedAndItsWeightRaised) {
  // 257 and the byte 'A'; then 'A' again, which after the raise has the 4-bit code 0110 (root,
  // second child twice, first child), and the end symbol, now 0110 as well one level over.
  Bits b({0x00});
  b.bits({0, 0, 0}).put('A', 8).bits({0, 1, 1, 0}).bits({0, 1, 1, 0});
  EXPECT_EQ(b.bytes(), (Bytes{0x00, 0x08, 0x32, 0x03}));
  EXPECT_EQ(decode(b.bytes()), (Bytes{'A', 'A'}));
}

TEST(Huffman, StopsAtTheOutputLimitWithoutEndSymbol) {
  const Bytes data = codecsamples::stringTableText(6000, 2);
  const Bytes packed = encoders::huffmanEncode(data, 2);
  EXPECT_EQ(decode(packed, 4096), Bytes(data.begin(), data.begin() + 4096));
  EXPECT_EQ(decode(packed, 1), Bytes(data.begin(), data.begin() + 1));
  EXPECT_TRUE(decode(packed, 0).empty());
}

TEST(Huffman, TruncatedInputGivesAPrefix) {
  const Bytes data = codecsamples::stringTableText(3000, 3);
  const Bytes packed = encoders::huffmanEncode(data, 0);
  for (std::size_t cut : {0u, 1u, 2u, 100u, 1000u}) {
    const Bytes out = decode(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)));
    ASSERT_LE(out.size(), data.size()) << cut;
    EXPECT_EQ(out, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(out.size()))) << cut;
  }
  // A stream whose last code needs a bit beyond the input yields the bytes before it only.
  // Here 0 and 255 are followed by zero bits: the new-byte symbol "000" still fits the input,
  // its byte does not.
  EXPECT_EQ(decode(Bits({0x00}).bits({1, 0, 1}).bytes()), (Bytes{0x00, 0xFF}));
}

TEST(Huffman, UndefinedTypeGivesNothing) {
  EXPECT_TRUE(decode({9, 0xFF, 0xFF, 0xFF}).empty());
  EXPECT_TRUE(decode({0xFF, 0x00}).empty());
  EXPECT_TRUE(encoders::huffmanEncode(Bytes{1, 2, 3}, 9).empty());
}

// Writes the code of `symbol` in `tree` the way the encoder does, for streams it never makes.
void putCode(Bits& b, const mpq::HuffmanTree& tree, unsigned symbol) {
  std::vector<int> path;
  for (int n = tree.leaf(symbol); tree.parent(n) != mpq::HuffmanTree::kNone; n = tree.parent(n))
    path.push_back(tree.isFirstChild(n) ? 0 : 1);
  for (auto it = path.rbegin(); it != path.rend(); ++it) b.put(static_cast<std::uint32_t>(*it), 1);
}

TEST(Huffman, NodePoolRunningOutEndsTheStream) {
  // Type 1 weighs every byte value, so its starting tree fills the whole pool: the first new
  // byte cannot be added and the stream ends there.
  {
    auto tree = std::make_unique<mpq::HuffmanTree>();
    ASSERT_TRUE(tree->build(1));
    Bits b({0x01});
    putCode(b, *tree, 'x');
    putCode(b, *tree, mpq::kHuffmanNewByteSymbol);
    b.put('y', 8);
    b.put(0xFFFF, 16);
    EXPECT_EQ(decode(b.bytes()), (Bytes{'x'}));
  }
  // Type 0 holds 254 added bytes; a stream that adds the same byte over and over stops after them.
  {
    auto tree = std::make_unique<mpq::HuffmanTree>();
    ASSERT_TRUE(tree->build(0));
    Bits b({0x00});
    for (int i = 0; i < 300; ++i) {
      putCode(b, *tree, mpq::kHuffmanNewByteSymbol);
      b.put('q', 8);
      if (!tree->insert('q')) break;
      tree->raise(tree->leaf('q'));
    }
    b.put(0, 32);
    EXPECT_EQ(decode(b.bytes()), Bytes(254, 'q'));
  }
}

TEST(Huffman, RoundTripsEveryType) {
  Bytes allValues(300);
  for (std::size_t i = 0; i < allValues.size(); ++i) allValues[i] = static_cast<std::uint8_t>(255 - i);
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"one byte", {0x7F}},
      {"run", Bytes(1000, 0x20)},
      {"all byte values", allValues},
      {"text", codecsamples::stringTableText(4096, 7)},
      {"random", codecsamples::randomBytes(4096, 8)},
      {"sector of sound codes",
       [] {
         const Bytes pcm = codecsamples::toneSamples(4000, 1, 9000, 9);
         Bytes codes = encoders::adpcmEncode(pcm, 1, 4);
         codes.resize(4096);
         return codes;
       }()},
  };
  for (unsigned type = 0; type < 9; ++type) {
    for (const auto& [name, data] : inputs) {
      const Bytes packed = encoders::huffmanEncode(data, type);
      ASSERT_FALSE(packed.empty());
      EXPECT_EQ(packed[0], type);
      EXPECT_EQ(decode(packed, 4096), data) << name << " type " << type;
    }
  }
}

TEST(Huffman, MatchingTableCompresses) {
  const Bytes text = codecsamples::stringTableText(4096, 10);
  EXPECT_LT(encoders::huffmanEncode(text, 2).size(), text.size() * 3 / 4);
  EXPECT_LT(encoders::huffmanEncode(text, 0).size(), text.size() * 3 / 4);
  // The adaptive tree soon gives a byte that keeps coming a one-bit code.
  EXPECT_LT(encoders::huffmanEncode(Bytes(4096, 1), 0).size(), 4096u / 6);
}

// What a decoder makes of arbitrary bits depends on every insert and exchange of the adaptive
// tree and of the weighted ones, in their order: the digests below pin that order (taken from the
// straightforward list walk the tree first used), so a faster update must give the same bytes.
TEST(Huffman, TreeUpdatesKeepTheirOrder) {
  const auto fnv = [](std::uint64_t h, const Bytes& b) {
    for (std::uint8_t v : b) h = (h ^ v) * 0x100000001B3ull;
    return h;
  };
  std::uint64_t decoded = 0xCBF29CE484222325ull;
  std::uint64_t encoded = 0xCBF29CE484222325ull;
  for (unsigned type = 0; type < 9; ++type) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      Bytes in = codecsamples::randomBytes(2048, seed * 16 + type);
      in[0] = static_cast<std::uint8_t>(type);
      decoded = fnv(decoded, decode(in, 4096));
    }
    encoded = fnv(encoded, encoders::huffmanEncode(codecsamples::stringTableText(4096, type + 20), type));
    encoded = fnv(encoded, encoders::huffmanEncode(codecsamples::randomBytes(4096, type + 40), type));
  }
  EXPECT_EQ(decoded, 0x99A3B899819D5BAFull);
  EXPECT_EQ(encoded, 0xFA646A758272E28Aull);
}

}  // namespace
