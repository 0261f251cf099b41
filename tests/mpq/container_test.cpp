// Finding an archive, its header and tables, and looking names up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "helpers.h"

using namespace mpqtest;
using mpqbuild::ArchiveBuilder;
using mpqbuild::Storage;

namespace {

// The files get blocks 1 to 3 in the order they are added, and each is shorter than one 4096-byte
// sector. The build has to give the same bytes on every call, because
// WritableFlagIsIgnoredWithAHost compares the file on disk with a fresh result of this function.
Bytes threeFiles(std::uint32_t hashSize = 16) {
  ArchiveBuilder b({hashSize, 3, false});
  b.add("data\\global\\excel\\armor.txt", text(3000));
  b.add("installer\\signature", {'v', '1'}, Storage::encrypted);
  b.add("Game.exe", pattern(100), Storage::encryptedAdjusted);
  return build(b);
}

}  // namespace

// The cipher needs no archive: the table, the hashes and the two table names are ready even though
// the constructor had nothing to open and ends with a failure status. Hash type 3 gives the key a
// table is encrypted with.
TEST(Cipher, TableAndKeysAreTheFormats) {
  mpq::TMPQ* a = new mpq::TMPQ(nullptr, nullptr, 0);
  EXPECT_EQ(a->cryptTable[0], 0x55C636E2u);
  EXPECT_EQ(a->cryptTable[1], 0x02BE0170u);
  EXPECT_EQ(a->NameHash("(hash table)", 3), 0xC3AF3770u);
  EXPECT_EQ(a->NameHash("(block table)", 3), 0xEC83B3A3u);
  EXPECT_STREQ(a->hashTableName, "(hash table)");
  EXPECT_STREQ(a->blockTableName, "(block table)");
  EXPECT_EQ(a->status, mpq::kFileFailed);  // no candidate at all
  delete a;
}

// The length is counted in 32-bit words, not bytes. Five words cover 20 of the 23 bytes, so the
// last 3 must come through unchanged. A count of zero or below leaves the data alone.
TEST(Cipher, EncryptThenDecryptRestoresAndLeavesTrailingBytes) {
  mpq::TMPQ* a = new mpq::TMPQ(nullptr, nullptr, 0);
  Bytes plain = pattern(23), data = plain;
  a->EncryptDwords(0x12345678, data.data(), 5);
  EXPECT_NE(Bytes(data.begin(), data.begin() + 20), Bytes(plain.begin(), plain.begin() + 20));
  EXPECT_EQ(Bytes(data.begin() + 20, data.end()), Bytes(plain.begin() + 20, plain.end()));
  a->DecryptDwords(0x12345678, data.data(), 5);
  EXPECT_EQ(data, plain);
  a->EncryptDwords(1, data.data(), 0);
  a->EncryptDwords(1, data.data(), -3);
  EXPECT_EQ(data, plain);
  a->DecryptTable(nullptr, data.data(), 1);
  EXPECT_EQ(a->status, mpq::kBadArgument);
  // Reset by hand, since otherwise the next check would pass on the status left by the call before
  // it.
  a->status = 0;
  a->DecryptTable("(hash table)", nullptr, 1);
  EXPECT_EQ(a->status, mpq::kBadArgument);
  delete a;
}

TEST(Open, StandaloneArchive) {
  TempDir dir;
  Bytes bytes = threeFiles();
  writeBytes(dir.path("d2data.mpq"), bytes);
  auto a = open(dir.path("d2data.mpq"));
  ASSERT_EQ(a->status, 0);
  EXPECT_EQ(a->archiveOffset, 0u);
  // Only the file name is kept, without the folder it was opened from.
  EXPECT_STREQ(a->archiveName, "d2data.mpq");
  EXPECT_EQ(a->header.signature, mpq::kSignature);
  EXPECT_EQ(a->header.archiveSize, bytes.size());
  EXPECT_EQ(a->header.sectorShift, 3);
  EXPECT_EQ(a->header.hashTableCount, 16u);
  EXPECT_EQ(a->header.blockTableCount, 3u);
  // The sector size is 512 shifted left by the header's sectorShift: 512 << 3 = 4096.
  EXPECT_EQ(a->SectorSize(), 4096u);
  EXPECT_EQ(a->CountFiles(), 3u);
  EXPECT_EQ(readFile(*a, "data\\global\\excel\\armor.txt").bytes, text(3000));
  EXPECT_EQ(readFile(*a, "Game.exe").bytes, pattern(100));
}

