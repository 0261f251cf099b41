// One file copied between two archives through their streams: every stored form of the source
// arrives unpacked, plain or enciphered as asked; a copy that fails leaves the target as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "helpers.h"
#include "mpq/stream_copy.h"

using namespace mpqtest;
using mpqbuild::ArchiveBuilder;
using mpqbuild::Storage;

namespace {

// Builds a source and a target archive on disk, copies one file across with StreamCopy, then
// closes the target and examines what was left there. A recording watch collects the bytes and
// progress the copy reports and supplies the verdict that lets it finish or makes it fail.
// Successful copies are checked both by reading the file back and by looking at its raw block
// entry. Failed ones are checked by step, by status and by the state of the target.
constexpr const char* kMovie = "installer\\movies\\d2intro640x292.bik";
constexpr const char* kVideo = "data\\local\\video\\USA\\d2intro640x292.bik";

// Records what a copy reports on its way, and answers its verdict.
class Recorder final : public mpq::CopyWatch {
 public:
  // Zero accepts the bytes; another value is the status with which the watch refuses them.
  explicit Recorder(std::int32_t verdict = 0) : verdict_(verdict) {}
  // Appends without regard to position, so a batch shown twice, skipped or out of order makes
  // `seen` differ from the source data.
  void read(const std::uint8_t* bytes, std::uint32_t length) override {
    seen.insert(seen.end(), bytes, bytes + length);
  }
  void passed(std::uint32_t units) override { reports.push_back(units); }
  std::int32_t verdict() override {
    ++verdicts;
    return verdict_;
  }
  Bytes seen;
  std::vector<std::uint32_t> reports;
  // Counts the questions, to show that the verdict is asked once per copy and not once per batch.
  int verdicts = 0;

 private:
  std::int32_t verdict_;
};

// `dir` has to stay the first member: the initializers of both paths use it, and members are
// initialized in the order they are declared.
struct Pair {
  TempDir dir;
  std::string from = dir.path("subtitles.mpq");
  std::string to = dir.path("v2azadi.vur");
  Pair(ArchiveBuilder& source, ArchiveBuilder& target) {
    writeBytes(from, build(source));
    writeBytes(to, build(target));
  }
};

// Gives the target contents of its own, one file plain and one enciphered, so a test can tell
// whether a copy disturbed its neighbours.
ArchiveBuilder targetWithTwoFiles() {
  ArchiveBuilder t;
  t.add("installed", text(7));
  t.add("data\\version", text(30), Storage::encryptedAdjusted);
  return t;
}

std::uint32_t sum(const std::vector<std::uint32_t>& v) {
  std::uint32_t s = 0;
  for (std::uint32_t x : v) s += x;
  return s;
}

}  // namespace

