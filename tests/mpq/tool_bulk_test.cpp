// brevanta-mpq on whole folders and large files: extracting a whole archive into a folder and
// back, names that would lead out of it, outputs replaced only when whole, streamed builds whose
// bytes are the builder's, and memory that stays flat whatever the size of a file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "helpers.h"
#include "tool_run.h"

using namespace mpqtest;
namespace fs = std::filesystem;

namespace {

// Every regular file below `root`, by its path relative to it, with its bytes.
std::map<std::string, Bytes> tree(const fs::path& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = readBytes(e.path().string());
  return out;
}

// A folder with nested folders, empty and large files, text and binary.
std::map<std::string, Bytes> makeFolder(const fs::path& root) {
  std::map<std::string, Bytes> files = {
      {"data/global/excel/armor.txt", text(20000)},
      {"data/global/excel/weapons.txt", text(7000)},
      {"data/global/ui/loading.dc6", pattern(9000, 3)},
      {"data/local/lng/eng/string.tbl", pattern(70000, 4)},
      {"installed", text(7)},
      {"empty.bin", {}},
      {"Movies/intro.bik", pattern(300000, 5)},
  };
  for (const auto& [name, bytes] : files) {
    fs::create_directories((root / name).parent_path());
    writeBytes((root / name).string(), bytes);
  }
  return files;
}

}  // namespace

TEST(ToolFolders, ExtractToAFolderGivesBackTheBuiltFolder) {
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--encrypt", "--adjust"}, {"--compress", "implode", "--encrypt"}, {"--compress", "huffman"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "plain" : mode[0] + " " + mode[1]);
    TempDir dir;
    const auto files = makeFolder(dir.dir() / "tree");
    std::vector<std::string> args = {"build", dir.path("a.mpq"), dir.path("tree"), "--listfile"};
    args.insert(args.end(), mode.begin(), mode.end());
    ASSERT_EQ(tool(dir, args).exit, 0);

    Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("out")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(tree(dir.dir() / "out"), files);  // byte for byte, and nothing more (no list file)

    // Wildcards, '/' and '\' alike, letters in any case; each file once.
    r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("some"), "data/global/*", "*.BIK",
                   "data\\global\\excel\\*"});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::map<std::string, Bytes> expected;
    for (const auto& [name, bytes] : files)
      if (name.rfind("data/global/", 0) == 0 || name == "Movies/intro.bik") expected[name] = bytes;
    EXPECT_EQ(tree(dir.dir() / "some"), expected);

    r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("none"), "*.wav"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("no name in the archive matches"), std::string::npos) << r.err;
  }
}

TEST(ToolFolders, NamesFromTheNamesFileWhenTheArchiveListsNone) {
  mpqbuild::ArchiveBuilder b;
  b.add("data\\a.txt", text(100));
  b.add("data\\sub\\b.bin", pattern(5000));
  TempDir dir;
  writeBytes(dir.path("a.mpq"), build(b));
  // Without names nothing can be extracted, and that is said rather than called done.
  Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("bare")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("give --names"), std::string::npos) << r.err;
  writeBytes(dir.path("names"), Bytes{'d', 'a', 't', 'a', '/', 's', 'u', 'b', '/', 'b', '.', 'b', 'i', 'n', '\n'});
  r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("out"), "--names", dir.path("names")});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(tree(dir.dir() / "out"), (std::map<std::string, Bytes>{{"data/sub/b.bin", pattern(5000)}}));
}

TEST(ToolFolders, AHostileListFileWritesNothingOutsideTheFolder) {
  // Names that lead out of the folder, a drive, a stream, an absolute path, and a folder of the
  // extraction that is a link to the outside.
  const std::vector<std::string> hostile = {
      "..\\escaped.txt",
      "a\\..\\..\\escaped2.txt",
      "\\absolute.txt",
      "/absolute2.txt",
      "C:\\drive.txt",
      "C:drive2.txt",
      "ok.txt:stream",
      "a\\\\double.txt",
      ".\\dot.txt",
      "link\\through.txt",
      "..",
      "",
  };
  mpqbuild::ArchiveBuilder b;
  std::string list;
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    if (!hostile[i].empty()) b.add(hostile[i], pattern(10, static_cast<std::uint32_t>(i)));
    list += hostile[i] + "\r\n";
  }
  b.add("data\\ok.txt", text(10));
  list += "data\\ok.txt\r\n";
  b.add("(listfile)", Bytes(list.begin(), list.end()));
  TempDir dir;
  writeBytes(dir.path("a.mpq"), build(b));
  fs::create_directories(dir.dir() / "x" / "out");
  fs::create_directories(dir.dir() / "outside");
  fs::create_directory_symlink(dir.dir() / "outside", dir.dir() / "x" / "out" / "link");
  const auto before = tree(dir.dir());

  Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("x/out")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("skipped ..\\escaped.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipped C:\\drive.txt"), std::string::npos) << r.err;
  // The one good name came out; nothing else was written anywhere.
  auto after = tree(dir.dir());
  after.erase("stdout");
  after.erase("stderr");
  auto expected = before;
  expected.erase("stdout");
  expected.erase("stderr");
  expected["x/out/data/ok.txt"] = text(10);
  EXPECT_EQ(after, expected);
  EXPECT_TRUE(fs::is_empty(dir.dir() / "outside"));
}

