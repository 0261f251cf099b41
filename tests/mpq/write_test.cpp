// Adding and removing files: the archive on disk after every call, and what the writers refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "helpers.h"
#include "support/failing_files.h"

using namespace mpqtest;
using mpqbuild::ArchiveBuilder;
using mpqbuild::Storage;

namespace {

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

struct Target {
  TempDir dir;
  std::string path;
  Archive a;
  explicit Target(const Bytes& archive) : path(dir.path("v2azadi.vur")) {
    writeBytes(path, archive);
    a = open(path, nullptr, true);
    EXPECT_EQ(a->status, 0);
  }
  Bytes disk() const { return readBytes(path); }
  Archive reopen() const { return open(path); }
};

Bytes threeFiles(Storage last = Storage::encrypted) {
  ArchiveBuilder b;
  b.add("data\\local\\lng\\eng\\string.tbl", text(5000), Storage::encrypted);
  b.add("installed", text(7), Storage::plain);
  b.add("data\\global\\ui\\loading.dc6", pattern(3000), last);
  return build(b);
}

}  // namespace

TEST(AddFile, TenBytesEncipherTwoWords) {
  for (std::uint8_t adjust : {0, 1}) {
    SCOPED_TRACE(adjust);
    Target t(threeFiles());
    const Bytes before = t.disk();
    const Bytes plain = text(10);
    give(*t.a, plain);
    t.a->AddFile("data\\new.txt", adjust);
    ASSERT_EQ(t.a->status, 0);
    Bytes stored(t.a->fileData, t.a->fileData + t.a->fileLength);
    EXPECT_NE(slice(stored, 0, 8), slice(plain, 0, 8));
    EXPECT_EQ(slice(stored, 8, 2), slice(plain, 8, 2));

    Bytes disk = t.disk();
    Tables tables = parse(disk);
    EXPECT_EQ(tables.header.archiveSize, before.size() + 10 + 16);
    EXPECT_EQ(disk.size(), tables.header.archiveSize);
    const mpq::BlockEntry& block = tables.block.back();
    EXPECT_EQ(block.position, parse(before).header.hashTablePos);
    EXPECT_EQ(block.flags, mpq::kFlagFile | mpq::kFlagEncrypted | (adjust ? mpq::kFlagAdjusted : 0));
    EXPECT_EQ(slice(disk, block.position, 10), stored);
    EXPECT_EQ(tables.header.hashTablePos, block.position + 10);

    auto again = t.reopen();
    EXPECT_EQ(readFile(*again, "data\\new.txt").bytes, plain);
    EXPECT_EQ(readFile(*again, "installed").bytes, text(7));
    EXPECT_EQ(readFile(*t.a, "data\\new.txt").bytes, plain);  // the writer reads its own file too
  }
}

// An extraction onto disk counts its bytes in fileLength and leaves fileData, a smaller buffer,
// as it was; the archive trusts that buffer no further than its room. Bytes given to the archive
// afterwards end that state wherever they lie: the very block the caller took back, grown to
// the extracted length, is stored whole, as a new block is.
TEST(AddFile, BytesGivenAfterADiskExtractionAreStoredWhole) {
  ArchiveBuilder b;
  b.add("large", pattern(5000, 2));
  const Bytes data = pattern(5000, 3);
  for (bool sameBlock : {true, false}) {
    SCOPED_TRACE(sameBlock ? "the block taken back, at its old address" : "a new block");
    Target t(build(b));
    // A block with room for 5000 bytes, of which the archive is given 100.
    auto* block = static_cast<std::uint8_t*>(std::malloc(data.size()));
    ASSERT_NE(block, nullptr);
    t.a->GiveFileData(block, 100);
    ASSERT_EQ(t.a->ReadFile("large", t.dir.path("large.bin").c_str()), 5000u);
    EXPECT_EQ(t.a->fileData, block);
    std::uint32_t room = 0;
    std::uint8_t* taken = t.a->TakeFileData(room);
    EXPECT_EQ(taken, block);
    EXPECT_EQ(room, 100u);  // what the buffer holds, not what went to disk

    std::uint8_t* given = taken;
    if (!sameBlock) {
      std::free(taken);
      given = static_cast<std::uint8_t*>(std::malloc(data.size()));
      ASSERT_NE(given, nullptr);
    }
    std::memcpy(given, data.data(), data.size());
    t.a->GiveFileData(given, static_cast<std::uint32_t>(data.size()));
    t.a->AddFile("new", 0);
    ASSERT_EQ(t.a->status, 0);
    const Bytes stored = readFile(*t.reopen(), "new").bytes;
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_EQ(stored, data);
  }
}

