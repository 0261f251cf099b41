// Reading whole files: stored, enciphered and sectored blocks, into memory and onto disk, and
// what damaged blocks give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "encoders/huffman_encoder.h"
#include "encoders/implode.h"
#include "helpers.h"

using namespace mpqtest;
using mpqbuild::ArchiveBuilder;
using mpqbuild::FileOptions;
using mpqbuild::Storage;

namespace {

constexpr std::uint32_t kSectored = mpq::kFlagFile | mpq::kFlagTypeByte;

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

struct Fixture {
  TempDir dir;
  std::string path;
  Archive a;
  explicit Fixture(const Bytes& archive, bool writable = false) : path(dir.path("a.mpq")) {
    writeBytes(path, archive);
    a = open(path, nullptr, writable);
    EXPECT_EQ(a->status, 0);
  }
};

}  // namespace

TEST(ReadFile, IntoMemoryAndOntoDiskAlike) {
  ArchiveBuilder b;
  b.add("plain", text(100000));
  b.add("enc", pattern(9000), Storage::encrypted);
  b.add("adj", pattern(4097, 4), Storage::encryptedAdjusted);
  Fixture f(build(b));
  for (const char* name : {"plain", "enc", "adj"}) {
    SCOPED_TRACE(name);
    Read r = readFile(*f.a, name);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes.size(), f.a->FileSize(name));
    std::string out = f.dir.path("out.bin");
    const std::uint8_t* before = f.a->fileData;
    EXPECT_EQ(f.a->ReadFile(name, out.c_str()), r.bytes.size());
    EXPECT_EQ(f.a->status, 0);
    EXPECT_EQ(f.a->fileData, before);  // extracting to disk leaves the buffer alone
    EXPECT_EQ(readBytes(out), r.bytes);
  }
  EXPECT_EQ(readFile(*f.a, "plain").bytes, text(100000));
  EXPECT_EQ(readFile(*f.a, "enc").bytes, pattern(9000));
  EXPECT_EQ(readFile(*f.a, "adj").bytes, pattern(4097, 4));
}

TEST(ReadFile, BufferHandOver) {
  ArchiveBuilder b;
  b.add("one", pattern(50, 1));
  b.add("two", pattern(60, 2));
  Fixture f(build(b));
  f.a->ReadFile("one", nullptr);
  f.a->ReadFile("two", nullptr);  // frees the first block (the leak checker watches)
  std::uint32_t length = 0;
  std::uint8_t* taken = f.a->TakeFileData(length);
  EXPECT_EQ(f.a->fileData, nullptr);
  f.a->ReadFile("one", nullptr);  // must not free the taken block
  EXPECT_EQ(Bytes(taken, taken + length), pattern(60, 2));
  EXPECT_EQ(Bytes(f.a->fileData, f.a->fileData + f.a->fileLength), pattern(50, 1));
  std::free(taken);
}