TEST(ToolFolders, AnExistingOutputIsReplacedOnlyByAWholeFile) {
  TempDir dir;
  mpqbuild::ArchiveBuilder b;
  Bytes data = pattern(5000);
  b.addSectors("short.bin", 5000, {Bytes(data.begin(), data.begin() + 4096), Bytes{0x02, 1, 2, 3}},
               mpq::kFlagFile | mpq::kFlagTypeByte);
  b.add("fine.bin", pattern(10));
  b.add("(listfile)",
        Bytes{'s', 'h', 'o', 'r', 't', '.', 'b', 'i', 'n', '\n', 'f', 'i', 'n', 'e', '.', 'b', 'i', 'n', '\n'});
  writeBytes(dir.path("a.mpq"), build(b));
  const Bytes archive = readBytes(dir.path("a.mpq"));
  const Bytes kept = text(33);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a mistyped name",
       {"extract", dir.path("a.mpq"), "shrot.bin", dir.path("out.bin")},
       "no such name in the archive"},
      {"a damaged file", {"extract", dir.path("a.mpq"), "short.bin", dir.path("out.bin")}, "does not unpack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(dir.path("out.bin"), kept);
    Outcome r = tool(dir, c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(readBytes(dir.path("out.bin")), kept);
    EXPECT_FALSE(fs::exists(dir.path("out.bin.brevanta-mpq.tmp")));
  }
  // A good file replaces it.
  ASSERT_EQ(tool(dir, {"extract", dir.path("a.mpq"), "fine.bin", dir.path("out.bin")}).exit, 0);
  EXPECT_EQ(readBytes(dir.path("out.bin")), pattern(10));

  // The archive itself, under any spelling, is never the output.
  fs::create_symlink(dir.path("a.mpq"), dir.path("alias.mpq"));
  for (const std::string& out : {dir.path("a.mpq"), dir.path("./a.mpq"), dir.path("alias.mpq")}) {
    Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "fine.bin", out});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("is the archive itself"), std::string::npos) << r.err;
    EXPECT_EQ(readBytes(dir.path("a.mpq")), archive);
  }

  // Into a folder: the damaged file leaves its old copy, the good one replaces its own.
  fs::create_directories(dir.dir() / "out");
  writeBytes(dir.path("out/short.bin"), kept);
  writeBytes(dir.path("out/fine.bin"), kept);
  Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "-d", dir.path("out")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(readBytes(dir.path("out/short.bin")), kept);
  EXPECT_EQ(readBytes(dir.path("out/fine.bin")), pattern(10));
  EXPECT_EQ(tree(dir.dir() / "out").size(), 2u);  // no work file stays
}

TEST(ToolFolders, NamesWithSlashesAreStoredWithBackslashes) {
  TempDir dir;
  writeBytes(dir.path("foo.txt"), text(50));
  ASSERT_EQ(tool(dir, {"create", dir.path("a.mpq")}).exit, 0);
  ASSERT_EQ(tool(dir, {"add", dir.path("a.mpq"), "data/global/excel/foo.txt", dir.path("foo.txt")}).exit, 0);
  auto a = open(dir.path("a.mpq"));
  EXPECT_EQ(readFile(*a, "data\\global\\excel\\foo.txt").bytes, text(50));
  EXPECT_EQ(a->FindFile("data/global/excel/foo.txt"), 0u);
  Outcome r = tool(dir, {"extract", dir.path("a.mpq"), "data/global/excel/foo.txt"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), text(50));
  EXPECT_EQ(tool(dir, {"extract", dir.path("a.mpq"), "(listfile)"}).out,
            "(listfile)\r\ndata\\global\\excel\\foo.txt\r\n");
  ASSERT_EQ(tool(dir, {"remove", dir.path("a.mpq"), "data/global/excel/foo.txt"}).exit, 0);
  EXPECT_EQ(open(dir.path("a.mpq"))->FindFile("data\\global\\excel\\foo.txt"), 0u);
}