TEST(AddFile, Refusals) {
  ArchiveBuilder full({2, 3, false});
  full.add("a", {1});
  full.add("b", {2});
  struct Case {
    const char* what;
    Bytes archive;
    const char* name;
    Bytes data;
    std::int32_t status;
  } cases[] = {
      {"present", threeFiles(), "installed", {1, 2}, mpq::kNotFound},
      {"present in other case", threeFiles(), "INSTALLED", {1, 2}, mpq::kNotFound},
      {"table full", build(full), "c", {1, 2}, mpq::kBadArgument},
      {"nothing to add", threeFiles(), "new", {}, mpq::kBadArgument},
      {"null name", threeFiles(), nullptr, {1}, mpq::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target t(c.archive);
    give(*t.a, c.data);
    t.a->AddFile(c.name, 1);
    EXPECT_EQ(t.a->status, c.status);
    EXPECT_EQ(t.disk(), c.archive);
  }
}

TEST(RemoveFile, LastFileAddedClosesItsGapAndCutsTheFile) {
  Target t(threeFiles());
  const Bytes before = t.disk();
  give(*t.a, pattern(777));
  t.a->AddFile("late.bin", 0);
  ASSERT_EQ(t.a->status, 0);
  const int slot = slotOf(parse(t.disk()), "late.bin");
  ASSERT_GE(slot, 0);
  t.a->RemoveFile("late.bin");
  ASSERT_EQ(t.a->status, 0);
  // The archive is as it was, but for the removed file's entry, which is marked deleted.
  Bytes disk = t.disk();
  ASSERT_EQ(disk.size(), before.size());
  Tables now = parse(disk), old = parse(before);
  EXPECT_EQ(now.header.hashTablePos, old.header.hashTablePos);
  EXPECT_EQ(slice(disk, 0, old.header.hashTablePos), slice(before, 0, old.header.hashTablePos));
  const mpq::HashEntry& e = now.hash[static_cast<std::size_t>(slot)];
  EXPECT_EQ(e.nameHashA, mpq::kFreeWord);
  EXPECT_EQ(e.nameHashB, mpq::kFreeWord);
  EXPECT_EQ(e.blockIndex, mpq::kDeletedBlock);
  old.hash[static_cast<std::size_t>(slot)] = e;
  EXPECT_EQ(now.hash.size(), old.hash.size());
  for (std::size_t i = 0; i < now.hash.size(); ++i) EXPECT_EQ(std::memcmp(&now.hash[i], &old.hash[i], 16), 0) << i;
}

namespace {
// A lookup as the game's archive reader does it: from the name's home entry onwards, stopping
// at the first entry that was never used.
int gameLookup(const Tables& t, const std::string& name) {
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  const std::uint32_t count = static_cast<std::uint32_t>(t.hash.size());
  std::uint32_t i = mpq::nameHash(crypt, name.c_str(), mpq::kHashSlot) & (count - 1);
  const std::uint32_t a = mpq::nameHash(crypt, name.c_str(), mpq::kHashNameA);
  const std::uint32_t b = mpq::nameHash(crypt, name.c_str(), mpq::kHashNameB);
  for (std::uint32_t n = 0; n < count; ++n, i = (i + 1) % count) {
    const mpq::HashEntry& e = t.hash[i];
    if (e.blockIndex == mpq::kFreeWord) return -1;
    if (e.nameHashA == a && e.nameHashB == b && e.blockIndex < t.block.size()) return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

TEST(RemoveFile, NamesFurtherAlongTheProbeChainStayVisibleToTheGame) {
  // Eight entries, six names: probe chains run through each other. Whatever is removed, the
  // game's lookup still finds every other name, and adding again reuses the entry.
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) names.push_back("data\file" + std::to_string(i) + ".txt");
  for (const std::string& removed : names) {
    SCOPED_TRACE(removed);
    ArchiveBuilder b({8, 3, false});
    for (const std::string& n : names) b.add(n, text(50 + n.size()));
    Target t(build(b));
    t.a->RemoveFile(removed.c_str());
    ASSERT_EQ(t.a->status, 0);
    Tables now = parse(t.disk());
    EXPECT_EQ(gameLookup(now, removed), -1);
    for (const std::string& n : names)
      if (n != removed) {
        EXPECT_GE(gameLookup(now, n), 0) << n;
      }
    EXPECT_EQ(t.reopen()->CountFiles(), names.size() - 1);
    give(*t.a, text(9));
    t.a->AddFile(removed.c_str(), 0);
    ASSERT_EQ(t.a->status, 0);
    now = parse(t.disk());
    for (const std::string& n : names) EXPECT_GE(gameLookup(now, n), 0) << n;
  }
}

TEST(Lookup, ADeletedEntryIsNotFound) {
  // An entry marked deleted that still carries a name's words names no file.
  Bytes archive = threeFiles();
  edit(archive,
       [](Tables& t) { t.hash[static_cast<std::size_t>(slotOf(t, "installed"))].blockIndex = mpq::kDeletedBlock; });
  TempDir dir;
  writeBytes(dir.path("a.mpq"), archive);
  auto a = open(dir.path("a.mpq"));
  ASSERT_EQ(a->status, 0);
  EXPECT_EQ(a->FindFile("installed"), 0u);
  EXPECT_EQ(readFile(*a, "installed").status, mpq::kNotFound);
}

TEST(RemoveFile, ClosesTheGapWhenEverythingBehindMayMove) {
  Target t(threeFiles());
  const Bytes before = t.disk();
  const Tables old = parse(before);
  t.a->RemoveFile("data\\local\\lng\\eng\\string.tbl");
  ASSERT_EQ(t.a->status, 0);
  Bytes disk = t.disk();
  Tables now = parse(disk);
  EXPECT_EQ(now.header.archiveSize, old.header.archiveSize - 5000 - 16);
  EXPECT_EQ(disk.size(), now.header.archiveSize);
  EXPECT_EQ(now.block[0].position, old.block[1].position - 5000);
  EXPECT_EQ(now.block[1].position, old.block[2].position - 5000);
  auto again = t.reopen();
  EXPECT_EQ(again->FindFile("data\\local\\lng\\eng\\string.tbl"), 0u);
  EXPECT_EQ(readFile(*again, "installed").bytes, text(7));
  EXPECT_EQ(readFile(*again, "data\\global\\ui\\loading.dc6").bytes, pattern(3000));
}

TEST(RemoveFile, KeepsTheGapBeforeAPositionAdjustedFile) {
  Target t(threeFiles(Storage::encryptedAdjusted));
  const Bytes before = t.disk();
  const Tables old = parse(before);
  t.a->RemoveFile("installed");
  ASSERT_EQ(t.a->status, 0);
  Bytes disk = t.disk();
  Tables now = parse(disk);
  EXPECT_EQ(now.header.archiveSize, old.header.archiveSize - 16);
  EXPECT_EQ(disk.size(), now.header.archiveSize);
  EXPECT_EQ(now.header.hashTablePos, old.header.hashTablePos);
  EXPECT_EQ(slice(disk, 0, old.header.hashTablePos).size(), old.header.hashTablePos);
  EXPECT_EQ(slice(disk, 32, old.header.hashTablePos - 32), slice(before, 32, old.header.hashTablePos - 32));
  auto again = t.reopen();
  EXPECT_EQ(readFile(*again, "data\\global\\ui\\loading.dc6").bytes, pattern(3000));
}

TEST(RemoveFile, RenumbersTheBlocksBehind) {
  ArchiveBuilder b;
  for (int i = 0; i < 5; ++i) b.add("f" + std::to_string(i), pattern(100 + i, i));
  Target t(build(b));
  t.a->RemoveFile("f1");
  ASSERT_EQ(t.a->status, 0);
  auto again = t.reopen();
  EXPECT_EQ(again->FindFile("f0"), 1u);
  EXPECT_EQ(again->FindFile("f1"), 0u);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(again->FindFile(("f" + std::to_string(i)).c_str()), static_cast<std::uint32_t>(i));
    EXPECT_EQ(readFile(*again, "f" + std::to_string(i)).bytes, pattern(100 + i, i));
  }
  EXPECT_EQ(again->CountFiles(), 4u);
}

TEST(RemoveFile, ThenAddReplacesAFile) {
  Target t(threeFiles());
  t.a->RemoveFile("installed");
  ASSERT_EQ(t.a->status, 0);
  give(*t.a, text(12));
  t.a->AddFile("installed", 1);
  ASSERT_EQ(t.a->status, 0);
  Tables now = parse(t.disk());
  int entries = 0;
  for (const auto& h : now.hash) entries += h.nameHashA != mpq::kFreeWord ? 1 : 0;
  EXPECT_EQ(entries, 3);
  const mpq::BlockEntry& block = now.block[now.hash[slotOf(now, "installed")].blockIndex];
  EXPECT_EQ(block.position + 12, now.header.hashTablePos);
  EXPECT_EQ(readFile(*t.reopen(), "installed").bytes, text(12));
}

TEST(RemoveFile, AbsentAndNullNames) {
  Target t(threeFiles());
  t.a->RemoveFile("absent");
  EXPECT_EQ(t.a->status, mpq::kNotFound);
  t.a->RemoveFile(nullptr);
  EXPECT_EQ(t.a->status, mpq::kBadArgument);
  EXPECT_EQ(t.disk(), threeFiles());
}

TEST(Writers, RefuseArchivesTheyWouldDamage) {
  Bytes base = threeFiles();
  Bytes trailing = base;  // a byte inside the archive, behind its tables
  trailing.push_back(0);
  edit(trailing, [](Tables& t) { ++t.header.archiveSize; });
  Bytes outside = base;  // a byte behind the archive
  outside.push_back(0);
  Bytes swapped = base;  // block table in front of the hash table
  edit(swapped, [](Tables& t) {
    std::swap(t.header.hashTablePos, t.header.blockTablePos);
    t.header.blockTablePos = t.header.hashTablePos;
    t.header.hashTablePos = t.header.blockTablePos + 48;
  });
  struct Case {
    const char* what;
    Bytes file;
    std::size_t offset;
  } cases[] = {
      {"bytes after the tables", trailing, 0},
      {"bytes after the archive", outside, 0},
      {"block table before the hash table", swapped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target t(c.file);
    give(*t.a, {1, 2, 3});
    t.a->AddFile("new", 0);
    EXPECT_EQ(t.a->status, mpq::kNotWritable);
    t.a->RemoveFile("installed");
    EXPECT_EQ(t.a->status, mpq::kNotWritable);
    EXPECT_EQ(t.a->CreateWriteStream("new", 10, 0), 0u);
    EXPECT_EQ(t.a->status, mpq::kNotWritable);
    EXPECT_EQ(t.disk(), c.file);
  }

  // An archive inside a host file, and one opened read-only.
  TempDir dir;
  Bytes host = pattern(512);
  host.insert(host.end(), base.begin(), base.end());
  writeBytes(dir.path("setup.exe"), host);
  auto appended = open(dir.path("setup.exe"), nullptr, true);
  ASSERT_EQ(appended->status, 0);
  EXPECT_EQ(appended->archiveOffset, 512u);
  appended->RemoveFile("installed");
  EXPECT_EQ(appended->status, mpq::kNotWritable);
  writeBytes(dir.path("ro.mpq"), base);
  auto readOnly = open(dir.path("ro.mpq"));
  readOnly->RemoveFile("installed");
  EXPECT_EQ(readOnly->status, mpq::kNotWritable);
  EXPECT_EQ(readBytes(dir.path("setup.exe")), host);
  EXPECT_EQ(readBytes(dir.path("ro.mpq")), base);
}

TEST(Writers, DamagedTablesKeepTheirData) {
  // A remaining block sharing the removed block's bytes, and a removed block reaching into the
  // tables: the gap stays, so no valid byte moves or is overwritten.
  struct Case {
    const char* what;
    std::function<void(Tables&)> change;
  } cases[] = {
      {"shared bytes",
       [](Tables& t) {
         t.block[1].position = t.block[0].position + 100;
         t.block[1].storedSize = t.block[1].fileSize = 7;
       }},
      {"removed block runs into the tables", [](Tables& t) { t.block[0].storedSize = t.header.hashTablePos; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive = threeFiles();
    edit(archive, c.change);
    Target t(archive);
    auto before = readFile(*t.a, "installed");
    Tables old = parse(archive);
    t.a->RemoveFile("data\\local\\lng\\eng\\string.tbl");
    EXPECT_EQ(t.a->status, 0);
    Tables now = parse(t.disk());
    EXPECT_EQ(now.header.hashTablePos, old.header.hashTablePos);
    auto again = t.reopen();
    EXPECT_EQ(readFile(*again, "installed").bytes, before.bytes);
    EXPECT_EQ(readFile(*again, "data\\global\\ui\\loading.dc6").bytes, pattern(3000));
  }
}

// Random adds and removes against a model; the archive is reopened and compared after each step.
TEST(Writers, RandomSequencesAgreeWithAModel) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ArchiveBuilder b({16, seed % 2 ? 3u : 1u, false});
    b.add("base", text(100));
    Target t(build(b));
    std::map<std::string, Bytes> model{{"BASE", text(100)}};
    std::vector<std::string> names = {"base", "a", "B", "data\\c.txt", "data\\D.txt", "e"};
    for (int i = 0; i < 24; ++i) names.push_back("more\\" + std::to_string(i));
    auto upper = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    };
    for (int step = 0; step < 80; ++step) {
      SCOPED_TRACE(step);
      const std::string& name = names[rng() % names.size()];
      bool present = model.count(upper(name)) != 0;
      switch (rng() % 3) {
        case 0: {  // whole file
          Bytes data = pattern(1 + rng() % 9000, rng());
          give(*t.a, data);
          t.a->AddFile(name.c_str(), static_cast<std::uint8_t>(rng() % 2));
          std::int32_t expected = present ? mpq::kNotFound : model.size() == 16 ? mpq::kBadArgument : 0;
          ASSERT_EQ(t.a->status, expected);
          if (expected == 0) model[upper(name)] = data;
          break;
        }
        case 1: {  // streamed in random pieces
          Bytes data = pattern(1 + rng() % 9000, rng());
          std::uint32_t w = t.a->CreateWriteStream(name.c_str(), static_cast<std::uint32_t>(data.size()),
                                                   static_cast<std::uint8_t>(rng() % 2));
          std::int32_t expected = present ? mpq::kNotFound : model.size() == 16 ? mpq::kBadArgument : 0;
          ASSERT_EQ(t.a->status, expected);
          if (expected != 0) break;
          for (std::size_t at = 0; at < data.size();) {
            std::size_t n = std::min<std::size_t>(data.size() - at, 1 + rng() % 5000);
            give(*t.a, slice(data, at, n));
            ASSERT_EQ(t.a->WriteStream(w), n);
            ASSERT_EQ(t.a->status, 0);
            at += n;
          }
          t.a->CloseStream(w);
          model[upper(name)] = data;
          break;
        }
        default:
          t.a->RemoveFile(name.c_str());
          ASSERT_EQ(t.a->status, present ? 0 : mpq::kNotFound);
          model.erase(upper(name));
          break;
      }
      Bytes disk = t.disk();
      auto again = t.reopen();
      if (model.empty()) {  // a block table without entries cannot be loaded
        EXPECT_EQ(again->status, mpq::kTableFailed);
        continue;
      }
      ASSERT_EQ(again->status, 0);
      EXPECT_EQ(disk.size(), again->header.archiveSize);
      EXPECT_EQ(again->CountFiles(), model.size());
      for (const std::string& n : names) {
        auto it = model.find(upper(n));
        Read r = readFile(*again, n);
        if (it == model.end()) {
          EXPECT_EQ(r.status, mpq::kNotFound) << n;
        } else {
          EXPECT_EQ(r.bytes, it->second) << n;
        }
      }
    }
  }
}

// Every writer under a file layer that fails one call, each call in turn: a failed call leaves
// the archive on disk as it was before, never a header describing data that was not written,
// and the object goes on working.
TEST(Writers, AFailedCallLeavesTheArchiveAsItWas) {
  enum class Op { add, removeClosing, removeKeepingGap, createStream, writeStream };
  struct Case {
    const char* what;
    Op op;
    Storage last;
  } cases[] = {
      {"add", Op::add, Storage::encrypted},
      {"remove, closing the gap", Op::removeClosing, Storage::encrypted},
      {"remove, keeping the gap", Op::removeKeepingGap, Storage::encryptedAdjusted},
      {"create a write stream", Op::createStream, Storage::encrypted},
      {"append to a write stream", Op::writeStream, Storage::encrypted},
  };
  const Bytes streamed = pattern(10000, 9);
  // A stream's appends write only data until the stream is complete: a failed append leaves the
  // earlier appends' bytes with the tables behind them, as a stream closed after them does.
  Bytes closedShort;
  {
    TempDir dir;
    writeBytes(dir.path("a.mpq"), threeFiles(Storage::encrypted));
    Archive a = open(dir.path("a.mpq"), nullptr, true);
    std::uint32_t w = a->CreateWriteStream("data\\video.bik", static_cast<std::uint32_t>(streamed.size()), 1);
    give(*a, slice(streamed, 0, 3001));
    ASSERT_EQ(a->WriteStream(w), 3001u);
    a->CloseStream(w);
    a.reset();
    closedShort = readBytes(dir.path("a.mpq"));
  }
  for (const Case& c : cases) {
    bool completed = false;
    for (long failAt = 1; !completed && failAt < 1000; ++failAt) {
      SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(failAt));
      TempDir dir;
      const std::string path = dir.path("v2azadi.vur");
      writeBytes(path, threeFiles(c.last));
      testsupport::FailingFiles layer;
      Archive a = open(path, nullptr, true);
      ASSERT_EQ(a->status, 0);
      std::uint32_t w = 0;
      if (c.op == Op::writeStream) {  // a stream with one piece written; the next one fails
        w = a->CreateWriteStream("data\\video.bik", static_cast<std::uint32_t>(streamed.size()), 1);
        give(*a, slice(streamed, 0, 3001));
        ASSERT_EQ(a->WriteStream(w), 3001u);
      }
      const Bytes before = readBytes(path);

      layer.arm(failAt);
      switch (c.op) {
        case Op::add:
          give(*a, pattern(6000, 4));
          a->AddFile("data\\new.bin", 1);
          break;
        case Op::removeClosing: a->RemoveFile("data\\local\\lng\\eng\\string.tbl"); break;
        case Op::removeKeepingGap: a->RemoveFile("installed"); break;
        case Op::createStream:
          w = a->CreateWriteStream("data\\video.bik", static_cast<std::uint32_t>(streamed.size()), 1);
          break;
        case Op::writeStream:
          give(*a, slice(streamed, 3001, streamed.size() - 3001));
          a->WriteStream(w);
          break;
      }
      const std::int32_t status = a->status;
      completed = !layer.failed();
      layer.arm(0);
      const bool removal = c.op == Op::removeClosing || c.op == Op::removeKeepingGap;
      const char* removed = c.op == Op::removeClosing ? "data\\local\\lng\\eng\\string.tbl" : "installed";
      Archive check = open(path);
      ASSERT_EQ(check->status, 0);
      EXPECT_EQ(readBytes(path).size(), check->header.archiveSize);
      if (!removal || check->FindFile("installed")) {
        EXPECT_EQ(readFile(*check, "installed").bytes, text(7));
      }
      EXPECT_EQ(readFile(*check, "data\\global\\ui\\loading.dc6").bytes, pattern(3000));
      // A failure the C library got over (a read-ahead, say) may still let the call succeed.
      if (status == 0) {
        if (removal) {
          EXPECT_EQ(check->FindFile(removed), 0u);
        }
        if (c.op == Op::add) {
          EXPECT_EQ(readFile(*check, "data\\new.bin").bytes, pattern(6000, 4));
        }
        continue;
      }

      // Failed: as before; a removal that failed still has its file.
      if (c.op == Op::writeStream) {
        EXPECT_EQ(readBytes(path), closedShort);
      } else {
        EXPECT_EQ(readBytes(path), before);
      }

      // The object agrees with its file: the same call works now.
      switch (c.op) {
        case Op::add:
          give(*a, pattern(6000, 4));
          a->AddFile("data\\new.bin", 1);
          ASSERT_EQ(a->status, 0);
          EXPECT_EQ(readFile(*open(path), "data\\new.bin").bytes, pattern(6000, 4));
          break;
        case Op::removeClosing:
        case Op::removeKeepingGap:
          EXPECT_NE(a->FindFile(removed), 0u);
          a->RemoveFile(removed);
          ASSERT_EQ(a->status, 0);
          EXPECT_EQ(open(path)->FindFile(removed), 0u);
          break;
        case Op::createStream:
          w = a->CreateWriteStream("data\\video.bik", static_cast<std::uint32_t>(streamed.size()), 1);
          ASSERT_EQ(a->status, 0);
          give(*a, streamed);
          EXPECT_EQ(a->WriteStream(w), streamed.size());
          a->CloseStream(w);
          EXPECT_EQ(readFile(*open(path), "data\\video.bik").bytes, streamed);
          break;
        case Op::writeStream:
          give(*a, slice(streamed, 3001, streamed.size() - 3001));
          EXPECT_EQ(a->WriteStream(w), streamed.size() - 3001);
          a->CloseStream(w);
          EXPECT_EQ(readFile(*open(path), "data\\video.bik").bytes, streamed);
          break;
      }
    }
    EXPECT_TRUE(completed) << c.what;
  }
}

namespace {

// The archive an ArchiveWriter writes for these files in this order, or why it refused one.
struct Written {
  Bytes archive;
  std::vector<std::string> refused;  // the writer's error for each name it did not take
};
Written writeStreamed(std::uint32_t tableSize, const std::vector<std::pair<std::string, Bytes>>& files) {
  Written w;
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return w;
  {
    mpqbuild::ArchiveWriter writer(f, {tableSize, 3, true});
    for (const auto& [name, bytes] : files) {
      if (!writer.add(name, bytes)) {
        w.refused.push_back(writer.error());
        break;  // the writer takes nothing after a refusal
      }
    }
    if (w.refused.empty()) {
      EXPECT_TRUE(writer.finish()) << writer.error();
    }
  }
  std::fseek(f, 0, SEEK_END);
  w.archive.resize(static_cast<std::size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(w.archive.data(), 1, w.archive.size(), f), w.archive.size());
  std::fclose(f);
  return w;
}

}  // namespace

TEST(ArchiveWriter, FindsRepeatedNamesAlongTheirChainAndLaysOutWhatTheBuilderLaysOut) {
  // Names that share home slots in a small table, wrapping past its end: every one is kept,
  // in the slot the builder gives it; a name again, in other case or later in the chain, is
  // refused; a full table says so with its size.
  struct Case {
    const char* what;
    std::uint32_t table;
    std::vector<std::string> names;
    const char* refusal;  // how the writer's error begins, or null when all are taken
  } cases[] = {
      {"many names in one chain", 16, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"}, nullptr},
      {"thousands, each found again", 4096, {}, nullptr},
      {"the same name in other case",
       16,
       {"data\\one.txt", "data\\two.txt", "DATA\\ONE.TXT"},
       "name empty or present already"},
      {"a name deep in a chain again",
       16,
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "e"},
       "name empty or present already"},
      {"a full table", 4, {"a", "b", "c", "d", "e"}, "the hash table is full (4 entries)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.names.empty())
      for (int i = 0; i < 3000; ++i)
        c.names.push_back("data\\global\\excel" + std::to_string(i % 7) + "\\file" + std::to_string(i));
    std::vector<std::pair<std::string, Bytes>> files;
    for (std::size_t i = 0; i < c.names.size(); ++i) files.emplace_back(c.names[i], text(10 + i % 50));
    Written w = writeStreamed(c.table, files);
    if (c.refusal) {
      ASSERT_EQ(w.refused.size(), 1u);
      EXPECT_EQ(w.refused[0].rfind(c.refusal, 0), 0u) << w.refused[0];
      continue;
    }
    ASSERT_TRUE(w.refused.empty()) << w.refused[0];
    ArchiveBuilder b({c.table, 3, true});
    for (const auto& [name, bytes] : files) ASSERT_TRUE(b.add(name, bytes)) << b.error();
    EXPECT_EQ(w.archive, build(b));
  }
}

// A removal under a file layer that fails one call, each call in turn, over archives that take
// each way through it. A removal that fails has changed nothing: every byte of the archive is as
// it was. One that succeeds has the file gone and every other file as it was, with its gap
// closed or kept: a move or a closing write that fails is put back, and the removal stands.
TEST(RemoveFile, OneFailedCallLeavesTheFileInPlaceOrTheRemovalComplete) {
  using Files = std::vector<std::pair<std::string, Bytes>>;
  const Bytes large = pattern(400000, 5), larger = pattern(450000, 6);
  mpqbuild::FileOptions sealed;
  sealed.encrypt = true;
  struct Case {
    const char* what;
    Files files;
    std::vector<Storage> storage;
    const char* removed;
    bool closes;  // when nothing fails
  } cases[] = {
      {"the gap closed under several buffers of data and sectored files",
       {{"first", text(2000)}, {"large", large}, {"larger", larger}, {"sectors", text(20000)}},
       {Storage::encrypted, Storage::encrypted, Storage::plain, Storage::imploded},
       "first",
       true},
      {"the gap of the last file closed by the cut alone",
       {{"first", text(2000)}, {"second", pattern(3000, 7)}, {"last", pattern(5000, 8)}},
       {Storage::plain, Storage::encrypted, Storage::encrypted},
       "last",
       true},
      {"the gap kept before a position-adjusted file",
       {{"first", text(2000)}, {"adjusted", pattern(3000, 7)}},
       {Storage::encrypted, Storage::encryptedAdjusted},
       "first",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder b;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      ASSERT_TRUE(b.add(c.files[i].first, c.files[i].second, c.storage[i],
                        c.storage[i] == Storage::imploded ? sealed : mpqbuild::FileOptions{}))
          << b.error();
    const Bytes archive = build(b);
    const std::uint32_t tablesAt = parse(archive).header.hashTablePos;
    bool completed = false, failed = false, undone = false;
    for (long failAt = 1; !completed && failAt < 1000; ++failAt) {
      SCOPED_TRACE("call " + std::to_string(failAt));
      TempDir dir;
      const std::string path = dir.path("v2azadi.vur");
      writeBytes(path, archive);
      testsupport::FailingFiles layer;
      Archive a = open(path, nullptr, true);
      ASSERT_EQ(a->status, 0);
      layer.arm(failAt);
      a->RemoveFile(c.removed);
      const std::int32_t status = a->status;
      completed = !layer.failed();
      layer.arm(0);

      const Bytes disk = readBytes(path);
      Archive check = open(path);
      ASSERT_EQ(check->status, 0);
      EXPECT_EQ(disk.size(), check->header.archiveSize);
      for (const auto& [name, bytes] : c.files) {
        if (name != c.removed) {
          EXPECT_EQ(readFile(*check, name).bytes, bytes) << name;
        }
      }
      if (status == 0) {
        EXPECT_EQ(check->FindFile(c.removed), 0u);
        const bool gapKept = check->header.hashTablePos == tablesAt;
        if (completed) {
          EXPECT_EQ(gapKept, !c.closes);
        }
        undone = undone || (!completed && gapKept && c.closes);
      } else {
        EXPECT_EQ(status, mpq::kFileFailed);
        EXPECT_EQ(disk, archive);
        failed = true;
      }

      // The object agrees with its file: the removal, done now if it failed, and the name added
      // afresh.
      if (status != 0) {
        EXPECT_NE(a->FindFile(c.removed), 0u);
        a->RemoveFile(c.removed);
        ASSERT_EQ(a->status, 0);
      }
      give(*a, text(100));
      a->AddFile(c.removed, 0);
      ASSERT_EQ(a->status, 0);
      EXPECT_EQ(readFile(*open(path), c.removed).bytes, text(100));
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(undone, c.closes);
  }
}
