// Archives past 2 GiB: every position and size goes through 64-bit file calls up to the 4 GiB
// the format addresses. The archives are sparse files, so the test needs no disk space.
#include <gtest/gtest.h>

#include <cstdio>

#include "helpers.h"
#include "platform/files.h"
#include "sparse_archive.h"

using namespace mpqtest;

namespace {

// Reads and extends archives whose tables lie beyond 2 GiB, then tries an add that would cross 4
// GiB and must change nothing. The archives are closed after writing and opened again, so the last
// checks see what reached the disk. The header is taken from the first 32 bytes alone, because
// loading the whole file would need gigabytes of memory.
mpq::ArchiveHeader headerOf(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Bytes b(32);
  EXPECT_TRUE(f && std::fread(b.data(), 1, 32, f) == 32);
  if (f) std::fclose(f);
  return parse(b).header;
}

}  // namespace

TEST(LargeArchive, ReadsAndAddsPastTwoGiB) {
  struct Case {
    const char* what;
    std::uint64_t tables;
  };
  // 0x80000100 is 256 bytes above 2^31, where a signed 32-bit offset would turn negative.
  // 0xF0000000 leaves 256 MiB below the limit, enough for the added file and the moved tables.
  for (const Case& c : {Case{"tables just past 2 GiB", 0x80000100ull}, Case{"tables near 4 GiB", 0xF0000000ull}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path("big.mpq");
    const Bytes a = text(3000), b = pattern(70000, 9);
    ASSERT_TRUE(writeSparseArchive(path, c.tables, a));
    {
      Archive archive = open(path);
      ASSERT_EQ(archive->status, 0);
      EXPECT_EQ(archive->FileSize("data\\a.txt"), a.size());
      EXPECT_EQ(readFile(*archive, "data\\a.txt").bytes, a);
    }
    {
      Archive archive = open(path, nullptr, true);
      ASSERT_EQ(archive->status, 0);
      give(*archive, b);
      archive->AddFile("data\\b.bin", 1);  // written where the tables were, the tables behind it
      ASSERT_EQ(archive->status, 0);
    }
    const mpq::ArchiveHeader h = headerOf(path);
    // In the first case 0x80000100 + 70000 = 0x80011270.
    EXPECT_EQ(h.hashTablePos, c.tables + b.size());
    EXPECT_EQ(platform::fileSize(path), std::optional<std::uint64_t>(h.archiveSize));
    Archive archive = open(path);
    ASSERT_EQ(archive->status, 0);
    EXPECT_EQ(archive->CountFiles(), 2u);
    EXPECT_EQ(readFile(*archive, "data\\a.txt").bytes, a);
    EXPECT_EQ(readFile(*archive, "data\\b.bin").bytes, b);
  }
}

TEST(LargeArchive, NothingIsAddedPastFourGiB) {
  TempDir dir;
  const std::string path = dir.path("full.mpq");
  ASSERT_TRUE(writeSparseArchive(path, 0xFFFF0000ull, text(100)));
  const auto size = platform::fileSize(path);
  Archive archive = open(path, nullptr, true);
  ASSERT_EQ(archive->status, 0);
  // The tables start 64 KiB below 4 GiB, so 0x20000 bytes put there would end at 0x100010000, more
  // than a 32-bit position holds.
  give(*archive, pattern(0x20000));
  archive->AddFile("data\\b.bin", 1);
  EXPECT_EQ(archive->status, mpq::kFileFailed);
  archive.reset();
  EXPECT_EQ(platform::fileSize(path), size) << "the archive is left as it was";
  EXPECT_EQ(readFile(*open(path), "data\\a.txt").bytes, text(100));
}
