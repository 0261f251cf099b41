// brevanta-pack as a program: refusals that name the file and line at fault and leave nothing
// behind, the installer with its package appended, and the subtitle archive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mpq/tmpq.h"
#include "package.h"
#include "seal_mark.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int code = -1;
  std::string err;
};

ToolRun runTool(const std::string& args, const testsupport::TempDir& dir) {
  const std::string errFile = dir / "stderr.txt";
  std::string cmd = std::string(PACK_TOOL) + " " + args + " >/dev/null 2>" + errFile;
  int rc = std::system(cmd.c_str());
  ToolRun r;
  r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  auto bytes = testsupport::readBytes(errFile);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

std::string slurp(const std::string& path) {
  auto b = testsupport::readBytes(path);
  return std::string(b.begin(), b.end());
}

void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Replaces the first occurrence of `from` in a source file.
void edit(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = slurp(path);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << path;
  text.replace(at, from.size(), to);
  spit(path, text);
}

int lineOf(const std::string& path, const std::string& needle) {
  std::string text = slurp(path);
  auto at = text.find(needle);
  return at == std::string::npos
             ? 0
             : 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// A further line of files.txt: a text file from files/ by the name `source`.
void addListed(const std::string& src, const std::string& source) {
  fs::create_directories(src + "/files");
  std::ofstream(src + "/files.txt", std::ios::app) << "data\\local\\brevanta-extra.txt  text \"" << source << "\"\n";
}
int lastLine(const std::string& src) {
  const std::string text = slurp(src + "/files.txt");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

struct Refusal {
  const char* what;
  const char* file;  // relative to the package sources
  std::function<void(const std::string& src)> damage;
  std::function<int(const std::string& src)> line;  // the line the message must name; 0 = the file alone
  const char* reason = "";                          // a part of the message that says why
};

TEST(PackTool, RefusesMalformedSourcesNamingFileAndLine) {
  const std::vector<Refusal> cases = {
      {"signature without a build number", "signature.txt",
       [](const std::string& s) { spit(s + "/signature.txt", "Brevanta FINAL\n"); },
       [](const std::string&) { return 1; }},
      {"font line with a size that is no number", "fonts.txt",
       [](const std::string& s) { edit(s + "/fonts.txt", "12          16", "twelve      16"); },
       [](const std::string& s) { return lineOf(s + "/fonts.txt", "twelve"); }},
      {"Czech message under a key no string has", "po/cs.po",
       [](const std::string& s) { edit(s + "/po/cs.po", "msgctxt \"Q2Name\"", "msgctxt \"Q2Nam\""); },
       [](const std::string& s) { return lineOf(s + "/po/cs.po", "msgctxt \"Q2Nam\""); }, "has another key"},
      {"Czech text with another printf conversion", "po/cs.po",
       [](const std::string& s) { edit(s + "/po/cs.po", "msgstr \"Obtížnost: %s\"", "msgstr \"Obtížnost: %d\""); },
       [](const std::string& s) { return lineOf(s + "/po/cs.po", "Obtížnost: %d"); }, "printf conversions"},
      {"Czech texts of the former layout beside po/cs.po", "strings/strcz.txt",
       [](const std::string& s) { spit(s + "/strings/strcz.txt", "Q2Name\tHořký kořen\n---\n"); },
       [](const std::string&) { return 0; }, "holds the package's Czech"},
      {"range without its second letter", "dict/1citydialogs.dict",
       [](const std::string& s) { edit(s + "/dict/1citydialogs.dict", "S0-S46", "S0-46"); },
       [](const std::string& s) { return lineOf(s + "/dict/1citydialogs.dict", "S0-46"); }},
      {"range past the table's end", "dict/9skills.dict",
       [](const std::string& s) { edit(s + "/dict/9skills.dict", "X301-X302", "X301-X999"); },
       [](const std::string& s) { return lineOf(s + "/dict/9skills.dict", "X999"); }},
      {"redirect to a file the list lacks", "dict/6gamemenu.dict",
       [](const std::string& s) {
         edit(s + "/dict/6gamemenu.dict", ":data\\local\\ui\\eng\\mainmenu.dc6\n",
              ":data\\local\\ui\\eng\\nothing.dc6\n");
       },
       [](const std::string& s) { return lineOf(s + "/dict/6gamemenu.dict", "nothing.dc6"); }},
      // The installer reads no field longer than 127 characters: such a line would be passed over.
      {"redirect from a name longer than the installer reads", "dict/6gamemenu.dict",
       [](const std::string& s) {
         edit(s + "/dict/6gamemenu.dict", "D2data.mpq:data\\local\\ui\\eng\\mainmenu.dc6:",
              "D2data.mpq:data\\local\\ui\\eng\\" + std::string(120, 'm') + ".dc6:");
       },
       [](const std::string& s) { return lineOf(s + "/dict/6gamemenu.dict", "mmmm.dc6"); }, "passes this line over"},
      {"unknown file recipe", "files.txt",
       [](const std::string& s) { edit(s + "/files.txt", "metrics font16", "metrics font99"); },
       [](const std::string& s) { return lineOf(s + "/files.txt", "font99"); }},
      {"missing source", "strings/expen.txt", [](const std::string& s) { fs::remove(s + "/strings/expen.txt"); },
       [](const std::string&) { return 0; }},
      // Sources from outside the tree, or that cannot be read whole: refused with their line.
      {"a name that steps out of the tree", "files.txt",
       [](const std::string& s) {
         spit(s + "/../secret.txt", "private\n");
         addListed(s, "../../secret.txt");
       },
       lastLine, "leads out of the source tree"},
      {"an absolute name", "files.txt", [](const std::string& s) { addListed(s, s + "/signature.txt"); }, lastLine,
       "an absolute name"},
      {"a link that leads out of the tree", "files.txt",
       [](const std::string& s) {
         spit(s + "/../secret.txt", "private\n");
         addListed(s, "notes.txt");
         fs::create_symlink(s + "/../secret.txt", s + "/files/notes.txt");
       },
       lastLine, "a link leads out of the source tree"},
      {"a link to a device", "files.txt",
       [](const std::string& s) {
         addListed(s, "zero.txt");
         fs::create_symlink("/dev/zero", s + "/files/zero.txt");
       },
       lastLine, "a link leads out of the source tree"},
      {"a pipe", "files.txt",
       [](const std::string& s) {
         addListed(s, "pipe.txt");
         ::mkfifo((s + "/files/pipe.txt").c_str(), 0600);
       },
       lastLine, "is not a regular file"},
      {"a source larger than a package's file may be", "files.txt",
       [](const std::string& s) {
         addListed(s, "huge.txt");
         spit(s + "/files/huge.txt", "");
         fs::resize_file(s + "/files/huge.txt", pack::kSourceLimit + 1);  // sparse: no disk used
       },
       lastLine, "more than a file of the package may hold"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string src = dir / "package";
    fs::copy(std::string(PACK_ASSETS) + "/package", src, fs::copy_options::recursive);
    c.damage(src);
    const std::string out = dir / "zorvakin.mpq";
    ToolRun r = runTool(src + " " + out, dir);
    EXPECT_EQ(r.code, 1);
    int line = c.line(src);
    std::string where = src + "/" + c.file + (line ? ":" + std::to_string(line) + ":" : ":");
    EXPECT_EQ(r.err.rfind("error: " + where, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".part"));
  }
}

// A listed name the package will not carry is allowed (the installer skips it, or a dictionary's
// redirect takes it from a game archive) and warned about, naming the file and the line; the
// name stays in the package's file list and no file of that name is packed.
TEST(PackTool, WarnsAboutAListedNameThePackageDoesNotCarry) {
  testsupport::TempDir dir;
  const std::string src = dir / "package";
  fs::copy(std::string(PACK_ASSETS) + "/package", src, fs::copy_options::recursive);
  {
    std::ofstream list(src + "/files.txt", std::ios::app);
    list << "data\\local\\ui\\eng\\fromgame.dc6        absent\n";
  }
  const std::string out = dir / "zorvakin.mpq";
  ToolRun r = runTool(src + " " + out, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string where = src + "/files.txt:" + std::to_string(lineOf(src + "/files.txt", "fromgame.dc6")) + ": ";
  EXPECT_EQ(r.err, "warning: " + where +
                       "the list names data\\local\\ui\\eng\\fromgame.dc6, which the package does not carry\n");
  mpq::TMPQ package(out.c_str(), nullptr, 0);
  ASSERT_EQ(package.status, 0);
  EXPECT_EQ(package.FindFile("installer\\files\\data\\local\\ui\\eng\\fromgame.dc6"), 0u);
  package.ReadFile("installer\\files\\dirlist", nullptr);
  ASSERT_EQ(package.status, 0);
  const std::string list(reinterpret_cast<const char*>(package.fileData), package.fileLength);
  EXPECT_NE(list.find("data\\local\\ui\\eng\\fromgame.dc6\r\n"), std::string::npos);
}

// A file that cannot be read or written is named with the system's reason, and no part is left.
TEST(PackTool, AFileThatCannotBeReadOrWrittenGivesTheReason) {
  testsupport::TempDir dir;
  const std::string folder = dir / "taken.ico";
  fs::create_directories(folder + "/inside");
  ToolRun written = runTool("--icon " + folder, dir);
  EXPECT_EQ(written.code, 1);
  EXPECT_EQ(written.err, "error: " + folder + ": cannot be written: " + std::strerror(EISDIR) + "\n");
  EXPECT_FALSE(fs::exists(folder + ".part"));

  const std::string missing = dir / "no-package";
  ToolRun read = runTool(missing + " " + (dir / "out.mpq"), dir);
  EXPECT_EQ(read.code, 1);
  EXPECT_NE(read.err.find(": cannot be read: " + std::string(std::strerror(ENOENT)) + "\n"), std::string::npos)
      << read.err;
}

// The machines that build the package install fonts-dejavu-core only: its six faces suffice.
TEST(PackTool, BuildsFromTheCoreDejaVuFacesAlone) {
  testsupport::TempDir dir;
  const std::string fonts = dir / "fonts";
  fs::create_directories(fonts);
  for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                           "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"})
    fs::copy_file(std::string(BREVANTA_FONT_DIR) + "/" + face, fonts + "/" + face);
  const std::string out = dir / "zorvakin.mpq";
  ToolRun r = runTool(std::string(PACK_ASSETS) + "/package " + out + " --fonts " + fonts, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(out));
  // Without the faces the build stops and says which one it misses.
  fs::remove(fonts + "/DejaVuSerif-Bold.ttf");
  r = runTool(std::string(PACK_ASSETS) + "/package " + out + ".2 --fonts " + fonts, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("DejaVuSerif-Bold.ttf"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out + ".2"));
}

TEST(PackTool, WrongUsageFails) {
  testsupport::TempDir dir;
  // A command line the tool cannot take is wrong usage (2); a value it refuses is an error (1).
  EXPECT_EQ(runTool("", dir).code, 2);
  EXPECT_EQ(runTool("--append only-one", dir).code, 2);
  EXPECT_EQ(runTool("--append --digest a b c", dir).code, 2);
  EXPECT_EQ(runTool("--digest --fonts x a", dir).code, 2);
  EXPECT_EQ(runTool("--subtitles a b --video-size 3", dir).code, 1);
}

TEST(PackTool, AppendOffsetIsHalfAMegabyteOrTheNext64KiBoundary) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 524288},      {1000, 524288},   {524287, 524288},
                                                           {524288, 524288}, {524289, 589824}, {655360, 655360},
                                                           {700000, 720896}};
  for (auto [size, offset] : cases) EXPECT_EQ(pack::appendOffset(size), offset) << size;
}