TEST(Open, AppendedArchiveIsFoundOnlyAtMultiplesOfFour) {
  Bytes archive = threeFiles();
  struct Case {
    std::size_t offset;
    std::int32_t status;
  } cases[] = {{4, 0}, {32, 0}, {100, 0}, {524288, 0}, {2, mpq::kNotFound}, {513, mpq::kNotFound}};
  // The search moves on in steps of four bytes, not of 512, so an archive behind 100 bytes is
  // found, while 513, one past a multiple of 512 and of 4, is missed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    TempDir dir;
    Bytes host = pattern(c.offset, 9);
    host.insert(host.end(), archive.begin(), archive.end());
    writeBytes(dir.path("setup.exe"), host);
    // The first path does not exist, which leaves the host as the file that gets searched.
    auto a = open(dir.path("missing.mpq"), dir.path("setup.exe").c_str());
    ASSERT_EQ(a->status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(a->archiveOffset, c.offset);
    EXPECT_STREQ(a->archiveName, "setup.exe");
    EXPECT_EQ(readFile(*a, "installer\\signature").bytes, (Bytes{'v', '1'}));
  }
}

// The false header lies at byte 12 and its size field at 12 + 8 = 20. The size it claims is larger
// than the whole file, so the search must go on from there and reach the real archive at 64.
TEST(Open, ImplausibleHeaderIsSkippedForALaterOne) {
  Bytes archive = threeFiles();
  Bytes bogus(64, 0);
  platform::storeU32(&bogus[12], mpq::kSignature);  // word 3 of the first block
  platform::storeU32(&bogus[12 + 8], 0x7FFFFFFF);   // archiveSize beyond the file
  Bytes host = bogus;
  host.insert(host.end(), archive.begin(), archive.end());
  TempDir dir;
  writeBytes(dir.path("host.bin"), host);
  auto a = open(dir.path("host.bin"));
  ASSERT_EQ(a->status, 0);
  EXPECT_EQ(a->archiveOffset, 64u);

  // With nothing valid behind it, even a candidate in the file's last 32 bytes fails with -3.
  Bytes tail = pattern(96, 3);
  platform::storeU32(&tail[64], mpq::kSignature);
  // The header fills bytes 64 to 95 exactly, so it can be read in full and only its size rules it
  // out. Added up in 32 bits, 64 + 0xFFFFFFF0 would wrap round to 48 and seem to fit into the 96
  // bytes.
  platform::storeU32(&tail[72], 0xFFFFFFF0);
  writeBytes(dir.path("tail.bin"), tail);
  EXPECT_EQ(open(dir.path("tail.bin"))->status, mpq::kNotFound);
}

TEST(Open, HeaderAcceptanceRules) {
  // The two statuses mark two stages. With kNotFound the header itself was refused and the search
  // found no other; with kTableFailed the header was accepted and a table could not be loaded. The
  // tables of threeFiles take (16 + 3) * 16 = 304 bytes, and an archive size of just that is
  // already too small.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    std::int32_t status;
  } cases[] = {
      {"hash count 2^24", [](Bytes& b) { platform::storeU32(&b[24], 1u << 24); }, mpq::kNotFound},
      {"block count 2^24", [](Bytes& b) { platform::storeU32(&b[28], 1u << 24); }, mpq::kNotFound},
      {"size not above tables", [](Bytes& b) { platform::storeU32(&b[8], (16 + 3) * 16); }, mpq::kNotFound},
      {"size past the file", [](Bytes& b) { platform::storeU32(&b[8], static_cast<std::uint32_t>(b.size() + 1)); },
       mpq::kNotFound},
      {"hash table past the end",
       [](Bytes& b) { platform::storeU32(&b[16], static_cast<std::uint32_t>(b.size() - 8)); }, mpq::kTableFailed},
      {"block table past the end", [](Bytes& b) { platform::storeU32(&b[20], 0xFFFFFF00u); }, mpq::kTableFailed},
      {"empty block table", [](Bytes& b) { platform::storeU32(&b[28], 0); }, mpq::kTableFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Each case starts from a fresh archive with a single field changed, so the status can be put
    // down to that field.
    Bytes bytes = threeFiles();
    c.change(bytes);
    writeBytes(dir.path("a.mpq"), bytes);
    EXPECT_EQ(open(dir.path("a.mpq"))->status, c.status);
  }
}

