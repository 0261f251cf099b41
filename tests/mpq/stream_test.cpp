// Numbered streams: unit counts, reads a number of units at a time, appends that keep the
// archive whole, and the copy loop between two archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>

#include "helpers.h"

using namespace mpqtest;
using mpqbuild::ArchiveBuilder;
using mpqbuild::Storage;

namespace {

constexpr std::uint32_t kSectored = mpq::kFlagFile | mpq::kFlagTypeByte;

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

std::vector<Bytes> keptSectors(const Bytes& data, std::size_t sector = 4096) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < data.size(); at += sector)
    out.push_back(slice(data, at, std::min(sector, data.size() - at)));
  return out;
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

Bytes streamed(mpq::TMPQ& a, std::uint32_t r, std::uint32_t units, std::vector<std::uint32_t>* sizes = nullptr) {
  Bytes out;
  for (;;) {
    std::uint32_t n = a.ReadStream(r, units);
    EXPECT_EQ(a.status, 0);
    if (sizes) sizes->push_back(n);
    if (n == 0) break;
    out.insert(out.end(), a.fileData, a.fileData + n);
  }
  return out;
}

}  // namespace

TEST(Streams, FourNumbersThenNone) {
  ArchiveBuilder b;
  b.add("f", pattern(100));
  Fixture f(build(b));
  for (std::uint32_t i = 1; i <= 4; ++i) EXPECT_EQ(f.a->OpenReadStream("f"), i);
  EXPECT_EQ(f.a->OpenReadStream("f"), 0u);
  EXPECT_EQ(f.a->status, mpq::kBadStream);
  f.a->CloseStream(2);
  EXPECT_EQ(f.a->OpenReadStream("f"), 2u);
  f.a->CloseStream(2);
  f.a->CloseStream(2);  // closing a free stream does nothing
  EXPECT_EQ(f.a->status, 0);
  for (std::uint32_t bad : {0u, 5u}) {
    f.a->CloseStream(bad);
    EXPECT_EQ(f.a->status, mpq::kBadStream);
    EXPECT_EQ(f.a->ReadStream(bad, 1), 0u);
    EXPECT_EQ(f.a->status, mpq::kBadStream);
    EXPECT_EQ(f.a->WriteStream(bad), 0u);
    EXPECT_EQ(f.a->status, mpq::kBadStream);
    EXPECT_EQ(f.a->StreamUnitCount(bad), 0u);
  }
  EXPECT_EQ(f.a->StreamUnitCount(2), 0u);  // not in use
  EXPECT_EQ(f.a->ReadStream(2, 1), 0u);
  EXPECT_EQ(f.a->status, 0);
}

TEST(Streams, CompressedFileUnits) {
  // 10000 bytes in 4096-byte sectors: three units, 8192 + 1808 in steps of two.
  Bytes data = text(10000);
  ArchiveBuilder b;
  b.addSectors("kept", 10000, keptSectors(data), kSectored);
  b.add("imploded", data, Storage::typedImplode, {.encrypt = true, .adjust = true});
  Fixture f(build(b));
  for (const char* name : {"kept", "imploded"}) {
    SCOPED_TRACE(name);
    std::uint32_t r = f.a->OpenReadStream(name);
    ASSERT_NE(r, 0u);
    EXPECT_EQ(f.a->StreamUnitCount(r), 3u);
    std::vector<std::uint32_t> sizes;
    EXPECT_EQ(streamed(*f.a, r, 2, &sizes), data);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{8192, 1808, 0}));
    f.a->CloseStream(r);
  }
}

