// brevanta-mpq on archives built here: its commands, outputs and exit statuses.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers.h"
#include "tool_run.h"
#include "mpq/digest.h"
#include "seal_mark.h"

using namespace mpqtest;

namespace {

void writeText(const std::string& path, const std::string& s) { writeBytes(path, Bytes(s.begin(), s.end())); }

// A folder of files to build from.
void makeTree(const TempDir& dir) {
  std::filesystem::create_directories(dir.path("tree/data/global/excel"));
  writeBytes(dir.path("tree/data/global/excel/armor.txt"), text(20000));
  writeBytes(dir.path("tree/installed"), text(7));
  writeBytes(dir.path("tree/data/random.bin"), pattern(9999));
}

}  // namespace

TEST(Tool, BuildListExtractInEveryMode) {
  const std::vector<std::vector<std::string>> modes = {
      {},
      {"--encrypt"},
      {"--encrypt", "--adjust"},
      {"--compress", "implode"},
      {"--compress", "implode-ascii", "--encrypt", "--adjust", "--sector-shift", "4"},
      {"--compress", "huffman", "--encrypt"},
  };
  for (const auto& mode : modes) {
    TempDir dir;
    makeTree(dir);
    std::vector<std::string> args = {"build", dir.path("out.mpq"), dir.path("tree"), "--listfile", "--hash-size", "64"};
    args.insert(args.end(), mode.begin(), mode.end());
    Outcome r = tool(dir, args);
    ASSERT_EQ(r.exit, 0) << r.err;

    r = tool(dir, {"list", dir.path("out.mpq")});
    ASSERT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find(" data\\global\\excel\\armor.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (listfile)\n"), std::string::npos);
    EXPECT_NE(r.out.find("3 "), std::string::npos);  // four blocks: 0 to 3

    r = tool(dir, {"extract", dir.path("out.mpq"), "data\\global\\excel\\armor.txt", dir.path("armor.txt")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(readBytes(dir.path("armor.txt")), text(20000));
    r = tool(dir, {"extract", dir.path("out.mpq"), "DATA\\RANDOM.BIN"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), pattern(9999));

    writeText(dir.path("names.txt"), "installed\r\ndata\\random.bin\r\nnot\\there\r\n");
    r = tool(dir, {"test", dir.path("out.mpq"), "--names", dir.path("names.txt")});
    EXPECT_EQ(r.exit, 0);
    // Every file the list file names (itself included) and the names given, each once.
    EXPECT_EQ(r.out, "no digests: the files are only tested for unpacking whole\n4 tested, 0 bad, 1 absent\n");
  }
}

TEST(Tool, InfoOfAnAppendedArchive) {
  TempDir dir;
  makeTree(dir);
  ASSERT_EQ(tool(dir, {"build", dir.path("pkg.mpq"), dir.path("tree")}).exit, 0);
  Bytes host = pattern(524288);
  Bytes pkg = readBytes(dir.path("pkg.mpq"));
  host.insert(host.end(), pkg.begin(), pkg.end());
  writeBytes(dir.path("brevanta.exe"), host);
  Outcome r = tool(dir, {"info", dir.path("brevanta.exe")});
  ASSERT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("archive offset: 524288\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sector size: 4096\n"), std::string::npos);
  EXPECT_NE(r.out.find("hash table: position " + std::to_string(parse(pkg).header.hashTablePos) + ", 1024 entries\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("files: 3\n"), std::string::npos);
  r = tool(dir, {"extract", dir.path("brevanta.exe"), "installed", "-"});
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), text(7));
  // ...but it is not written to in place.
  r = tool(dir, {"remove", dir.path("brevanta.exe"), "installed"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "error: remove status -4\n" + dir.path("brevanta.exe") +
                       ": the archive cannot be written (read-only, inside another file, or laid out otherwise)\n");
}

TEST(Tool, CreateAddRemoveKeepTheListfile) {
  TempDir dir;
  writeBytes(dir.path("one.txt"), text(300));
  writeBytes(dir.path("two.bin"), pattern(5000));
  ASSERT_EQ(tool(dir, {"create", dir.path("v.mpq"), "--hash-size", "16"}).exit, 0);
  auto listfile = [&] { return tool(dir, {"extract", dir.path("v.mpq"), "(listfile)"}).out; };
  EXPECT_EQ(listfile(), "(listfile)\r\n");
  ASSERT_EQ(tool(dir, {"add", dir.path("v.mpq"), "data\\one.txt", dir.path("one.txt")}).exit, 0);
  ASSERT_EQ(tool(dir, {"add", dir.path("v.mpq"), "two.bin", dir.path("two.bin"), "--adjust"}).exit, 0);
  EXPECT_EQ(listfile(), "(listfile)\r\ndata\\one.txt\r\ntwo.bin\r\n");
  Outcome r = tool(dir, {"list", dir.path("v.mpq")});
  EXPECT_NE(r.out.find("0x80030000 two.bin\n"), std::string::npos) << r.out;
  ASSERT_EQ(tool(dir, {"remove", dir.path("v.mpq"), "DATA\\ONE.TXT"}).exit, 0);
  EXPECT_EQ(listfile(), "(listfile)\r\ntwo.bin\r\n");

  r = tool(dir, {"add", dir.path("v.mpq"), "two.bin", dir.path("one.txt")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "error: add status -3\n" + dir.path("v.mpq") + ": the name is already in the archive\n");
  r = tool(dir, {"remove", dir.path("v.mpq"), "absent"});
  EXPECT_EQ(r.err, "error: remove status -3\n" + dir.path("v.mpq") + ": no such name in the archive\n");

  auto a = open(dir.path("v.mpq"));
  EXPECT_EQ(a->CountFiles(), 2u);
  EXPECT_EQ(readFile(*a, "two.bin").bytes, pattern(5000));
}

TEST(Tool, CopyStreamsAFileAcross) {
  TempDir dir;
  std::filesystem::create_directories(dir.path("src/installer/movies"));
  writeBytes(dir.path("src/installer/movies/d2intro640x292.bik"), text(200000));
  ASSERT_EQ(tool(dir, {"build", dir.path("subs.mpq"), dir.path("src"), "--compress", "implode", "--encrypt"}).exit, 0);
  ASSERT_EQ(tool(dir, {"create", dir.path("v.mpq")}).exit, 0);
  for (bool adjust : {false, true}) {
    std::string target = adjust ? "data\\local\\video\\b.bik" : "data\\local\\video\\a.bik";
    std::vector<std::string> args = {"copy", dir.path("subs.mpq"), "installer\\movies\\d2intro640x292.bik",
                                     dir.path("v.mpq"), target};
    if (adjust) args.push_back("--adjust");
    Outcome r = tool(dir, args);
    ASSERT_EQ(r.exit, 0) << r.err;
  }
  auto a = open(dir.path("v.mpq"));
  EXPECT_EQ(readFile(*a, "data\\local\\video\\a.bik").bytes, text(200000));
  EXPECT_EQ(readFile(*a, "data\\local\\video\\b.bik").bytes, text(200000));
  // The list of names is brought up to date before the bytes come: they are written once, behind
  // it, and never moved down afterwards to close the gap of the old list.
  EXPECT_EQ(tool(dir, {"extract", dir.path("v.mpq"), "(listfile)"}).out,
            "(listfile)\r\ndata\\local\\video\\a.bik\r\ndata\\local\\video\\b.bik\r\n");
  const std::uint32_t list = a->FindFile("(listfile)"), copied = a->FindFile("data\\local\\video\\b.bik");
  ASSERT_TRUE(list && copied);
  EXPECT_LT(a->blockTable[list - 1].position, a->blockTable[copied - 1].position);
  Outcome r = tool(dir, {"copy", dir.path("subs.mpq"), "installer\\movies\\d2intro640x292.bik", dir.path("v.mpq"),
                         "data\\local\\video\\a.bik"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "error: copy status -3\n" + dir.path("v.mpq") + ": the name is already in the archive\n");
}

TEST(Tool, FailuresAndUsage) {
  TempDir dir;
  makeTree(dir);
  ASSERT_EQ(tool(dir, {"build", dir.path("a.mpq"), dir.path("tree")}).exit, 0);
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  } cases[] = {
      {{"info", dir.path("missing.mpq")},
       1,
       "error: open status -2\n" + dir.path("missing.mpq") + ": No such file or directory\n"},
      {{"info", dir.path("tree/installed")},
       1,
       "error: open status -3\n" + dir.path("tree/installed") + ": not an archive\n"},
      {{"extract", dir.path("a.mpq"), "absent"},
       1,
       "error: extract status -3\n" + dir.path("a.mpq") + ": no such name in the archive\n"},
      {{"extract", dir.path("a.mpq"), "installed", dir.path("no/such/dir/x")},
       1,
       "error: extract status -2\n" + dir.path("no/such/dir/x") + ": No such file or directory\n"},
      {{"build", dir.path("b.mpq"), dir.path("tree"), "--hash-size", "2"}, 1, ""},
      {{"create", dir.path("c.mpq"), "--hash-size", "1000"}, 2, ""},
      {{"frobnicate"}, 2, ""},
      {{"list"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome r = tool(dir, c.args);
    EXPECT_EQ(r.exit, c.exit);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

namespace {
// "a.mpq" in `dir` with "fine.bin" and "short.bin", a sectored file whose second sector is of
// a type the engine cannot unpack, so that its read fails after 4096 of 5000 bytes.
void writeArchiveWithAShortFile(const TempDir& dir) {
  mpqbuild::ArchiveBuilder b;
  Bytes data = pattern(5000);
  b.addSectors("short.bin", 5000, {Bytes(data.begin(), data.begin() + 4096), Bytes{0x02, 1, 2, 3}},
               mpq::kFlagFile | mpq::kFlagTypeByte);
  b.add("fine.bin", pattern(10));
  writeBytes(dir.path("a.mpq"), build(b));
}
}  // namespace

TEST(Tool, TestReportsShortFiles) {
  TempDir dir;
  writeArchiveWithAShortFile(dir);
  writeText(dir.path("names"), "short.bin\nfine.bin\n");
  Outcome r = tool(dir, {"test", dir.path("a.mpq"), "--names", dir.path("names")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out,
            "bad short.bin: 4096 of 5000 bytes, status -13\n"
            "no digests: the files are only tested for unpacking whole\n2 tested, 1 bad, 0 absent\n");
  EXPECT_EQ(r.err, "error: test status -13\n" + dir.path("a.mpq") +
                       ": a file that does not unpack to its full size (damaged or of an unknown kind)\n");
}

// An extraction that fails leaves no output behind, and one onto a full disk fails with the
// system's reason.
TEST(Tool, AFailedExtractionLeavesNoOutput) {
  TempDir dir;
  writeArchiveWithAShortFile(dir);
  Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "short.bin", dir.path("out.bin")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.bin")));
  if (std::filesystem::exists("/dev/full")) {
    r = tool(dir, {"extract", dir.path("a.mpq"), "fine.bin", "/dev/full"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "error: extract status -2\n/dev/full: No space left on device\n");
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
}

// A full disk or a file-size limit while the archive is changed: the command fails and the
// archive is exactly what it was, with no work file left beside it.
TEST(Tool, AddRemoveCopyThatFailLeaveTheArchiveAsItWas) {
  TempDir dir;
  writeBytes(dir.path("big.bin"), pattern(20000, 7));
  ASSERT_EQ(tool(dir, {"create", dir.path("source.mpq"), "--hash-size", "16"}).exit, 0);
  ASSERT_EQ(tool(dir, {"add", dir.path("source.mpq"), "movie.bik", dir.path("big.bin")}).exit, 0);
  ASSERT_EQ(tool(dir, {"create", dir.path("v.mpq"), "--hash-size", "64"}).exit, 0);
  for (int i = 0; i < 6; ++i) {
    writeBytes(dir.path("f.bin"), pattern(3000 + 500 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
    ASSERT_EQ(tool(dir, {"add", dir.path("v.mpq"), "file" + std::to_string(i), dir.path("f.bin")}).exit, 0);
  }
  const Bytes before = readBytes(dir.path("v.mpq"));
  const std::size_t blocks = before.size() / 512;

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"add", {"add", dir.path("v.mpq"), "big.bin", dir.path("big.bin")}},
      {"remove", {"remove", dir.path("v.mpq"), "file0"}},
      {"copy", {"copy", dir.path("source.mpq"), "movie.bik", dir.path("v.mpq")}},
  };
  for (const Case& c : cases) {
    // Limits from below the archive's own size to a little less than the changed archive needs.
    for (std::size_t extra : {0u, 1u, 2u, 8u, 20u, 38u}) {
      if (c.what == std::string("remove") && extra > 0) continue;  // removing only shrinks it
      const std::string limit = std::to_string(blocks + extra - (extra == 0 ? 2 : 0));
      std::string cmd = "trap '' XFSZ; ulimit -f " + limit + "; " + quote(BREVANTA_MPQ_TOOL);
      for (const std::string& a : c.args) cmd += " " + quote(a);
      cmd += " >/dev/null 2>" + quote(dir.path("stderr"));
      const int rc = std::system(("sh -c " + quote(cmd)).c_str());
      SCOPED_TRACE(std::string(c.what) + " with a limit of " + limit + " blocks");
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << slurp(dir.path("stderr"));
      EXPECT_EQ(readBytes(dir.path("v.mpq")), before);
      EXPECT_FALSE(std::filesystem::exists(dir.path("v.mpq.brevanta-mpq.tmp")));
    }
    // Without a limit the same command succeeds.
    EXPECT_EQ(tool(dir, c.args).exit, 0) << c.what;
    writeBytes(dir.path("v.mpq"), before);
  }
}

namespace {

// An archive of three files with the list of their digests.
Bytes archiveWithDigests() {
  mpqbuild::ArchiveBuilder b;
  std::vector<mpq::DigestEntry> list;
  for (const char* name : {"movies\\a.bik", "movies\\b.bik", "movies\\c.bik"}) {
    const Bytes data = pattern(9000, static_cast<std::uint32_t>(name[7]));
    b.add(name, data);
    list.push_back({name, mpq::sha256(data.data(), data.size())});
  }
  const std::string text = mpq::formatDigestList(list);
  b.add(mpq::kDigestListName, Bytes(text.begin(), text.end()));
  return build(b);
}

// Where a file's stored bytes begin in an archive built here.
std::uint32_t storedAt(const std::string& path, const char* name) {
  mpq::TMPQ a(path.c_str(), nullptr, 0);
  const std::uint32_t block = a.FindFile(name);
  return block ? a.archiveOffset + a.blockTable[block - 1].position : 0;
}

}  // namespace

// Each damaged file is named; the others pass.
TEST(Tool, TestChecksTheDigestsAnArchiveCarries) {
  TempDir dir;
  const std::string path = dir.path("t.mpq");
  Bytes bytes = archiveWithDigests();
  writeBytes(path, bytes);
  Outcome r = tool(dir, {"test", path});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "3 tested, 0 bad, 0 absent\n");

  bytes[storedAt(path, "movies\\a.bik") + 100] ^= 1;
  bytes[storedAt(path, "movies\\c.bik") + 8999] ^= 0x80;
  writeBytes(path, bytes);
  r = tool(dir, {"test", path});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out,
            "bad movies\\a.bik: its digest differs from (sha256)\n"
            "bad movies\\c.bik: its digest differs from (sha256)\n"
            "3 tested, 2 bad, 0 absent\n");
}

// A separate archive with "<name>.sha256" beside it, and an installer with its package
// appended: the whole package is checked, even where its damaged header keeps it from opening.
TEST(Tool, TestChecksAPackageAsAWhole) {
  TempDir dir;
  mpqbuild::ArchiveBuilder b;
  b.add("fine.bin", pattern(3000));
  const Bytes package = build(b);

  const std::string separate = dir.path("p.mpq");
  writeBytes(separate, package);
  writeText(separate + ".sha256", mpq::toHex(mpq::sha256(package.data(), package.size())) + "  p.mpq\n");
  Outcome r = tool(dir, {"test", separate});
  EXPECT_EQ(r.exit, 0) << r.err;
  Bytes damaged = package;
  damaged[1000] ^= 2;
  writeBytes(separate, damaged);
  r = tool(dir, {"test", separate});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("bad " + separate + ": its digest differs from " + separate + ".sha256\n"), std::string::npos)
      << r.out;

  // A program with its record filled in, then the package at 64 KiB.
  Bytes installer(65536, 0x90);
  const std::string record = mpqbuild::blankSealRecord();
  std::copy(record.begin(), record.end(), installer.begin() + 100);
  mpq::writeSeal({65536, package.size(), mpq::sha256(package.data(), package.size())},
                 installer.data() + 100 + mpq::kSealMarkSize);
  installer.insert(installer.end(), package.begin(), package.end());
  const std::string exe = dir.path("setup.exe");
  writeBytes(exe, installer);
  r = tool(dir, {"test", exe});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "0 tested, 0 bad, 0 absent\n");
  installer[65536 + 2] ^= 1;  // the header's mark
  writeBytes(exe, installer);
  r = tool(dir, {"test", exe});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out.rfind("bad package at 65536, " + std::to_string(package.size()) +
                            " bytes: its digest differs from the installer's record\n",
                        0),
            0u)
      << r.out;
}

TEST(Tool, ADashIsStandardInputOrOutput) {
  // A file added from a redirected file and from a pipe (kept aside until its size is known),
  // names read from standard input, a file extracted to standard output: each gives back the
  // bytes it was given, and no file named "-" appears.
  TempDir dir;
  makeTree(dir);
  ASSERT_EQ(tool(dir, {"build", dir.path("a.mpq"), dir.path("tree")}).exit, 0);  // no list file
  ASSERT_EQ(tool(dir, {"create", dir.path("v.mpq")}).exit, 0);
  const std::string m = quote(BREVANTA_MPQ_TOOL), a = quote(dir.path("a.mpq")), v = quote(dir.path("v.mpq"));
  const std::string random = quote(dir.path("tree/data/random.bin")),
                    armor = quote(dir.path("tree/data/global/excel/armor.txt"));
  writeText(dir.path("names.txt"), "data\\random.bin\r\ninstalled\n");
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"add from a redirected file", m + " add " + v + " data/random.bin - <" + random},
      {"add from a pipe", "cat " + armor + " | " + m + " add " + v + " data/armor.txt -"},
      {"extract to standard output", m + " extract " + v + " data\\\\random.bin - | cmp - " + random},
      {"extract to standard output, the piped file", m + " extract " + v + " DATA/ARMOR.TXT - | cmp - " + armor},
      {"names from standard input", m + " extract " + a + " -d " + quote(dir.path("out")) + " --names - <" +
                                        quote(dir.path("names.txt")) + " && cmp " +
                                        quote(dir.path("out/data/random.bin")) + " " + random},
      {"test with names from standard input",
       m + " test " + a + " --names - <" + quote(dir.path("names.txt")) + " | grep -qx '2 tested, 0 bad, 0 absent'"},
  };
  for (const auto& c : cases) {
    const std::string line = "cd " + quote(dir.dir().string()) + " && (" + c.line + ") 2>" + quote(dir.path("stderr"));
    const int rc = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << c.what << ": " << slurp(dir.path("stderr"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("-")));
}