// The status tells two failures apart: kNotFound when a file opened but held no archive,
// kFileFailed when no candidate could be opened.
TEST(Open, CandidateList) {
  TempDir dir;
  Bytes archive = threeFiles();
  writeBytes(dir.path("setup.exe"), pattern(1000));  // a host without an archive
  writeBytes(dir.path("setup.mpq"), archive);
  // This host has setup.mpq lying beside it as well, so its failure further down shows that the
  // sibling is not tried for a name without an extension.
  writeBytes(dir.path("setup"), pattern(1000));

  // archive path missing, host without an archive, sibling with the "mpq" extension
  auto a = open(dir.path("nothing.mpq"), dir.path("setup.exe").c_str());
  EXPECT_EQ(a->status, 0);
  EXPECT_STREQ(a->archiveName, "setup.mpq");

  // the archive path comes first
  writeBytes(dir.path("first.mpq"), archive);
  EXPECT_STREQ(open(dir.path("first.mpq"), dir.path("setup.exe").c_str())->archiveName, "first.mpq");

  // a host without a three-letter extension has no sibling: its own search fails
  EXPECT_EQ(open(dir.path("nothing.mpq"), dir.path("setup").c_str())->status, mpq::kNotFound);
  // nothing opens at all
  EXPECT_EQ(open(dir.path("nothing.mpq"), dir.path("nothing.exe").c_str())->status, mpq::kFileFailed);
  EXPECT_EQ(open(dir.path("nothing.mpq"))->status, mpq::kFileFailed);
}

TEST(Open, WritableFlagIsIgnoredWithAHost) {
  TempDir dir;
  writeBytes(dir.path("a.mpq"), threeFiles());
  // The host does not exist. Naming one is enough to make the archive read-only, even though the
  // archive path itself is what opens.
  auto a = open(dir.path("a.mpq"), dir.path("none.exe").c_str(), true);
  ASSERT_EQ(a->status, 0);
  give(*a, {1, 2, 3});
  a->AddFile("new", 0);
  EXPECT_EQ(a->status, mpq::kNotWritable);
  EXPECT_EQ(readBytes(dir.path("a.mpq")), threeFiles());
}

TEST(Lookup, NamesFoldAsciiCaseOnly) {
  TempDir dir;
  ArchiveBuilder b({64, 3, false});
  b.add("Data\\Local\\UI\\Loading.dc6", {1});
  b.add("a/b", {2});
  b.add("a\\b", {3});
  // The "e" is written as \x65 because a hex escape takes in every hex digit that follows: \xE8
  // with a plain "e" behind it would be read as one escape, E8E. The "t" after \xB9 is no hex
  // digit and ends that escape by itself.
  b.add("installer\\\xE8\x65\xB9tina.txt", {4});  // "čeština" in Windows-1250
  TempDir d;
  writeBytes(d.path("a.mpq"), build(b));
  auto a = open(d.path("a.mpq"));
  ASSERT_EQ(a->status, 0);
  struct Case {
    const char* name;
    std::uint32_t block;  // + 1, 0 = absent
  } cases[] = {
      {"data\\local\\ui\\loading.dc6", 1},
      {"DATA\\LOCAL\\UI\\LOADING.DC6", 1},
      {"Data/Local/UI/Loading.dc6", 0},
      {"a/b", 2},
      {"A/B", 2},
      {"a\\b", 3},
      {"installer\\\xE8\x65\xB9tina.txt", 4},
      {"installer\\\xC8\x65\xB9tina.txt", 0},  // no folding above 127: "Č" is another name
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(a->FindFile(c.name), c.block);
    // A name that is not there is an ordinary answer, 0, and sets no error.
    EXPECT_EQ(a->status, 0);
  }
}