TEST(StreamCopy, EveryStoredFormArrivesUnpackedPlainOrEnciphered) {
  struct Case {
    const char* what;
    std::size_t size;
    Storage storage;
    bool encrypt;
    std::uint8_t adjust;
  };
  // A batch of 256 sectors of 4096 bytes is 1,048,576 bytes. The first three sizes exceed that and
  // need a second batch, which for the second case holds just 1234 bytes; the last two fit into
  // one.
  const Case cases[] = {
      {"stored plain, 1.2 MB", 1'200'000, Storage::plain, false, 0},
      {"imploded in sectors, enciphered", 1024 * 1024 + 1234, Storage::typedImplode, true, 0},
      {"imploded without type bytes, into an enciphered file", 1'100'000, Storage::imploded, false, 1},
      {"Huffman sectors", 70'000, Storage::huffman, false, 0},
      {"whole and enciphered, 100 bytes", 100, Storage::encrypted, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = c.storage == Storage::plain || c.storage == Storage::encrypted ? pattern(c.size) : text(c.size);
    ArchiveBuilder source;
    source.add(kMovie, data, c.storage, {.encrypt = c.encrypt});
    ArchiveBuilder target = targetWithTwoFiles();
    Pair p(source, target);
    auto src = open(p.from);
    auto dst = open(p.to, nullptr, true);

    mpq::StreamCopy copy(*src, kMovie);
    ASSERT_TRUE(copy.opened());
    EXPECT_EQ(copy.size(), data.size());
    Recorder watch;
    // `adjust` also selects the form in the target: 0 stores the file plain, 1 enciphers it,
    // whatever the source's own form was.
    const mpq::CopyResult r = copy.into(*dst, kVideo, c.adjust, &watch);
    EXPECT_EQ(r.failed, mpq::CopyResult::Step::none);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.written, data.size());
    EXPECT_TRUE(r.targetWhole);
    EXPECT_EQ(watch.seen, data);                  // every byte shown once, in order, before it was written
    EXPECT_EQ(sum(watch.reports), copy.units());  // progress covers every unit
    // Only the last report may be short. Writing the bound as i + 1 < size keeps it right for an
    // empty list, where size - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < watch.reports.size(); ++i) EXPECT_EQ(watch.reports[i], mpq::kProgressUnits);
    EXPECT_EQ(watch.verdicts, 1);
    dst.reset();

    auto check = open(p.to);
    ASSERT_EQ(check->status, 0);
    EXPECT_EQ(readFile(*check, kVideo).bytes, data);
    EXPECT_EQ(readFile(*check, "installed").bytes, text(7));
    EXPECT_EQ(readFile(*check, "data\\version").bytes, text(30));
    // Reading the file back gives the same bytes for any stored form, so the form itself has to be
    // checked in the block entry, reached from the name's hash slot through its block index.
    const Tables t = parse(readBytes(p.to));
    const mpq::BlockEntry& b = t.block[t.hash[static_cast<std::size_t>(slotOf(t, kVideo))].blockIndex];
    EXPECT_EQ(b.flags & 0xFF00u, 0u);  // stored uncompressed
    EXPECT_EQ(b.storedSize, data.size());
    EXPECT_EQ((b.flags & mpq::kFlagEncrypted) != 0, c.adjust != 0);
  }
}

TEST(StreamCopy, AFailureLeavesTheTargetAsItWas) {
  // Imploded sectors of 4096 bytes; the offset table's entry 300 damaged, so the read fails in
  // the second batch, after the first 256 sectors are already in the target.
  const Bytes video = text(2 * 1024 * 1024);
  ArchiveBuilder source;
  source.add(kMovie, video, Storage::typedImplode);
  // 20000 bytes make five sectors, a single batch, so the refused copy is read to its end before
  // the verdict fails it.
  source.add("installer\\movies\\act02start640x292.bik", pattern(20000));
  ArchiveBuilder target = targetWithTwoFiles();
  Pair p(source, target);
  Bytes damaged = readBytes(p.from);
  {
    const Tables t = parse(damaged);
    // A sectored file begins with its offset table, four bytes an entry, so entry 300 lies 1200
    // bytes after the block's position. It ends sector 299 and starts sector 300, both in the
    // second batch (sectors 256 to 511).
    const std::uint32_t at = t.block[t.hash[static_cast<std::size_t>(slotOf(t, kMovie))].blockIndex].position;
    const std::uint32_t wrong = 0xFFFFFF00u;
    std::memcpy(&damaged[at + 4 * 300], &wrong, 4);
  }
  writeBytes(p.from, damaged);
  const Bytes before = readBytes(p.to);

  struct Case {
    const char* what;
    const char* name;
    std::int32_t verdict;
    mpq::CopyResult::Step step;
  };
  const Case cases[] = {
      {"a sector that cannot be read", kMovie, 0, mpq::CopyResult::Step::read},
      {"bytes the watch refuses", "installer\\movies\\act02start640x292.bik", mpq::kBadData,
       mpq::CopyResult::Step::check},
  };
  // Both cases use the same pair of files, so the second one starts from whatever the first
  // failure left in the target.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = open(p.from);
    auto dst = open(p.to, nullptr, true);
    mpq::StreamCopy copy(*src, c.name);
    ASSERT_TRUE(copy.opened());
    Recorder watch(c.verdict);
    const mpq::CopyResult r = copy.into(*dst, kVideo, 0, &watch);
    EXPECT_EQ(r.failed, c.step);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.targetWhole);
    EXPECT_FALSE(watch.seen.empty());  // part of it had been written when it failed
    // The name must be gone from the archive still open as well as from the file, which is opened
    // afresh below.
    EXPECT_EQ(dst->FindFile(kVideo), 0u);
    dst.reset();

    auto check = open(p.to);
    ASSERT_EQ(check->status, 0);
    EXPECT_EQ(check->FindFile(kVideo), 0u);
    EXPECT_EQ(check->CountFiles(), 2u);
    EXPECT_EQ(readFile(*check, "installed").bytes, text(7));
    EXPECT_EQ(readFile(*check, "data\\version").bytes, text(30));
    // Only the size is compared here, since bytes had already moved; the two tests below, where
    // nothing is written, compare the whole file.
    EXPECT_EQ(readBytes(p.to).size(), before.size());
  }
}

TEST(StreamCopy, ANameTheTargetHoldsIsRefusedBeforeAnythingMoves) {
  ArchiveBuilder source;
  source.add(kMovie, pattern(5000));
  ArchiveBuilder target;
  target.add(kVideo, text(40));
  Pair p(source, target);
  const Bytes before = readBytes(p.to);
  auto src = open(p.from);
  auto dst = open(p.to, nullptr, true);
  mpq::StreamCopy copy(*src, kMovie);
  Recorder watch;
  const mpq::CopyResult r = copy.into(*dst, kVideo, 0, &watch);
  EXPECT_EQ(r.failed, mpq::CopyResult::Step::create);
  // kNotFound is the status for a name already taken in the target, not for a missing source file;
  // `failed` tells the two apart.
  EXPECT_EQ(r.status, mpq::kNotFound);
  // An empty record shows that the target entry is attempted before the first batch is read or any
  // progress reported.
  EXPECT_TRUE(watch.seen.empty());
  EXPECT_TRUE(watch.reports.empty());
  dst.reset();
  EXPECT_EQ(readBytes(p.to), before);
}

TEST(StreamCopy, ASourceWithoutTheFileCopiesNothing) {
  ArchiveBuilder source;
  source.add("other", pattern(10));
  ArchiveBuilder target = targetWithTwoFiles();
  Pair p(source, target);
  const Bytes before = readBytes(p.to);
  auto src = open(p.from);
  auto dst = open(p.to, nullptr, true);
  mpq::StreamCopy copy(*src, kMovie);
  // A failed open is kept in the object: it has no units, and into() can still be called and
  // returns the open's status as a failure of the read step.
  EXPECT_FALSE(copy.opened());
  EXPECT_EQ(copy.openStatus(), mpq::kNotFound);
  EXPECT_EQ(copy.units(), 0u);
  // The watch is optional; this call leaves it out.
  const mpq::CopyResult r = copy.into(*dst, kVideo, 0);
  EXPECT_EQ(r.failed, mpq::CopyResult::Step::read);
  EXPECT_EQ(r.status, mpq::kNotFound);
  dst.reset();
  EXPECT_EQ(readBytes(p.to), before);
}
