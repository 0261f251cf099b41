// SHA-256 against the standard's own examples, and the digest lists a subtitle archive carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mpq/digest.h"
#include "mpq/sha256.h"
#include "support/temp_dir.h"

namespace {

struct Vector {
  std::string message;
  const char* digest;
};

TEST(Sha256, StandardVectors) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message.substr(0, 20));
    EXPECT_EQ(mpq::toHex(mpq::sha256(v.message.data(), v.message.size())), v.digest);
    // The portable code as well, whatever the processor offers (sha256 above takes its
    // instructions where it has them).
    mpq::Sha256 portable(mpq::Sha256::Engine::portable);
    portable.update(v.message.data(), v.message.size());
    EXPECT_EQ(mpq::toHex(portable.finish()), v.digest);
  }
}

// Both codes agree on messages of every length around the block sizes and on many blocks at
// once; on a processor without SHA instructions both are the portable code.
TEST(Sha256, TheProcessorsInstructionsAgreeWithThePortableCode) {
  std::string message(64 * 70 + 5, '\0');
  std::uint32_t x = 0x9E3779B9u;
  for (char& c : message) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  for (std::size_t length = 0; length <= message.size(); length += length < 200 ? 1 : 61) {
    mpq::Sha256 fast, portable(mpq::Sha256::Engine::portable);
    fast.update(message.data(), length);
    portable.update(message.data(), length);
    ASSERT_EQ(fast.finish(), portable.finish()) << length;
  }
  std::printf("SHA instructions %s\n", mpq::Sha256::hardwareAvailable() ? "used" : "not available");
}

// The padding crosses into a second block for lengths from 56 to 63 bytes of the last block;
// pieces of every size land on each side of a block's end.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message(300, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    const mpq::Digest whole = mpq::sha256(message.data(), length);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 100u}) {
      mpq::Sha256 h;
      for (std::size_t at = 0; at < length; at += piece) h.update(message.data() + at, std::min(piece, length - at));
      EXPECT_EQ(h.finish(), whole) << length << " in pieces of " << piece;
    }
  }
}

const char* kHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(DigestList, ReadsWhatItWrites) {
  const std::vector<mpq::DigestEntry> entries = {{"installer\\movies\\a.bik", mpq::sha256("a", 1)},
                                                 {"b c.bik", mpq::sha256("b", 1)}};
  const std::string text = mpq::formatDigestList(entries);
  const auto back = mpq::parseDigestList(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].name, entries[0].name);
  EXPECT_EQ((*back)[0].digest, entries[0].digest);
  EXPECT_EQ((*back)[1].name, "b c.bik");
}

TEST(DigestList, AcceptsTheFormsOfSha256sumAndRefusesAnythingElse) {
  const std::string hex = kHex;
  struct Case {
    std::string text;
    int entries;  // -1: refused
  } cases[] = {
      {"", 0},
      {hex + "  name\n", 1},
      {hex + " *name\r\n\r\n" + hex + "  other", 2},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  name\n", 1},
      {hex + "  \n", -1},                                  // no name
      {hex + "name\n", -1},                                // no blank
      {hex.substr(0, 63) + "  name\n", -1},                // a digit short
      {"x" + hex.substr(1) + "  name\n", -1},              // not a digit
      {hex + "  " + std::string(256, 'n') + "\n", -1},     // a name longer than an archive's
      {hex + "  na" + std::string(1, '\0') + "me\n", -1},  // a NUL in the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto list = mpq::parseDigestList(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
    if (c.entries < 0) {
      EXPECT_FALSE(list);
    } else {
      ASSERT_TRUE(list);
      EXPECT_EQ(static_cast<int>(list->size()), c.entries);
    }
  }
}

// A file shorter than the range asked for has no digest: a download cut short is never taken for
// a whole one.
TEST(DigestOfFile, RangesInsideTheFileAndBeyondIt) {
  testsupport::TempDir dir;
  std::string bytes(600000, 'q');
  const std::string path = dir / "f";
  dir.write("f", bytes);
  EXPECT_EQ(mpq::digestOfPath(path), mpq::sha256(bytes.data(), bytes.size()));
  EXPECT_EQ(mpq::digestOfPath(path, 1000, 300000), mpq::sha256(bytes.data() + 1000, 300000));
  EXPECT_EQ(mpq::digestOfPath(path, 0, 0), mpq::sha256("", 0));
  EXPECT_FALSE(mpq::digestOfPath(path, 300001, 300000));
  EXPECT_FALSE(mpq::digestOfPath(path, 700000, 1));
  EXPECT_FALSE(mpq::digestOfPath(dir / "missing"));
}

}  // namespace