TEST(Streams, StoredFileUnits) {
  struct Case {
    std::size_t size;
    Storage storage;
    std::uint32_t units;  // StreamUnitCount
    std::uint32_t max;
    std::vector<std::uint32_t> reads;
  } cases[] = {
      {10000, Storage::plain, 3, 4096, {10000, 0}},
      {10000, Storage::encrypted, 3, 1, {4096, 4096, 1808, 0}},
      {8192, Storage::encryptedAdjusted, 3, 1, {4096, 4096, 0}},  // remainder 0 still counts one
      {100, Storage::plain, 2, 4096, {100, 0}},
      {1000000, Storage::plain, 245, 100, {409600, 409600, 180800, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data = pattern(c.size, 2);
    ArchiveBuilder b;
    b.add("f", data, c.storage);
    Fixture f(build(b));
    std::uint32_t r = f.a->OpenReadStream("f");
    ASSERT_EQ(r, 1u);
    EXPECT_EQ(f.a->StreamUnitCount(r), c.units);
    std::vector<std::uint32_t> sizes;
    EXPECT_EQ(streamed(*f.a, r, c.max, &sizes), data);
    EXPECT_EQ(sizes, c.reads);
  }
}

// A read whose units fit the buffer an earlier read made goes into that buffer, also after a
// smaller read; each time the caller finds exactly the bytes read at fileData.
TEST(Streams, BufferIsReusedWhenLargeEnough) {
  const Bytes data = pattern(40000);  // nine whole units of 4096 and one of 3136
  ArchiveBuilder b;
  b.add("f", data);
  Fixture f(build(b));
  std::uint32_t r = f.a->OpenReadStream("f");
  ASSERT_EQ(f.a->ReadStream(r, 3), 12288u);
  EXPECT_EQ(Bytes(f.a->fileData, f.a->fileData + 12288), slice(data, 0, 12288));
  const std::uint8_t* buffer = f.a->fileData;
  struct Read {
    std::uint32_t units;
    std::uint32_t bytes;
    std::size_t from;
  } reads[] = {{1, 4096, 12288}, {3, 12288, 16384}, {4, 11328, 28672}};  // the last: the two units left
  for (const Read& read : reads) {
    SCOPED_TRACE(read.from);
    ASSERT_EQ(f.a->ReadStream(r, read.units), read.bytes);
    EXPECT_EQ(f.a->status, 0);
    EXPECT_EQ(f.a->fileData, buffer);
    EXPECT_EQ(Bytes(f.a->fileData, f.a->fileData + read.bytes), slice(data, read.from, read.bytes));
  }
  EXPECT_EQ(f.a->ReadStream(r, 1), 0u);
  EXPECT_EQ(f.a->status, 0);
}

TEST(Streams, OpenFailures) {
  ArchiveBuilder b;
  b.add("empty", {});
  b.add("f", pattern(10));
  b.addSectors("short", 10000, keptSectors(pattern(10000)), kSectored);
  Bytes archive = build(b);
  edit(archive, [](Tables& t) {
    t.block[1].flags &= ~mpq::kFlagFile;
    t.block[2].position = t.header.blockTablePos + 40;  // offset table runs past the end
  });
  Fixture f(archive);
  struct Case {
    const char* name;
    std::int32_t status;
  } cases[] = {{"empty", mpq::kWrongDirection},
               {"f", mpq::kNotAFile},
               {"short", mpq::kStreamTableShort},
               {"absent", mpq::kNotFound},
               {nullptr, mpq::kBadArgument}};
  for (const Case& c : cases) {
    EXPECT_EQ(f.a->OpenReadStream(c.name), 0u);
    EXPECT_EQ(f.a->status, c.status);
  }
}

// A read stream and ReadFile load a file's sector offset table the same way: the same bytes
// come out of an intact one, enciphered or not, and a table the file cannot hold is refused by
// both before anything is allocated for it.
TEST(Streams, TheSectorTableIsReadAsReadFileReadsIt) {
  const Bytes data = pattern(10000, 5);
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::function<void(Tables&)> change;
    std::int32_t readStatus, streamStatus;
  } cases[] = {
      {"intact", kSectored, [](Tables&) {}, 0, 0},
      {"enciphered", kSectored | mpq::kFlagEncrypted, [](Tables&) {}, 0, 0},
      {"enciphered, key adjusted", kSectored | mpq::kFlagEncrypted | mpq::kFlagAdjusted, [](Tables&) {}, 0, 0},
      {"running past the end of the file", kSectored,
       [](Tables& t) { t.block[0].position = t.header.blockTablePos + 8; }, mpq::kFileFailed, mpq::kStreamTableShort},
      {"starting past the end of the file", kSectored,
       [](Tables& t) { t.block[0].position = t.header.archiveSize + 4096; }, mpq::kFileFailed, mpq::kStreamTableShort},
      {"longer than the file for a hostile size", kSectored, [](Tables& t) { t.block[0].fileSize = 0xFFFFFFF0; },
       mpq::kFileFailed, mpq::kStreamTableShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    ASSERT_TRUE(b.addSectors("f", static_cast<std::uint32_t>(data.size()), keptSectors(data), c.flags));
    Bytes archive = build(b);
    edit(archive, c.change);
    Fixture f(archive);
    Read r = readFile(*f.a, "f");
    EXPECT_EQ(r.status, c.readStatus);
    const std::uint32_t stream = f.a->OpenReadStream("f");
    EXPECT_EQ(f.a->status, c.streamStatus);
    if (c.readStatus != 0) {
      EXPECT_EQ(stream, 0u);
      continue;
    }
    EXPECT_EQ(r.bytes, data);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(streamed(*f.a, stream, 2), data);
  }
}

TEST(Streams, ReadFailuresLeaveTheStreamAsItWas) {
  Bytes data = pattern(12288, 4);
  ArchiveBuilder b;
  Bytes stored(16);
  for (std::uint32_t i = 0; i < 4; ++i) platform::storeU32(&stored[i * 4], 16 + 4096 * i);
  stored.insert(stored.end(), data.begin(), data.end());
  b.addRaw("f", stored, 12288, kSectored);
  Bytes archive = build(b);
  TempDir dir;
  writeBytes(dir.path("a.mpq"), archive);
  auto a = open(dir.path("a.mpq"));
  std::uint32_t r = a->OpenReadStream("f");
  ASSERT_EQ(r, 1u);
  // Damage the last sector's size in the stream's table: the read of three units fails.
  auto* table = static_cast<std::uint32_t*>(a->streams[0].table);
  table[3] = table[2] + 500000;
  EXPECT_EQ(a->ReadStream(r, 3), 0u);
  EXPECT_EQ(a->status, mpq::kBadArgument);
  table[3] = table[2] + 300000;  // runs past the end of the file
  EXPECT_EQ(a->ReadStream(r, 3), 0u);
  EXPECT_EQ(a->status, mpq::kFileFailed);
  table[3] = table[2] + 4096;
  EXPECT_EQ(a->ReadStream(r, 3), 12288u);
  EXPECT_EQ(Bytes(a->fileData, a->fileData + 12288), data);
  // A stream that lost its table cannot read.
  std::uint32_t r2 = a->OpenReadStream("f");
  std::free(a->streams[r2 - 1].table);
  a->streams[r2 - 1].table = nullptr;
  EXPECT_EQ(a->ReadStream(r2, 1), 0u);
  EXPECT_EQ(a->status, mpq::kNoOffsetTable);
}

TEST(Streams, TheBufferIsSizedByWhatTheFileHolds) {
  // A 70 KB archive whose block claims 4 GB in 16384 sectors of 256 KB, each stored as one
  // byte: the units can deliver little, so the buffer stays small, and the sectors that do not
  // unpack to their size fail the read without moving the stream.
  const std::uint32_t sectors = 16384;
  Bytes stored((sectors + 1) * 4);
  for (std::uint32_t i = 0; i <= sectors; ++i) platform::storeU32(&stored[i * 4], (sectors + 1) * 4 + i);
  stored.resize(stored.size() + sectors, 0x08);
  ArchiveBuilder b({16, 9, false});
  b.addRaw("huge", stored, 0xFFFFFFFF, kSectored);
  Fixture f(build(b));
  std::uint32_t r = f.a->OpenReadStream("huge");
  ASSERT_EQ(r, 1u);
  EXPECT_EQ(f.a->StreamUnitCount(r), sectors);
  EXPECT_EQ(f.a->ReadStream(r, sectors), 0u);
  EXPECT_EQ(f.a->status, mpq::kBadData);
  EXPECT_LE(f.a->fileLength, sectors * (4096u + 256u));
  EXPECT_EQ(f.a->streams[0].current, 0u);
}

TEST(Streams, WrongDirection) {
  ArchiveBuilder b;
  b.add("f", pattern(100));
  Fixture f(build(b), true);
  std::uint32_t r = f.a->OpenReadStream("f");
  std::uint32_t w = f.a->CreateWriteStream("g", 100, 0);
  ASSERT_EQ(w, 2u);
  give(*f.a, pattern(10));
  EXPECT_EQ(f.a->WriteStream(r), 0u);
  EXPECT_EQ(f.a->status, mpq::kWrongDirection);
  EXPECT_EQ(f.a->ReadStream(w, 1), 0u);
  EXPECT_EQ(f.a->status, mpq::kWrongDirection);
  EXPECT_EQ(f.a->StreamUnitCount(w), 1u);  // no whole sector + 1
}

TEST(WriteStream, DeclaredSizeLimitsTheLastAppend) {
  // 4096 + 4096 + 4096 offered to a 10000-byte file: 4096, 4096, then 1808; the fourth is -9.
  ArchiveBuilder b;
  b.add("base", text(50));
  Fixture f(build(b), true);
  Bytes data = pattern(3 * 4096, 7);
  std::uint32_t w = f.a->CreateWriteStream("data\\local\\video\\USA\\d2intro640x292.bik", 10000, 0);
  ASSERT_EQ(w, 1u);
  EXPECT_EQ(f.a->StreamUnitCount(w), 3u);
  auto check = [&] {
    auto again = open(f.path);
    ASSERT_EQ(again->status, 0);
    EXPECT_EQ(again->FileSize("data\\local\\video\\USA\\d2intro640x292.bik"), 10000u);
    EXPECT_EQ(again->CountFiles(), 2u);
    EXPECT_EQ(readBytes(f.path).size(), again->header.archiveSize);
    EXPECT_EQ(readFile(*again, "base").bytes, text(50));
  };
  check();
  const std::uint32_t expected[] = {4096, 4096, 1808};
  for (int i = 0; i < 3; ++i) {
    give(*f.a, slice(data, i * 4096, 4096));
    EXPECT_EQ(f.a->WriteStream(w), expected[i]);
    EXPECT_EQ(f.a->status, 0);
    EXPECT_EQ(f.a->fileLength, expected[i]);
  }
  check();  // the append that completes the file writes the tables behind it
  give(*f.a, slice(data, 0, 4096));
  EXPECT_EQ(f.a->WriteStream(w), 0u);
  EXPECT_EQ(f.a->status, mpq::kBadSignature);
  f.a->CloseStream(w);
  auto again = open(f.path);
  EXPECT_EQ(readFile(*again, "data\\local\\video\\USA\\d2intro640x292.bik").bytes, slice(data, 0, 10000));
}

TEST(WriteStream, PartlyWrittenSectorsAreCompleted) {
  // Appends that end inside a sector; the next append completes it in place, enciphered or not.
  struct Case {
    std::uint8_t adjust;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, {1000, 2000, 3500, 3500}},
      {1, {1000, 2000, 3500, 3500}},
      {1, {1, 2, 3, 4094, 4096, 1804}},
      {1, {4095, 1, 4097, 1807}},
      {0, {10000}},
      {1, {5, 9995}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.size() * 10 + c.adjust);
    ArchiveBuilder b;
    b.add("base", text(50));
    Fixture f(build(b), true);
    Bytes data = pattern(10000, 11);
    std::uint32_t w = f.a->CreateWriteStream("movie.bik", 10000, c.adjust);
    std::size_t at = 0;
    for (std::size_t n : c.pieces) {
      give(*f.a, slice(data, at, n));
      ASSERT_EQ(f.a->WriteStream(w), n);
      ASSERT_EQ(f.a->status, 0);
      at += n;
    }
    Tables t = parse(readBytes(f.path));
    EXPECT_EQ(t.header.hashTablePos, t.block[1].position + at);
    EXPECT_EQ(readBytes(f.path).size(), t.header.archiveSize);
    EXPECT_EQ(f.a->streams[0].current, 3u);  // each sector counted once
    f.a->CloseStream(w);
    auto again = open(f.path);
    EXPECT_EQ(readFile(*again, "movie.bik").bytes, data);
    EXPECT_EQ(readFile(*again, "base").bytes, text(50));
  }
}

TEST(WriteStream, OtherWritersWaitForAnOpenWriteStream) {
  ArchiveBuilder b;
  b.add("base", text(50));
  Fixture f(build(b), true);
  std::uint32_t w = f.a->CreateWriteStream("movie.bik", 100, 0);
  ASSERT_EQ(w, 1u);
  EXPECT_EQ(f.a->CreateWriteStream("other.bik", 100, 0), 0u);
  EXPECT_EQ(f.a->status, mpq::kStreamWriting);
  give(*f.a, text(10));
  f.a->AddFile("x", 0);
  EXPECT_EQ(f.a->status, mpq::kStreamWriting);
  f.a->RemoveFile("base");
  EXPECT_EQ(f.a->status, mpq::kStreamWriting);
  EXPECT_EQ(f.a->CreateWriteStream("movie.bik", 100, 0), 0u);
  f.a->CloseStream(w);
  EXPECT_EQ(f.a->CreateWriteStream("movie.bik", 100, 0), 0u);
  EXPECT_EQ(f.a->status, mpq::kNotFound);
  f.a->AddFile("x", 0);
  EXPECT_EQ(f.a->status, 0);
}

TEST(WriteStream, CopyLoopBetweenArchives) {
  // The subtitle installer's loop: read 4096 units at a time, lend the buffer, append.
  Bytes video = text(3 * 1024 * 1024 + 1234);
  ArchiveBuilder source;
  source.add("installer\\movies\\d2intro640x292.bik", video, Storage::typedImplode, {.encrypt = true});
  source.add("installer\\movies\\act02start640x292.bik", pattern(20000), Storage::plain);
  ArchiveBuilder target;
  target.add("installed", text(7));
  TempDir dir;
  writeBytes(dir.path("subtitles.mpq"), build(source));
  writeBytes(dir.path("v2azadi.vur"), build(target));
  auto src = open(dir.path("subtitles.mpq"));
  auto dst = open(dir.path("v2azadi.vur"), nullptr, true);
  for (const char* movie : {"d2intro640x292.bik", "act02start640x292.bik"}) {
    std::string from = std::string("installer\\movies\\") + movie;
    std::string to = std::string("data\\local\\video\\USA\\") + movie;
    std::uint32_t r = src->OpenReadStream(from.c_str());
    std::uint32_t units = src->StreamUnitCount(r);
    std::uint32_t w = dst->CreateWriteStream(to.c_str(), src->FileSize(from.c_str()), 0);
    ASSERT_NE(w, 0u);
    for (std::uint32_t done = 0; done < units; done += 4096) {
      const std::uint32_t n = src->ReadStream(r, 4096);
      if (n == 0) continue;
      EXPECT_EQ(dst->WriteStreamFrom(*src, w, n), n);
      EXPECT_EQ(dst->status, 0);
    }
    src->CloseStream(r);
    dst->CloseStream(w);
  }
  auto check = open(dir.path("v2azadi.vur"));
  EXPECT_EQ(readFile(*check, "data\\local\\video\\USA\\d2intro640x292.bik").bytes, video);
  EXPECT_EQ(readFile(*check, "data\\local\\video\\USA\\act02start640x292.bik").bytes, pattern(20000));
  EXPECT_EQ(readFile(*check, "installed").bytes, text(7));
}

TEST(Streams, ADiskExtractionDoesNotEnlargeTheBuffer) {
  // After a read into memory, an extraction to disk counts its bytes in fileLength while the
  // buffer stays as it was: a stream read must not take that count for the buffer's size.
  ArchiveBuilder b;
  b.add("small", pattern(512));
  b.add("large", pattern(50000), Storage::encrypted);
  Fixture f(build(b));
  f.a->ReadFile("small", nullptr);
  std::string out = f.dir.path("large.bin");
  EXPECT_EQ(f.a->ReadFile("large", out.c_str()), 50000u);
  EXPECT_EQ(f.a->fileLength, 50000u);
  std::uint32_t r = f.a->OpenReadStream("large");
  EXPECT_EQ(streamed(*f.a, r, 2), pattern(50000));
}

TEST(WriteStream, ClosedShortLeavesAWholeArchive) {
  // 4096 of a declared 10000 bytes, then closed: the tables follow the bytes it got.
  ArchiveBuilder b;
  b.add("base", text(50));
  Fixture f(build(b), true);
  std::uint32_t w = f.a->CreateWriteStream("movie.bik", 10000, 1);
  give(*f.a, pattern(4096, 3));
  ASSERT_EQ(f.a->WriteStream(w), 4096u);
  f.a->CloseStream(w);
  EXPECT_EQ(f.a->status, 0);
  auto again = open(f.path);
  ASSERT_EQ(again->status, 0);
  EXPECT_EQ(again->FileSize("movie.bik"), 10000u);
  Tables t = parse(readBytes(f.path));
  EXPECT_EQ(t.header.hashTablePos, t.block[1].position + 4096);
  EXPECT_EQ(readBytes(f.path).size(), t.header.archiveSize);
  EXPECT_EQ(readFile(*again, "base").bytes, text(50));
}

#ifdef __linux__
namespace {
// Bytes this process has handed to write calls so far.
std::uint64_t bytesWritten() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char key[32];
  unsigned long long v = 0, out = 0;
  while (std::fscanf(f, "%31s %llu", key, &v) == 2)
    if (std::strcmp(key, "wchar:") == 0) out = v;
  std::fclose(f);
  return out;
}
}  // namespace

TEST(WriteStream, TablesAreWrittenOnceForAWholeStream) {
  // A 2^16-slot table is 1 MiB; 64 appends of 64 KiB used to write it 64 times over.
  ArchiveBuilder b({1u << 16, 3, false});
  b.add("base", text(50));
  Fixture f(build(b), true);
  const std::uint32_t size = 64u << 16;
  Bytes data = pattern(size, 5);
  std::uint32_t w = f.a->CreateWriteStream("movie.bik", size, 0);
  ASSERT_NE(w, 0u);
  const std::uint64_t before = bytesWritten();
  ASSERT_NE(before, 0u);
  for (std::uint32_t at = 0; at < size; at += 1u << 16) {
    give(*f.a, slice(data, at, 1u << 16));
    ASSERT_EQ(f.a->WriteStream(w), 1u << 16);
  }
  const std::uint64_t written = bytesWritten() - before;
  const std::uint64_t tables = (std::uint64_t{1} << 16) * 16 + 2 * 16;
  EXPECT_GE(written, size + tables);
  EXPECT_LT(written, size + 2 * tables);
  f.a->CloseStream(w);
  auto again = open(f.path);
  EXPECT_EQ(readFile(*again, "movie.bik").bytes, data);
}
#endif