TEST(ReadFile, FailuresBeforeReading) {
  ArchiveBuilder b;
  b.add("file", pattern(10));
  Fixture f(build(b));
  std::string missingDir = f.dir.path("no-such-folder") + "/out.bin";
  EXPECT_EQ(f.a->ReadFile("file", missingDir.c_str()), 0u);
  EXPECT_EQ(f.a->status, mpq::kFileFailed);
  std::string out = f.dir.path("out.bin");
  EXPECT_EQ(f.a->ReadFile("absent", out.c_str()), 0u);
  EXPECT_EQ(f.a->status, mpq::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(f.a->ReadFile(nullptr, nullptr), 0u);
  EXPECT_EQ(f.a->status, mpq::kBadArgument);
}

// Onto an open stream (the toolkit's standard output): sector by sector, behind what the stream
// already holds, and the stream goes on writing behind the file. Plain bytes take the system's
// file-to-file copy, the others the sector loop; both must leave the stream's position right.
TEST(ReadFile, OntoAnOpenStream) {
  ArchiveBuilder b;
  b.add("plain", text(1000000));
  b.add("enc", pattern(9000), Storage::encryptedAdjusted);
  b.add("imploded", text(3 * 4096 + 17), Storage::typedImplode);
  b.add("huffman", text(5000), Storage::huffman);
  Fixture f(build(b));
  f.a->ReadFile("enc", nullptr);
  const std::uint8_t* before = f.a->fileData;
  for (const char* name : {"plain", "enc", "imploded", "huffman"}) {
    SCOPED_TRACE(name);
    const std::string path = f.dir.path("stream.bin");
    std::FILE* out = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(out, nullptr);
    std::fputs("head", out);
    EXPECT_EQ(f.a->ReadFileTo(name, out), f.a->FileSize(name));
    EXPECT_EQ(f.a->status, 0);
    EXPECT_EQ(f.a->fileData, before);  // the file is never held in memory
    std::fputs("tail", out);
    ASSERT_EQ(std::fclose(out), 0);
    Bytes expected = {'h', 'e', 'a', 'd'};
    const Bytes body = readFile(*f.a, name).bytes;
    expected.insert(expected.end(), body.begin(), body.end());
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(readBytes(path), expected);
    before = f.a->fileData;
  }

  // Failures: nothing is written for a name that is absent; a damaged file is a read failure.
  std::FILE* out = std::fopen(f.dir.path("none.bin").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(f.a->ReadFileTo("absent", out), 0u);
  EXPECT_EQ(f.a->status, mpq::kNotFound);
  EXPECT_EQ(f.a->ReadFileTo("plain", nullptr), 0u);
  EXPECT_EQ(f.a->status, mpq::kBadArgument);
  std::fclose(out);
  EXPECT_EQ(std::filesystem::file_size(f.dir.path("none.bin")), 0u);

  ArchiveBuilder cutB;
  cutB.add("big", pattern(900000));
  Bytes cut = build(cutB);
  edit(cut, [](Tables& t) { t.block[0].storedSize = t.block[0].fileSize = 1000000; });
  Fixture g(cut);
  out = std::fopen(g.dir.path("cut.bin").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(g.a->ReadFileTo("big", out), 0u);
  EXPECT_EQ(g.a->status, mpq::kFileFailed);
  std::fclose(out);
}

TEST(ReadFile, StoredFilesAreReadInChunks) {
  // 1000000 bytes go as 393216 + 393216 + 213568: with the tail of the data missing from the
  // file, exactly the first two chunks arrive before the short read.
  ArchiveBuilder b;
  b.add("big", pattern(1000000));
  Bytes whole = build(b);
  Fixture intact(whole);
  EXPECT_EQ(readFile(*intact.a, "big").bytes, pattern(1000000));

  ArchiveBuilder shortB;
  shortB.add("big", pattern(900000));
  Bytes cut = build(shortB);
  edit(cut, [](Tables& t) { t.block[0].storedSize = t.block[0].fileSize = 1000000; });
  Fixture f(cut);
  Read r = readFile(*f.a, "big");
  EXPECT_EQ(r.status, mpq::kFileFailed);
  EXPECT_EQ(r.bytes, slice(pattern(900000), 0, 786432));
  std::string out = f.dir.path("out.bin");
  f.a->ReadFile("big", out.c_str());
  EXPECT_EQ(f.a->status, mpq::kFileFailed);
  EXPECT_EQ(readBytes(out).size(), 786432u);
}

TEST(ReadFile, EncipheredTailBytesStayPlain) {
  // 4097 bytes with 4096-byte sectors: one sector under the key, then a lone byte that no
  // whole word covers.
  ArchiveBuilder b;
  Bytes plain = pattern(4097, 8);
  b.add("x\\tail.bin", plain, Storage::encrypted);
  Bytes archive = build(b);
  Tables t = parse(archive);
  EXPECT_EQ(archive[t.block[0].position + 4096], plain[4096]);
  EXPECT_NE(slice(archive, t.block[0].position, 4096), slice(plain, 0, 4096));
  Fixture f(archive);
  EXPECT_EQ(readFile(*f.a, "x\\tail.bin").bytes, plain);
}

TEST(ReadFile, KeptSectorsAreEmittedAsTheyAre) {
  // Sectors that did not shrink: whole sectors, and a last sector as long as the file's tail.
  struct Case {
    const char* what;
    unsigned shift;
    std::size_t size;
  } cases[] = {
      {"exact multiple", 3, 8192},
      {"tail of 904", 3, 5000},
      {"one short sector", 3, 100},
      {"2048-byte sectors, tail of 952", 2, 3000},
      {"8192-byte sectors, tail of 5000", 4, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = pattern(c.size, 5);
    std::size_t sector = std::size_t{512} << c.shift;
    std::vector<Bytes> sectors;
    for (std::size_t at = 0; at < data.size(); at += sector)
      sectors.push_back(slice(data, at, std::min(sector, data.size() - at)));
    for (std::uint32_t flags : {kSectored, mpq::kFlagFile | 0x100u, kSectored | mpq::kFlagEncrypted}) {
      ArchiveBuilder b({16, c.shift, false});
      b.addSectors("f", static_cast<std::uint32_t>(c.size), sectors, flags);
      Fixture f(build(b));
      EXPECT_EQ(readFile(*f.a, "f").bytes, data);
    }
  }
}

TEST(ReadFile, EmptyFiles) {
  ArchiveBuilder b;
  b.addSectors("sectored", 0, {Bytes{}}, kSectored);
  b.add("stored", {});
  Bytes archive = build(b);
  EXPECT_EQ(parse(archive).block[0].storedSize, 8u);  // a two-entry offset table
  Fixture f(archive);
  for (const char* name : {"sectored", "stored"}) {
    Read r = readFile(*f.a, name);
    EXPECT_TRUE(r.ok) << name;
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_NE(f.a->fileData, nullptr);
  }
}

TEST(ReadFile, SectorsThatDoNotUnpackWholeAreReadFailures) {
  // Whatever makes a sector come out at another length than its own is a failed read with
  // status kBadData, into memory and onto disk alike; never a shorter file reported as read.
  const Bytes data = text(3 * 4096 + 500);
  auto imploded = [&](const std::function<void(Bytes&, Tables&)>& damage) {
    ArchiveBuilder b;
    b.add("f", data, Storage::typedImplode);
    Bytes archive = build(b);
    Tables t = parse(archive);
    damage(archive, t);
    store(archive, t);
    return archive;
  };
  auto secondSector = [](const Bytes& archive, const Tables& t) {
    const mpq::BlockEntry& e = t.block[0];
    return e.position + platform::loadU32(&archive[e.position + 4]);
  };
  struct Case {
    const char* what;
    Bytes archive;
    bool anyFailure = false;  // the wrong sector size may fail earlier, on the offsets
  } cases[] = {
      {"unsupported type (zlib)",
       [&] {
         ArchiveBuilder b;
         b.addSectors("f", 4096 + 100, {Bytes{0x02, 0x78, 0x9C, 0x03, 0x00}, Bytes(100, 7)}, kSectored);
         return build(b);
       }()},
      {"damaged imploded sector", imploded([&](Bytes& a, Tables& t) {
         const std::size_t at = secondSector(a, t);
         for (std::size_t i = at + 3; i < at + 40; ++i) a[i] ^= 0x5A;
       })},
      {"imploded sector with an unknown dictionary size", imploded([&](Bytes& a, Tables& t) {
         const std::size_t at = secondSector(a, t);
         a[at + 2] = 0xFF;  // the dictionary size byte of the sector: not one explode knows
       })},
      {"sector shift 4", imploded([](Bytes&, Tables& t) { t.header.sectorShift = 4; }), true},
      {"sector shift 5", imploded([](Bytes&, Tables& t) { t.header.sectorShift = 5; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.archive);
    Read r = readFile(*f.a, "f");
    EXPECT_FALSE(r.ok);
    if (!c.anyFailure) {
      EXPECT_EQ(r.status, mpq::kBadData);
    }
    EXPECT_NE(r.bytes.size(), parse(c.archive).block[0].fileSize);
    const std::string out = f.dir.path("out.bin");
    EXPECT_EQ(f.a->ReadFile("f", out.c_str()), 0u);
    EXPECT_NE(f.a->status, 0);
  }
}

TEST(ReadFile, CompressedRoundTrips) {
  struct Data {
    const char* what;
    Bytes bytes;
  } inputs[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"text", text(30000)},
      {"zeros", Bytes(20000, 0)},
      {"random", pattern(9000)},
      {"sector", text(4096)},
      {"sector + 1", text(4097)},
  };
  struct Mode {
    const char* what;
    Storage storage;
    FileOptions options;
  } modes[] = {
      {"imploded", Storage::imploded, {}},
      {"imploded ascii 4", Storage::imploded, {.ascii = true, .dictBits = 4}},
      {"typed implode enciphered", Storage::typedImplode, {.encrypt = true}},
      {"typed implode adjusted", Storage::typedImplode, {.encrypt = true, .adjust = true, .dictBits = 5}},
      {"huffman 0", Storage::huffman, {}},
      {"huffman 7 enciphered", Storage::huffman, {.encrypt = true, .huffmanType = 7}},
  };
  for (const Mode& m : modes) {
    ArchiveBuilder b;
    for (const Data& d : inputs) ASSERT_TRUE(b.add(d.what, d.bytes, m.storage, m.options));
    Fixture f(build(b));
    for (const Data& d : inputs) {
      SCOPED_TRACE(std::string(m.what) + " / " + d.what);
      Read r = readFile(*f.a, d.what);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.bytes, d.bytes);
    }
  }
}

TEST(ReadFile, WaveSectorsComeBackAtTheirLength) {
  // ADPCM is lossy: the first sector (the wave header) is exact, the samples keep their length.
  Bytes wav = pattern(44, 1);
  for (int i = 0; i < 12000; ++i) {
    auto s = static_cast<std::int16_t>(8000 * ((i / 40) % 2 ? 1 : -1) + (i % 40) * 50);
    wav.push_back(static_cast<std::uint8_t>(s));
    wav.push_back(static_cast<std::uint8_t>(s >> 8));
  }
  for (unsigned channels : {1u, 2u}) {
    ArchiveBuilder b;
    b.add("sound.wav", wav, Storage::wave, {.channels = channels, .waveLevel = 4});
    Bytes archive = build(b);
    Fixture f(archive);
    Read r = readFile(*f.a, "sound.wav");
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(r.bytes.size(), wav.size());
    EXPECT_EQ(slice(r.bytes, 0, 4096), slice(wav, 0, 4096));
    EXPECT_LT(parse(archive).block[0].storedSize, wav.size() / 2);
  }
}

TEST(ReadFile, DamagedBlocks) {
  Bytes data = pattern(10000, 3);
  std::vector<Bytes> sectors = {slice(data, 0, 4096), slice(data, 4096, 4096), slice(data, 8192, 1808)};
  struct Case {
    const char* what;
    std::function<void(Tables&)> change;
    std::int32_t status;
    std::size_t delivered;
  } cases[] = {
      {"not a file", [](Tables& t) { t.block[0].flags &= ~mpq::kFlagFile; }, mpq::kNotAFile, 0},
      {"block index out of range", [](Tables& t) { t.hash[slotOf(t, "f")].blockIndex = 5; }, mpq::kNotFound, 0},
      {"offset table past the end", [](Tables& t) { t.block[0].position = t.header.blockTablePos + 8; },
       mpq::kFileFailed, 0},
      {"fileSize of 4 GB", [](Tables& t) { t.block[0].fileSize = 0xFFFFFFFF; }, mpq::kFileFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    b.addSectors("f", 10000, sectors, kSectored);
    Bytes archive = build(b);
    edit(archive, c.change);
    Fixture f(archive);
    Read r = readFile(*f.a, "f");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.bytes, slice(data, 0, c.delivered));
    std::string out = f.dir.path("out.bin");
    f.a->ReadFile("f", out.c_str());
    EXPECT_EQ(f.a->status, c.status);
    EXPECT_EQ(f.a->fileLength, c.delivered);
  }
}

TEST(ReadFile, DamagedOffsetTables) {
  Bytes data = pattern(10000, 3);
  auto withTable = [&](std::vector<std::uint32_t> offsets, std::uint32_t fileSize) {
    ArchiveBuilder b;
    Bytes stored(offsets.size() * 4);
    for (std::size_t i = 0; i < offsets.size(); ++i) platform::storeU32(&stored[i * 4], offsets[i]);
    stored.insert(stored.end(), data.begin(), data.end());
    b.addRaw("f", stored, fileSize, kSectored);
    return build(b);
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> offsets;
    std::uint32_t fileSize;
    std::int32_t status;
    std::size_t delivered;
  } cases[] = {
      {"intact", {16, 16 + 4096, 16 + 8192, 16 + 10000}, 10000, 0, 10000},
      {"decreasing", {16, 16 + 4096, 16, 16 + 10000}, 10000, mpq::kBadArgument, 4096},
      {"sector above 393216", {16, 16 + 400000, 16 + 400000, 16 + 402000}, 10000, mpq::kBadArgument, 0},
      {"past the end of the file", {16, 16 + 4096, 16 + 8192, 16 + 300000}, 10000, mpq::kFileFailed, 8192},
      // two whole sectors behind a 5000-byte file: the output stops at 5000, the read fails
      {"more than fileSize", {12, 12 + 4096, 12 + 8192}, 5000, mpq::kFileFailed, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(withTable(c.offsets, c.fileSize));
    Read r = readFile(*f.a, "f");
    EXPECT_EQ(r.status, c.status);
    Bytes expected = slice(data, 0, c.delivered);
    EXPECT_EQ(r.bytes, expected);
    std::string out = f.dir.path("out.bin");
    f.a->ReadFile("f", out.c_str());
    EXPECT_EQ(f.a->status, c.status);
    EXPECT_EQ(readBytes(out), expected);
  }
}

TEST(DecompressSector, EveryTypeByte) {
  // A real Huffman stream and a real implode stream behind each of the 256 type bytes: only
  // the types the engine knows give output, and none writes past its limit.
  Bytes plain = text(4096);
  Bytes huff = encoders::huffmanEncode(plain, 0);
  Bytes imploded = encoders::implode(plain, encoders::ImplodeMode::binary, 6);
  auto* a = new mpq::TMPQ(nullptr, nullptr, 0);
  for (const Bytes* payload : {&huff, &imploded}) {
    for (int type = 0; type < 256; ++type) {
      SCOPED_TRACE(type);
      a->sectorBuffer[0] = static_cast<std::uint8_t>(type);
      std::memcpy(a->sectorBuffer + 1, payload->data(), payload->size());
      std::uint32_t n = a->DecompressSector(static_cast<std::uint32_t>(payload->size() + 1), mpq::kFlagTypeByte);
      int low = type & 0x0F, high = type & 0xF0;
      bool known = low == 0x1 || low == 0x8 || high == 0x40 || high == 0x80;
      if (!known) {
        EXPECT_EQ(n, 0u);
      }
      EXPECT_LE(n, (high == 0x40 || high == 0x80 || low == 0x1) ? 4096u : mpq::kBufferSize);
      if (type == 0x01 && payload == &huff) {
        EXPECT_EQ(Bytes(a->unpackBuffer, a->unpackBuffer + n), plain);
      }
      if (type == 0x08 && payload == &imploded) {
        EXPECT_EQ(Bytes(a->unpackBuffer, a->unpackBuffer + n), plain);
      }
    }
  }
  // Without type bytes every sector is imploded; an empty sector is nothing at all.
  std::memcpy(a->sectorBuffer, imploded.data(), imploded.size());
  EXPECT_EQ(a->DecompressSector(static_cast<std::uint32_t>(imploded.size()), 0x100), 4096u);
  EXPECT_EQ(a->DecompressSector(0, mpq::kFlagTypeByte), 0u);
  // A truncated implode stream stops at its own end.
  EXPECT_LT(a->DecompressSector(static_cast<std::uint32_t>(imploded.size() / 2), 0x100), 4096u);
  delete a;
}