std::string subtitleArchive(const testsupport::TempDir& dir, const std::string& name, int videoSize) {
  const std::string out = dir / name;
  ToolRun r = runTool(
      "--subtitles " + std::string(PACK_ASSETS) + "/subtitles " + out + " --video-size " + std::to_string(videoSize),
      dir);
  EXPECT_EQ(r.code, 0) << r.err;
  return out;
}

TEST(PackTool, SubtitleArchiveHoldsTheSixVideosAndItsSignature) {
  testsupport::TempDir dir;
  const std::string out = subtitleArchive(dir, "tormelvix.mpq", 5000);
  auto a = std::make_unique<mpq::TMPQ>(out.c_str(), nullptr, 0);
  ASSERT_EQ(a->status, 0);
  EXPECT_EQ(a->CountFiles(), 8u);  // and the list of the videos' digests
  for (const std::string& m : pack::movieNames()) {
    const std::string name = "installer\\movies\\" + m + ".bik";
    EXPECT_EQ(a->FileSize(name.c_str()), 5000u) << m;
    a->ReadFile(name.c_str(), nullptr);
    ASSERT_EQ(a->status, 0);
    EXPECT_EQ(std::memcmp(a->fileData, "BIK", 3), 0);
  }
  a->ReadFile("installer\\movies\\signature", nullptr);
  ASSERT_EQ(a->status, 0);
  EXPECT_GT(a->fileLength, 0u);
}