TEST(ToolFolders, BuildWritesWhatTheBuilderWrites) {
  // The streamed build and the builder in memory agree byte for byte, in every storage; the
  // 300000-byte file is large enough to be written sector by sector behind room for its offset
  // table, the others are laid out whole first.
  struct Mode {
    std::vector<std::string> args;
    mpqbuild::Storage storage;
    mpqbuild::FileOptions options;
  } modes[] = {
      {{}, mpqbuild::Storage::plain, {}},
      {{"--encrypt"}, mpqbuild::Storage::encrypted, {}},
      {{"--encrypt", "--adjust"}, mpqbuild::Storage::encryptedAdjusted, {}},
      {{"--compress", "implode", "--encrypt", "--adjust"},
       mpqbuild::Storage::imploded,
       {.encrypt = true, .adjust = true}},
      {{"--compress", "implode-ascii"}, mpqbuild::Storage::imploded, {.ascii = true}},
      {{"--compress", "huffman", "--encrypt"}, mpqbuild::Storage::huffman, {.encrypt = true}},
  };
  TempDir dir;
  const auto files = makeFolder(dir.dir() / "tree");
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.args.empty() ? "plain" : m.args[0]);
    std::vector<std::string> args = {"build", dir.path("a.mpq"), dir.path("tree"), "--listfile", "--sector-shift", "2"};
    args.insert(args.end(), m.args.begin(), m.args.end());
    Outcome r = tool(dir, args);
    ASSERT_EQ(r.exit, 0) << r.err;
    std::map<std::string, Bytes> sorted;  // by the archive's name, as the build orders them
    for (const auto& [name, bytes] : files) {
      std::string n = name;
      std::replace(n.begin(), n.end(), '/', '\\');
      sorted[n] = bytes;
    }
    mpqbuild::ArchiveBuilder b({1024, 2, true});
    for (const auto& [name, bytes] : sorted) ASSERT_TRUE(b.add(name, bytes, m.storage, m.options)) << b.error();
    EXPECT_EQ(readBytes(dir.path("a.mpq")), build(b));
  }
}

TEST(ToolFolders, TableSizesAndAFullTableSayWhatHappened) {
  TempDir dir;
  ASSERT_EQ(tool(dir, {"create", dir.path("big.mpq"), "--files", "5000"}).exit, 0);
  EXPECT_NE(tool(dir, {"info", dir.path("big.mpq")}).out.find("8192 entries"), std::string::npos);
  ASSERT_EQ(tool(dir, {"create", dir.path("small.mpq"), "--hash-size", "4"}).exit, 0);
  writeBytes(dir.path("f"), text(5));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(tool(dir, {"add", dir.path("small.mpq"), "f" + std::to_string(i), dir.path("f")}).exit, 0);
  const Bytes before = readBytes(dir.path("small.mpq"));
  Outcome r = tool(dir, {"add", dir.path("small.mpq"), "f3", dir.path("f")});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("the hash table is full (4 entries)"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(dir.path("small.mpq")), before);

  // A build whose names cannot fit is refused before it reads or writes anything.
  fs::create_directories(dir.dir() / "tree");
  for (int i = 0; i < 5; ++i) writeBytes(dir.path("tree/f" + std::to_string(i)), text(5));
  r = tool(dir, {"build", dir.path("b.mpq"), dir.path("tree"), "--hash-size", "4"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("5 names do not fit the hash table of 4 entries"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path("b.mpq")));
}

TEST(ToolFolders, MemoryStaysFlatForALargeFile) {
  // A 256 MiB file (sparse: quick to make and to read) built, added and tested: no process
  // holds it, or any large part of it, in memory.
  TempDir dir;
  fs::create_directories(dir.dir() / "tree");
  constexpr std::uintmax_t kSize = 256u << 20;
  { std::ofstream(dir.path("tree/movie.bik")).put('x'); }
  fs::resize_file(dir.path("tree/movie.bik"), kSize);
  // Each tool's peak is its own: measured from a small process, not from this test's, whose
  // pages a process started from it counts until it execs.
  long peak[4] = {};
  ASSERT_EQ(tool(dir, {"build", dir.path("a.mpq"), dir.path("tree"), "--listfile"}, &peak[0]).exit, 0);
  ASSERT_EQ(tool(dir, {"create", dir.path("b.mpq")}).exit, 0);
  Outcome r = tool(dir, {"add", dir.path("b.mpq"), "data\\movie.bik", dir.path("tree/movie.bik")}, &peak[1]);
  ASSERT_EQ(r.exit, 0) << r.err;
  r = tool(dir, {"test", dir.path("a.mpq")}, &peak[2]);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("2 tested, 0 bad"), std::string::npos) << r.out;
  r = tool(dir, {"test", dir.path("b.mpq")}, &peak[3]);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("2 tested, 0 bad"), std::string::npos) << r.out;
  const char* what[] = {"build", "add", "test of the built archive", "test of the added one"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(peak[i], 0) << what[i] << ": no figure";
    EXPECT_LT(peak[i], 64 * 1024) << what[i] << ": " << peak[i] << " KiB";  // ru_maxrss is in KiB
  }
  EXPECT_EQ(open(dir.path("b.mpq"))->FileSize("data\\movie.bik"), kSize);
}
