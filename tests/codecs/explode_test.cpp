/*
 * Checks the decoder of the implode format from its tables upward. codeRule() recomputes the code
 * tables, and literal(), match() and endCode() use the decoder's tables to write streams bit by
 * bit whose output is known in advance. Streams are decoded either through explode(), which works
 * on whole buffers, or through read and write callbacks that control the input pieces and record
 * the output. Round trips through encoders::implode() cover larger data in both literal modes and
 * three dictionary sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "encoders/implode.h"
#include "mpq/explode.h"
#include "sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using codecsamples::Bits;

Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

struct Exploded {
  Bytes out;
  int result = -1;
};

// `cap` defaults to 1 MiB, more than any output expected here. The vector is cut to the length the
// decoder returns, also after an error, so tests can compare partial output.
Exploded explode(const Bytes& in, std::size_t cap = 1 << 20) {
  Exploded e;
  e.out.resize(cap);
  e.out.resize(mpq::explodeBuffer(in.data(), in.size(), e.out.data(), cap, &e.result));
  return e;
}

// The canonical code of each symbol for a table of bit lengths, written the way the stream is
// read: shortest codes first, equal lengths by symbol, each code inverted and bit-reversed.
std::vector<unsigned> codeRule(const std::uint8_t* bits, unsigned count) {
  std::vector<unsigned> order(count);
  for (unsigned i = 0; i < count; ++i) order[i] = i;
  // The sort must be stable: symbols of equal length get their codes in symbol order.
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return bits[a] < bits[b]; });
  std::vector<unsigned> codes(count);
  unsigned code = 0;
  unsigned prevLen = 0;
  bool first = true;
  for (unsigned s : order) {
    const unsigned len = bits[s];
    // The next code is the previous one plus one, with zero bits appended when the length grows:
    // after a 2-bit 00 comes the 4-bit 0100. The first symbol takes 0 itself and skips this step.
    if (!first) code = (code + 1) << (len - prevLen);
    first = false;
    prevLen = len;
    // Only the low `len` bits are inverted, then mirrored, because streams are written lowest bit
    // first. 00 becomes 11, or 0x3; 0100 becomes 1011 and then 1101, or 0xD, the values expected
    // below for distances 0 and 1.
    const unsigned inverted = ~code & ((1u << len) - 1);
    unsigned reversed = 0;
    for (unsigned i = 0; i < len; ++i) reversed |= ((inverted >> i) & 1) << (len - 1 - i);
    codes[s] = reversed;
  }
  return codes;
}

TEST(ExplodeTables, CodesFollowTheCodeRule) {
  const auto dist = codeRule(mpq::kExplodeDistanceBits, 64);
  const auto len = codeRule(mpq::kExplodeLengthBits, 16);
  const auto ascii = codeRule(mpq::kExplodeAsciiBits, 256);
  for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(mpq::kExplodeDistanceCodes[i], dist[i]) << "distance " << i;
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(mpq::kExplodeLengthCodes[i], len[i]) << "length " << i;
  for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(mpq::kExplodeAsciiCodes[i], ascii[i]) << "byte " << i;
  // The examples the format is usually described with.
  EXPECT_EQ(mpq::kExplodeDistanceCodes[0], 0x3);
  EXPECT_EQ(mpq::kExplodeDistanceCodes[1], 0xD);
  EXPECT_EQ(mpq::kExplodeLengthCodes[0], 0x5);
  EXPECT_EQ(mpq::kExplodeAsciiCodes[32], 0xF);
  // Each length base is the previous base plus 2 to the previous extra bits.
  for (unsigned i = 1; i < 16; ++i) {
    EXPECT_EQ(mpq::kExplodeLengthBases[i],
              mpq::kExplodeLengthBases[i - 1] + (1u << mpq::kExplodeExtraLengthBits[i - 1]));
  }
}

// ---------------------------------------------------------------------------------------------
// Hand-written streams

// Pieces of a stream, written straight from the format.
void literal(Bits& b, std::uint8_t v) { b.put(0, 1).put(v, 8); }
// Picks the last base not above len - 2 and writes the rest as that symbol's extra bits. `len`
// must be at least 2, as a smaller one wraps round to a huge unsigned value.
void lengthCode(Bits& b, unsigned len) {
  unsigned s = 15;
  while (mpq::kExplodeLengthBases[s] > len - 2) --s;
  b.put(1, 1).put(mpq::kExplodeLengthCodes[s], mpq::kExplodeLengthBits[s]);
  b.put(len - 2 - mpq::kExplodeLengthBases[s], mpq::kExplodeExtraLengthBits[s]);
}
// Writes the length, the position code, then the low bits of distance - 1. Position codes run from
// 0 to 63, so the distance must lie between 1 and 64 << low: at most 256 for length 2, or 4096 for
// longer matches with 6 dictionary bits. Distance 40 with 4 bits gives 39, which is position 2 and
// low bits 7.
void match(Bits& b, unsigned len, unsigned distance, unsigned dictBits) {
  lengthCode(b, len);
  const unsigned low = len == 2 ? 2 : dictBits;
  const unsigned p = (distance - 1) >> low;
  b.put(mpq::kExplodeDistanceCodes[p], mpq::kExplodeDistanceBits[p]).put((distance - 1) & ((1u << low) - 1), low);
}
// Symbol 15 with all eight extra bits set marks the end instead of a length. With the flag bit it
// takes 16 bits.
void endCode(Bits& b) { b.put(1, 1).put(mpq::kExplodeLengthCodes[15], 7).put(0xFF, 8); }

// Both matches are longer than their distance, so the copy has to read bytes it has itself just
// written.
TEST(Explode, ShortDistanceRepeatsThePattern) {
  Bits b({0, 4});
  literal(b, 'x');
  match(b, 10, 1, 4);  // distance 1, length 10: the last byte ten more times
  literal(b, 'a');
  literal(b, 'b');
  match(b, 7, 2, 4);  // distance 2 repeats "ab"
  endCode(b);
  const auto e = explode(b.bytes());
  EXPECT_EQ(e.result, mpq::kExplodeOk);
  EXPECT_EQ(std::string(e.out.begin(), e.out.end()), "xxxxxxxxxxxababababa");
}

TEST(Explode, PairsUseTwoDistanceBitsLongerMatchesTheDictionaryBits) {
  // 64 characters, so the matches can be followed by index: 64 - 7 = 57 is 'V', 66 - 40 = 26 is
  // 'q', and 69 - 69 = 0 is the start.
  const std::string head = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?";
  for (unsigned dictBits : {4u, 5u, 6u}) {
    Bits b({0, static_cast<std::uint8_t>(dictBits)});
    for (char c : head) literal(b, static_cast<std::uint8_t>(c));
    match(b, 2, 7, dictBits);   // 7 back: distance position 1, low 2 bits 2
    match(b, 3, 40, dictBits);  // 40 back: position 39 >> dictBits, dictBits low bits of 39
    match(b, 5, 69, dictBits);  // back to the start
    endCode(b);
    const auto e = explode(b.bytes());
    EXPECT_EQ(e.result, mpq::kExplodeOk) << dictBits;
    EXPECT_EQ(std::string(e.out.begin(), e.out.end()), head + "VW" + "qrs" + "01234") << dictBits;
  }
}

TEST(Explode, AsciiLiteralsOfEveryCodeLength) {
  // Short codes (space, 'e'), long ones through each of the second-stage tables (bytes 0, 26,
  // 128, 255) and an 8-bit one.
  const Bytes text = {' ', 'e', 0, 26, 128, 255, 9, 'Z', 0xE8};
  Bits b({1, 6});
  for (std::uint8_t v : text) b.put(0, 1).put(mpq::kExplodeAsciiCodes[v], mpq::kExplodeAsciiBits[v]);
  endCode(b);
  const auto e = explode(b.bytes());
  EXPECT_EQ(e.result, mpq::kExplodeOk);
  EXPECT_EQ(e.out, text);
}

TEST(Explode, EndCodeMayEndTheInputExactly) {
  // Eight literals and the end code fill 88 bits: nothing follows the end code's extra bits.
  Bits b({0, 6});
  for (char c : std::string("ABCDEFGH")) literal(b, static_cast<std::uint8_t>(c));
  endCode(b);
  ASSERT_EQ(b.bitCount() % 8, 0u);
  const auto e = explode(b.bytes());
  EXPECT_EQ(e.result, mpq::kExplodeOk);
  EXPECT_EQ(std::string(e.out.begin(), e.out.end()), "ABCDEFGH");
}

TEST(Explode, HeaderErrors) {
  struct Case {
    const char* what;
    Bytes in;
    int result;
  };
  // The bad dictionary and literal mode cases carry six bytes, so their result comes from the
  // header and not from the length; four bytes or fewer count as short.
  const Case cases[] = {
      {"dictionary 3", {0, 3, 0, 0, 0, 0}, mpq::kExplodeBadDictionary},
      {"dictionary 7", {0, 7, 0, 0, 0, 0}, mpq::kExplodeBadDictionary},
      {"literal mode 2", {2, 6, 0, 0, 0, 0}, mpq::kExplodeBadLiteralMode},
      {"exactly four bytes", {0, 6, 0x01, 0xFE}, mpq::kExplodeShortInput},
      {"two bytes", {0, 6}, mpq::kExplodeShortInput},
      {"nothing", {}, mpq::kExplodeShortInput},
  };
  for (const auto& c : cases) {
    const auto e = explode(c.in);
    EXPECT_EQ(e.result, c.result) << c.what;
    EXPECT_TRUE(e.out.empty()) << c.what;
  }
}

TEST(Explode, CorruptStreamKeepsWhatWasDecoded) {
  Bits b({0, 6});
  for (char c : std::string("ABCDEFGH")) literal(b, static_cast<std::uint8_t>(c));
  endCode(b);
  // Cut inside the end code's length code: the input runs out before the end.
  Bytes cut(b.bytes().begin(), b.bytes().end() - 2);
  // What is left is the header and 72 bits, the eight literals of nine bits each. The input ends
  // with the last one, and the decoder gives up there without handing out 'H'.
  auto e = explode(cut);
  EXPECT_EQ(e.result, mpq::kExplodeCorrupt);
  EXPECT_EQ(std::string(e.out.begin(), e.out.end()), "ABCDEFG");

  // A stream without an end code stops when the input is used up.
  const auto imploded = encoders::implode(codecsamples::randomBytes(3000, 5), encoders::ImplodeMode::binary, 6);
  Bytes noEnd(imploded.begin(), imploded.begin() + 1000);
  e = explode(noEnd);
  EXPECT_EQ(e.result, mpq::kExplodeCorrupt);
  const auto original = codecsamples::randomBytes(3000, 5);
  // Only a prefix is compared, since the number of bytes decoded is not fixed. The size check
  // comes first because std::equal would otherwise read past the end of `original`.
  ASSERT_LE(e.out.size(), original.size());
  EXPECT_TRUE(std::equal(e.out.begin(), e.out.end(), original.begin()));
}

TEST(Explode, DistanceBeforeTheFirstByteReadsZeros) {
  // A first match that reaches 4096 bytes back gives zeros, also on a work area that unpacked
  // other data before.
  Bits b({0, 6});
  // The largest distance: 4095 >> 6 is position 63, the last one, with all six low bits set.
  match(b, 12, 4096, 6);
  literal(b, '!');
  endCode(b);
  struct Io {
    explicit Io(const Bytes* input) : in(input) {}
    const Bytes* in;
    std::size_t pos = 0;
    Bytes out;
  };
  auto read = [](std::uint8_t* buf, std::uint16_t size, void* p) -> std::uint16_t {
    auto* io = static_cast<Io*>(p);
    // The minimum is taken in size_t before narrowing, since the input left may exceed a 16-bit
    // count. At the end of the input this returns 0.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(size, io->in->size() - io->pos));
    std::memcpy(buf, io->in->data() + io->pos, n);
    io->pos += n;
    return n;
  };
  auto write = [](const std::uint8_t* buf, std::uint16_t size, void* p) {
    auto* io = static_cast<Io*>(p);
    io->out.insert(io->out.end(), buf, buf + size);
  };
  // Both runs share this work area: the first fills it with random data, and the second must still
  // read zeros before its own first byte.
  auto work = std::make_unique<mpq::ExplodeWork>();
  const Bytes before = encoders::implode(codecsamples::randomBytes(9000, 1), encoders::ImplodeMode::binary, 6);
  Io first(&before);
  ASSERT_EQ(mpq::ExplodeData(*work, read, write, &first), mpq::kExplodeOk);
  Io second(&b.bytes());
  EXPECT_EQ(mpq::ExplodeData(*work, read, write, &second), mpq::kExplodeOk);
  Bytes expected(12, 0);
  expected.push_back('!');
  EXPECT_EQ(second.out, expected);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

struct Recorder {
  explicit Recorder(const Bytes* input) : in(input) {}
  const Bytes* in;
  std::size_t pos = 0;
  std::size_t chunk = 2048;  // most bytes handed out per read
  std::vector<std::size_t> runs;
  Bytes out;
};

std::uint16_t recorderRead(std::uint8_t* buf, std::uint16_t size, void* p) {
  auto* r = static_cast<Recorder*>(p);
  const auto n = static_cast<std::uint16_t>(std::min({std::size_t{size}, r->chunk, r->in->size() - r->pos}));
  std::memcpy(buf, r->in->data() + r->pos, n);
  r->pos += n;
  return n;
}

void recorderWrite(const std::uint8_t* buf, std::uint16_t size, void* p) {
  auto* r = static_cast<Recorder*>(p);
  r->runs.push_back(size);
  r->out.insert(r->out.end(), buf, buf + size);
}

TEST(Explode, OutputArrivesInRunsOf4096) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> runs;
  };
  // Full runs of 4096 come first and the remainder last: 10000 - 2 * 4096 = 1808. The last call is
  // made even when nothing remains, so a write callback has to accept a size of 0.
  const Case cases[] = {
      {10000, {4096, 4096, 1808}},
      {8192, {4096, 4096, 0}},
      {100, {100}},
  };
  for (const auto& c : cases) {
    const Bytes data = codecsamples::stringTableText(c.size, 3);
    const Bytes in = encoders::implode(data, encoders::ImplodeMode::ascii, 5);
    Recorder r(&in);
    auto work = std::make_unique<mpq::ExplodeWork>();
    EXPECT_EQ(mpq::ExplodeData(*work, recorderRead, recorderWrite, &r), mpq::kExplodeOk);
    EXPECT_EQ(r.runs, c.runs) << c.size;
    EXPECT_EQ(r.out, data) << c.size;
  }
}

TEST(Explode, InputInSmallPiecesDecodesTheSame) {
  const Bytes data = codecsamples::spriteLikeData(20000, 8);
  const Bytes in = encoders::implode(data, encoders::ImplodeMode::binary, 6);
  // A read shorter than asked for must not be taken for the end of the input. With pieces of 3,
  // even the first read stays below the five bytes that a whole input needs.
  for (std::size_t chunk : {3u, 7u, 8u, 9u, 100u, 2047u}) {
    Recorder r(&in);
    r.chunk = chunk;
    auto work = std::make_unique<mpq::ExplodeWork>();
    EXPECT_EQ(mpq::ExplodeData(*work, recorderRead, recorderWrite, &r), mpq::kExplodeOk) << chunk;
    EXPECT_EQ(r.out, data) << chunk;
  }
}

TEST(Explode, NeverWritesPastTheOutputBuffer) {
  const Bytes data = codecsamples::stringTableText(9000, 4);
  const Bytes in = encoders::implode(data, encoders::ImplodeMode::ascii, 6);
  // The sizes are zero, one, those around a 4096-byte run, and one byte short of the data. Output
  // that does not fit gives kExplodeCorrupt, but the buffer is still filled up to `cap`, and the
  // 16 guard bytes behind it keep their 0xCD.
  for (std::size_t cap : {0u, 1u, 4095u, 4096u, 4097u, 8999u}) {
    Bytes out(cap + 16, 0xCD);
    int result = -1;
    const std::size_t n = mpq::explodeBuffer(in.data(), in.size(), out.data(), cap, &result);
    EXPECT_EQ(n, cap);
    EXPECT_EQ(result, mpq::kExplodeCorrupt) << cap;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cap), data.begin())) << cap;
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(cap), out.end(),
                            [](std::uint8_t v) { return v == 0xCD; }));
  }
  // Exactly enough room is enough.
  Bytes out(data.size());
  int result = -1;
  EXPECT_EQ(mpq::explodeBuffer(in.data(), in.size(), out.data(), out.size(), &result), data.size());
  EXPECT_EQ(result, mpq::kExplodeOk);
  EXPECT_EQ(out, data);
}

// ---------------------------------------------------------------------------------------------
// Round trips

struct Input {
  const char* name;
  Bytes data;
};

std::vector<Input> roundTripInputs() {
  Bytes allValues(512);
  // 7 and 256 share no factor, so each half of the 512 bytes holds every value once.
  for (std::size_t i = 0; i < allValues.size(); ++i) allValues[i] = static_cast<std::uint8_t>(i * 7);
  Bytes runs;
  // Lengths climb from 1 to 593 at i = 16, then wrap: i = 17 gives 1 + 629 % 600 = 30.
  for (unsigned i = 0; i < 40; ++i) runs.insert(runs.end(), 1 + i * 37 % 600, static_cast<std::uint8_t>(i));
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0xFF, 0x00}},
      {"runs", runs},
      {"all byte values", allValues},
      {"text", codecsamples::stringTableText(20000, 11)},
      {"sprite", codecsamples::spriteLikeData(20000, 12)},
      {"random", codecsamples::randomBytes(5000, 13)},
      {"one sector of text", codecsamples::stringTableText(4096, 14)},
      {"one sector of zeros", Bytes(4096, 0)},
  };
}

TEST(Implode, RoundTripsThroughExplode) {
  for (const auto& input : roundTripInputs()) {
    for (auto mode : {encoders::ImplodeMode::binary, encoders::ImplodeMode::ascii}) {
      for (unsigned dictBits : {4u, 5u, 6u}) {
        const Bytes packed = encoders::implode(input.data, mode, dictBits);
        // Header and end code alone make 2 + 2 bytes, which the decoder refuses as short, so even
        // an empty input has to be packed into at least five.
        ASSERT_GE(packed.size(), 5u);
        EXPECT_EQ(packed[0], mode == encoders::ImplodeMode::ascii ? 1 : 0);
        EXPECT_EQ(packed[1], dictBits);
        const auto e = explode(packed);
        const std::string what =
            std::string(input.name) + " mode " + std::to_string(packed[0]) + " dict " + std::to_string(dictBits);
        EXPECT_EQ(e.result, mpq::kExplodeOk) << what;
        EXPECT_EQ(e.out, input.data) << what;
      }
    }
  }
}

TEST(Implode, CompressesRedundantData) {
  // Text and sprites shrink, long runs to almost nothing, and noise grows only by the literal flags.
  const Bytes text = codecsamples::stringTableText(4096, 21);
  EXPECT_LT(encoders::implode(text, encoders::ImplodeMode::ascii, 6).size(), text.size() * 55 / 100);
  const Bytes sprite = codecsamples::spriteLikeData(4096, 22);
  EXPECT_LT(encoders::implode(sprite, encoders::ImplodeMode::binary, 6).size(), sprite.size() * 80 / 100);
  EXPECT_LT(encoders::implode(Bytes(4096, 0), encoders::ImplodeMode::binary, 4).size(), 40u);
  const Bytes noise = codecsamples::randomBytes(4096, 23);
  // Each literal costs a flag bit and 8 raw bits: 4096 * 9 / 8 = 4608. The other 5 bytes leave
  // room for the header and the end code, which take four.
  EXPECT_LE(encoders::implode(noise, encoders::ImplodeMode::binary, 6).size(), 4096u * 9 / 8 + 5);
}

// Refusal is an empty result, which packed empty input cannot be mistaken for, as it has at least
// five bytes.
TEST(Implode, RefusesOtherDictionarySizes) {
  EXPECT_TRUE(encoders::implode(bytesOf("abc"), encoders::ImplodeMode::binary, 3).empty());
  EXPECT_TRUE(encoders::implode(bytesOf("abc"), encoders::ImplodeMode::binary, 7).empty());
}

}  // namespace