TEST(Lookup, CollidingNamesAreFoundBehindTheirHome) {
  // Names that share one home slot of a 16-entry table: the later ones sit several slots on.
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  std::vector<std::string> names;
  for (int i = 0; names.size() < 5; ++i) {
    std::string n = "data\\file" + std::to_string(i) + ".txt";
    // Hash type 0 picks the home slot; masked with 15 it must come out as 15, so the second name
    // already has to go on at slot 0.
    if ((mpq::nameHash(crypt, n.c_str(), 0) & 15) == 15) names.push_back(n);  // home = last slot: wraps
  }
  ArchiveBuilder b({16, 3, false});
  for (std::size_t i = 0; i < names.size(); ++i) b.add(names[i], pattern(10 + i));
  TempDir dir;
  Bytes bytes = build(b);
  writeBytes(dir.path("a.mpq"), bytes);
  Tables t = parse(bytes);
  EXPECT_EQ(slotOf(t, names[4]), 3);  // 15, 0, 1, 2, 3
  auto a = open(dir.path("a.mpq"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(a->FindFile(names[i].c_str()), i + 1);
    EXPECT_EQ(a->FileSize(names[i].c_str()), 10 + i);
    EXPECT_EQ(readFile(*a, names[i]).bytes, pattern(10 + i));
  }
  EXPECT_EQ(a->FindFile("data\\absent.txt"), 0u);
  EXPECT_EQ(a->status, 0);
}

TEST(Lookup, AnEntrySharingOnlyTheFirstHashIsNotAMatch) {
  Bytes bytes = threeFiles();
  const std::uint32_t* crypt = mpq::sharedCryptTable();
  const char* absent = "data\\absent.txt";
  edit(bytes, [&](Tables& t) {
    std::uint32_t home = mpq::nameHash(crypt, absent, 0) & 15;
    // Put a live entry at the absent name's home with its first hash but another second hash.
    t.hash[home] = {mpq::nameHash(crypt, absent, 1), 0x1234, 0, 0};
  });
  TempDir dir;
  writeBytes(dir.path("a.mpq"), bytes);
  auto a = open(dir.path("a.mpq"));
  ASSERT_EQ(a->status, 0);
  EXPECT_EQ(a->FileSize(absent), 0u);
  EXPECT_EQ(a->FindFile(absent), 0u);
  EXPECT_EQ(a->status, 0);
}

TEST(Lookup, NullNamesAndOutOfRangeBlocks) {
  Bytes bytes = threeFiles();
  // The archive has three blocks, so index 77 points past the block table; FindFile gives it back
  // plus one, as 78.
  edit(bytes, [](Tables& t) { t.hash[slotOf(t, "Game.exe")].blockIndex = 77; });
  TempDir dir;
  writeBytes(dir.path("a.mpq"), bytes);
  auto a = open(dir.path("a.mpq"));
  EXPECT_EQ(a->FindFile(nullptr), 0u);
  EXPECT_EQ(a->status, mpq::kBadArgument);
  EXPECT_EQ(a->FileSize(nullptr), 0u);
  EXPECT_EQ(a->status, mpq::kBadArgument);
  // FindFile does not look at the block; the others refuse it.
  EXPECT_EQ(a->FindFile("Game.exe"), 78u);
  EXPECT_EQ(a->FileSize("Game.exe"), 0u);
  EXPECT_EQ(a->ReadFile("Game.exe", nullptr), 0u);
  EXPECT_EQ(a->status, mpq::kNotFound);
}

// With 6 slots the mask is 5, binary 101, so only slots 0, 1, 4 and 5 can be a home; 2 and 3 are
// reached by probing on. With one slot the mask is 0.
TEST(Lookup, HashTableSizesThatAreNotPowersOfTwo) {
  // The home slot is masked with count - 1; whatever the count, every probe stays in the table.
  for (std::uint32_t size : {1u, 3u, 5u, 6u, 12u, 100u}) {
    SCOPED_TRACE(size);
    ArchiveBuilder b({size, 3, false});
    // Tables of 1 to 6 slots are filled completely, while those of 12 and 100 keep free slots. A
    // full table has no empty slot to end a search, so a search there has to stop after one round.
    std::uint32_t n = std::min<std::uint32_t>(size, 6);
    for (std::uint32_t i = 0; i < n; ++i) b.add("f" + std::to_string(i), pattern(5 + i, i));
    TempDir dir;
    writeBytes(dir.path("a.mpq"), build(b));
    auto a = open(dir.path("a.mpq"), nullptr, true);
    ASSERT_EQ(a->status, 0);
    EXPECT_EQ(a->CountFiles(), n);
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(readFile(*a, "f" + std::to_string(i)).bytes, pattern(5 + i, i));
    // In a full table this makes the only room for "g", so the add that follows must be able to
    // reuse the slot of a removed file.
    a->RemoveFile("f0");
    EXPECT_EQ(a->status, 0);
    give(*a, Bytes(4, 7));
    a->AddFile("g", 0);
    EXPECT_EQ(a->status, 0);
    // Closed before it is opened again, so the checks below read what reached the disk.
    a.reset();
    auto again = open(dir.path("a.mpq"));
    EXPECT_EQ(readFile(*again, "g").bytes, Bytes(4, 7));
    EXPECT_EQ(again->FindFile("f0"), 0u);
  }
}

TEST(Lookup, CountFilesCountsLiveEntries) {
  TempDir dir;
  writeBytes(dir.path("a.mpq"), threeFiles());
  auto a = open(dir.path("a.mpq"), nullptr, true);
  EXPECT_EQ(a->CountFiles(), 3u);
  a->RemoveFile("installer\\signature");
  ASSERT_EQ(a->status, 0);
  EXPECT_EQ(a->CountFiles(), 2u);
}

TEST(Lookup, ReadingEveryFileLooksAtEntriesInProportionToTheFiles) {
  // Every file read once, with the table as full as the builder makes it (a power of two,
  // filled to 8000/8192): the entries looked at grow with the files, not with files x table.
  auto probesPerFile = [](std::uint32_t files) {
    // 1000 files get 1024 slots and 8000 get 8192. Both tables are about 97.7 % full, so the two
    // runs differ in size but not in how crowded they are.
    std::uint32_t size = 1024;
    while (size < files) size <<= 1;
    ArchiveBuilder b({size, 3, false});
    for (std::uint32_t i = 0; i < files; ++i) b.add("data\\global\\f" + std::to_string(i) + ".txt", Bytes(1, 7));
    TempDir dir;
    writeBytes(dir.path("a.mpq"), build(b));
    auto a = open(dir.path("a.mpq"));
    EXPECT_EQ(a->status, 0);
    // Taken after opening, so that only the lookups in the loop count. Each file is looked up
    // three times, by FileSize, ReadFile and OpenReadStream, and the result is the sum of the
    // three.
    const std::uint64_t before = a->ProbeCount();
    for (std::uint32_t i = 0; i < files; ++i) {
      const std::string name = "data\\global\\f" + std::to_string(i) + ".txt";
      EXPECT_EQ(a->FileSize(name.c_str()), 1u);
      EXPECT_EQ(a->ReadFile(name.c_str(), nullptr), 1u);
      EXPECT_NE(a->OpenReadStream(name.c_str()), 0u);
      a->CloseStream(1);
    }
    return static_cast<double>(a->ProbeCount() - before) / files;
  };
  const double small = probesPerFile(1000), large = probesPerFile(8000);
  // A full table makes long chains; what matters is that eight times the files do not cost
  // eight times the probes per file (a scan from slot 0 would cost about half the table each).
  EXPECT_LT(large, 4 * small + 100) << small << " " << large;
  // An upper bound that does not depend on the small run: 1000 probes per file for three lookups.
  // A scan from slot 0 would look at about 4096 entries each time, some 12,000 per file.
  EXPECT_LT(large, 8000.0 / 8) << small << " " << large;
}