// The subtitle archive written as its videos are made holds the bytes the builder in memory
// gives, for a video of a few sectors and one that ends inside a sector.
TEST(PackTool, StreamedSubtitleArchiveIsTheBuildersByteForByte) {
  for (int videoSize : {12288, 10001}) {
    testsupport::TempDir dir;
    const std::string streamed = subtitleArchive(dir, "tormelvix.mpq", videoSize);
    pack::PackageContents contents;
    pack::Fault fault;
    ASSERT_TRUE(pack::collectSubtitles(std::string(PACK_ASSETS) + "/subtitles", static_cast<std::uint32_t>(videoSize),
                                       contents, fault));
    const std::string whole = dir / "whole.mpq";
    ASSERT_TRUE(pack::writeArchive(contents, whole, fault)) << fault.message();
    EXPECT_EQ(slurp(streamed), slurp(whole)) << videoSize;
  }
}

// An installer whose bytes hold a rejected look-alike of an archive header at a 4-byte boundary.
std::string fakeInstaller(const testsupport::TempDir& dir, std::size_t size, bool plausibleDecoy) {
  std::string bytes(size, '\x90');
  const std::string record = mpqbuild::blankSealRecord();
  bytes.replace(64, record.size(), record);
  const std::size_t at = 4096;
  std::memcpy(&bytes[at], "MPQ\x1A", 4);
  std::memset(&bytes[at + 4], 0, 28);
  if (plausibleDecoy) {
    // archiveSize 100, one hash and one block entry: the engine would take it.
    bytes[at + 8] = 100;
    bytes[at + 24] = 1;
    bytes[at + 28] = 1;
  }
  const std::string path = dir / "brevanta.exe";
  spit(path, bytes);
  return path;
}

TEST(PackTool, AppendedPackageOpensThroughTheInstallerAsHost) {
  for (std::size_t size : {std::size_t{30000}, std::size_t{600000}}) {
    SCOPED_TRACE(size);
    testsupport::TempDir dir;
    const std::string package = subtitleArchive(dir, "package.mpq", 3000);
    const std::string installer = fakeInstaller(dir, size, false);
    const std::string out = dir / "setup.exe";
    ToolRun r = runTool("--append " + installer + " " + package + " " + out, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    // The installer opens its package by name with its own path as the host file.
    auto a = std::make_unique<mpq::TMPQ>((dir / "zorvakin.mpq").c_str(), out.c_str(), 0);
    ASSERT_EQ(a->status, 0);
    EXPECT_EQ(a->archiveOffset, pack::appendOffset(size));
    EXPECT_EQ(a->archiveOffset % 4, 0u);
    a->ReadFile("installer\\movies\\signature", nullptr);
    EXPECT_EQ(a->status, 0);
    // The program's own bytes come first, unchanged but for the record of the package's place
    // and digest.
    auto written = testsupport::readBytes(out);
    auto original = testsupport::readBytes(installer);
    const std::size_t record = 64 + mpq::kSealMarkSize;
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + record, written.begin()));
    EXPECT_TRUE(std::equal(original.begin() + record + mpq::kSealSize, original.end(),
                           written.begin() + record + mpq::kSealSize));
    const mpq::Seal seal = mpq::readSeal(written.data() + record);
    EXPECT_EQ(seal.offset, pack::appendOffset(size));
    EXPECT_EQ(seal.length, fs::file_size(package));
    EXPECT_EQ(seal.digest, mpq::digestOfPath(package));
  }
}

TEST(PackTool, AppendRefusesAnInstallerWhoseBytesTheEngineTakesForAHeader) {
  testsupport::TempDir dir;
  const std::string package = subtitleArchive(dir, "package.mpq", 3000);
  const std::string installer = fakeInstaller(dir, 30000, true);
  const std::string out = dir / "setup.exe";
  ToolRun r = runTool("--append " + installer + " " + package + " " + out, dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: " + out + ": the archive engine", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(out + ".part"));
}

}  // namespace
