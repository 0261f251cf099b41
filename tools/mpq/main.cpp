// brevanta-mpq: looks into, extracts from, builds and changes MPQ archives with the installer's
// own engine. Exit 0 on success; on failure exit 1 with "error: <operation> status <code>" on
// stderr and a line naming the file and the reason; exit 2 for a command line it does not
// understand.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mpq/digest.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"
#include "seal_mark.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Archive = std::unique_ptr<mpq::TMPQ>;

const char* kListfile = "(listfile)";

int usage() {
  std::fputs(
      "usage: brevanta-mpq info ARCHIVE\n"
      "       brevanta-mpq list ARCHIVE [--names LISTFILE]\n"
      "       brevanta-mpq extract ARCHIVE NAME [OUT]\n"
      "       brevanta-mpq test ARCHIVE [--names LISTFILE]\n"
      "       brevanta-mpq build OUT.mpq DIR [--compress none|implode|implode-ascii|huffman|wave] [--encrypt]\n"
      "                    [--adjust] [--hash-size N] [--sector-shift S] [--listfile]\n"
      "       brevanta-mpq create ARCHIVE [--hash-size N] [--sector-shift S]\n"
      "       brevanta-mpq add ARCHIVE NAME FILE [--adjust]\n"
      "       brevanta-mpq remove ARCHIVE NAME\n"
      "       brevanta-mpq copy SOURCE NAME TARGET [TARGETNAME] [--adjust]\n",
      stderr);
  return 2;
}

// Why an operation on `file` failed, in words: the system's reason when the system gave one,
// else what the engine's status means.
std::string reason(const std::string& operation, std::int32_t status, int systemError) {
  if (systemError != 0 && (status == mpq::kFileFailed || status == mpq::kNoMemory || status == mpq::kTableFailed))
    return std::strerror(systemError);
  switch (status) {
    case mpq::kNoMemory: return "out of memory";
    case mpq::kFileFailed: return "cannot be read or written";
    case mpq::kNotFound:
      if (operation == "open") return "not an archive";
      if (operation == "add" || operation == "copy into") return "the name is already in the archive";
      return "no such name in the archive";
    case mpq::kNotWritable: return "the archive cannot be written (read-only, inside another file, or laid out otherwise)";
    case mpq::kNotAFile: return "the entry is not a file";
    case mpq::kBadArgument: return "a damaged entry, or the hash table is full";
    case mpq::kTableFailed: return "the archive's tables cannot be read";
    case mpq::kBadData: return "a file that does not unpack to its full size (damaged or of an unknown kind)";
    default: return "failed";
  }
}

// "error: <operation> status <code>", then the file and the reason on a line of their own.
int fail(const char* operation, std::int32_t status, const std::string& file) {
  const int systemError = errno;
  const std::string shown(operation, std::strcspn(operation, " "));  // "copy into" is a copy
  std::fprintf(stderr, "error: %s status %d\n%s: %s\n", shown.c_str(), status, file.c_str(),
               reason(operation, status, systemError).c_str());
  return 1;
}

// Inside the program texts are Windows-1250; the terminal speaks UTF-8.
std::string fromTerminal(const std::string& s) { return platform::fromUtf8(s).value_or(s); }
std::string toTerminal(const std::string& s) { return platform::toUtf8(s); }

Archive openArchive(const std::string& path, bool writable) {
  return Archive(new mpq::TMPQ(fromTerminal(path).c_str(), nullptr, writable ? 1 : 0));
}

// Writes a whole file, every write and the close checked; a file that could not be written
// whole is removed again (errno keeps the reason).
bool writeWhole(const std::string& path, const Bytes& bytes) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fflush(f) == 0 && ok;
  const int flushError = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    const int systemError = flushError ? flushError : errno;
    std::remove(path.c_str());
    errno = systemError;
  }
  return ok;
}

// A changed archive is written as a copy beside it that takes its place only once every step
// has succeeded: a full disk or a size limit half-way leaves the archive as it was.
class WorkingCopy {
 public:
  explicit WorkingCopy(const std::string& archive)
      : archive_(fromTerminal(archive)), work_(fromTerminal(archive) + ".brevanta-mpq.tmp") {}
  ~WorkingCopy() {
    if (!done_) platform::removeEntry(work_);
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  // The copy opened writable; an archive with a nonzero status when it cannot be made.
  Archive open() {
    if (!copy()) {
      Archive a(new mpq::TMPQ(nullptr, nullptr, 0));
      a->status = mpq::kFileFailed;
      return a;
    }
    return Archive(new mpq::TMPQ(work_.c_str(), nullptr, 1));
  }
  // Closes the copy and moves it over the archive; false (the archive untouched) when that fails.
  bool commit(Archive& a) {
    const bool flushed = !a->file || std::fflush(a->file) == 0;
    a->Close();
    if (!flushed || !platform::renameFile(work_, archive_)) return false;
    done_ = true;
    return true;
  }

 private:
  bool copy() {
    std::FILE* in = platform::openFile(archive_, "rb");
    if (!in) return false;
    std::FILE* out = platform::createNewFile(work_);
    bool ok = out != nullptr;
    std::vector<char> buffer(1u << 16);
    while (ok) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) ok = false;
      if (n < buffer.size()) break;
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
  }

  std::string archive_, work_;
  bool done_ = false;
};

std::optional<Bytes> readHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Names in a list file: one a line, CR LF or LF.
std::vector<std::string> splitNames(const std::uint8_t* data, std::size_t length) {
  std::vector<std::string> names;
  std::string cur;
  for (std::size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\r' || c == '\n') {
      if (!cur.empty()) names.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) names.push_back(cur);
  return names;
}

std::vector<std::string> archiveListfile(mpq::TMPQ& a) {
  if (!a.FindFile(kListfile)) return {};
  a.ReadFile(kListfile, nullptr);
  if (a.status != 0) return {};
  return splitNames(a.fileData, a.fileLength);
}

void give(mpq::TMPQ& a, const Bytes& data) {
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(data.size(), 1)));
  if (bytes && !data.empty()) std::memcpy(bytes, data.data(), data.size());
  a.GiveFileData(bytes, bytes ? static_cast<std::uint32_t>(data.size()) : 0);
}

// Keeps the archive's own "(listfile)", when it has one, in step with a name added or removed.
std::int32_t updateListfile(mpq::TMPQ& a, const std::string& name, bool added) {
  std::uint32_t block = a.FindFile(kListfile);
  if (!block || mpqbuild::sameArchiveName(name, kListfile)) return 0;
  std::vector<std::string> names = archiveListfile(a);
  if (a.status != 0) return a.status;
  auto same = [&](const std::string& n) { return mpqbuild::sameArchiveName(n, name); };
  bool listed = std::any_of(names.begin(), names.end(), same);
  if (added == listed) return 0;
  if (added)
    names.push_back(name);
  else
    names.erase(std::remove_if(names.begin(), names.end(), same), names.end());
  Bytes content;
  for (const std::string& n : names) {
    content.insert(content.end(), n.begin(), n.end());
    content.push_back('\r');
    content.push_back('\n');
  }
  std::uint8_t adjust = (a.blockTable[block - 1].flags & mpq::kFlagAdjusted) ? 1 : 0;
  a.RemoveFile(kListfile);
  if (a.status != 0) return a.status;
  give(a, content);
  a.AddFile(kListfile, adjust);
  return a.status;
}

bool powerOfTwo(unsigned long v) { return v != 0 && (v & (v - 1)) == 0; }

struct Options {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // --name VALUE
  std::set<std::string> flags;                 // --name
};

std::optional<Options> parse(int argc, char** argv, const std::set<std::string>& withValue,
                             const std::set<std::string>& plain) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && a.size() > 2) {
      if (withValue.count(a)) {
        if (i + 1 >= argc) return std::nullopt;
        o.values[a] = argv[++i];
      } else if (plain.count(a)) {
        o.flags.insert(a);
      } else {
        return std::nullopt;
      }
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

std::optional<unsigned long> number(const Options& o, const std::string& key, unsigned long fallback) {
  auto it = o.values.find(key);
  if (it == o.values.end()) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(it->second.c_str(), &end, 10);
  if (it->second.empty() || *end) return std::nullopt;
  return v;
}

int cmdInfo(const Options& o) {
  if (o.positional.size() != 1) return usage();
  Archive a = openArchive(o.positional[0], false);
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  const mpq::ArchiveHeader& h = a->header;
  std::printf("archive offset: %u\n", a->archiveOffset);
  std::printf("signature: 0x%08X\n", h.signature);
  std::printf("header size: %u\n", h.headerSize);
  std::printf("archive size: %u\n", h.archiveSize);
  std::printf("format version: %u\n", h.formatVersion);
  std::printf("sector shift: %u\n", h.sectorShift);
  std::printf("sector size: %llu\n", static_cast<unsigned long long>(a->SectorSize()));
  std::printf("hash table: position %u, %u entries\n", h.hashTablePos, h.hashTableCount);
  std::printf("block table: position %u, %u entries\n", h.blockTablePos, h.blockTableCount);
  std::printf("files: %u\n", a->CountFiles());
  return 0;
}

int cmdList(const Options& o) {
  if (o.positional.size() != 1) return usage();
  Archive a = openArchive(o.positional[0], false);
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::vector<std::string> names = archiveListfile(*a);
  names.push_back(kListfile);
  if (auto it = o.values.find("--names"); it != o.values.end()) {
    auto bytes = readHostFile(it->second);
    if (!bytes) return fail("names", mpq::kFileFailed, it->second);
    for (std::string& n : splitNames(bytes->data(), bytes->size())) names.push_back(fromTerminal(n));
  }
  std::map<std::uint32_t, std::string> byBlock;
  for (const std::string& n : names) {
    std::uint32_t b = a->FindFile(n.c_str());
    if (b && !byBlock.count(b - 1)) byBlock[b - 1] = n;
  }
  for (std::uint32_t i = 0; i < a->header.blockTableCount; ++i) {
    const mpq::BlockEntry& e = a->blockTable[i];
    auto it = byBlock.find(i);
    std::printf("%u %u %u %u 0x%08X%s%s\n", i, e.position, e.storedSize, e.fileSize, e.flags,
                it == byBlock.end() ? "" : " ", it == byBlock.end() ? "" : toTerminal(it->second).c_str());
  }
  return 0;
}

int cmdExtract(const Options& o) {
  if (o.positional.size() != 2 && o.positional.size() != 3) return usage();
  Archive a = openArchive(o.positional[0], false);
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::string name = fromTerminal(o.positional[1]);
  if (o.positional.size() == 3 && o.positional[2] != "-") {
    const std::string out = fromTerminal(o.positional[2]);
    errno = 0;
    a->ReadFile(name.c_str(), out.c_str());
    if (a->status != 0) {
      const int systemError = errno;
      // Nothing short stays behind (a device such as a terminal is left alone).
      if (platform::fileExists(out)) platform::deleteFile(out);
      errno = systemError;
      return fail("extract", a->status, a->status == mpq::kFileFailed && systemError ? o.positional[2] : o.positional[0]);
    }
    return 0;
  }
  // Streamed sector by sector: the file is never held whole. A failure part-way has already
  // written what came before it (a pipe cannot take it back); the exit status tells.
  static char buffer[1u << 18];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  errno = 0;
  a->ReadFileTo(name.c_str(), stdout);
  if (a->status != 0) {
    const bool writeFailed = std::ferror(stdout) || errno == ENOSPC || errno == EPIPE || errno == EFBIG;
    return fail("extract", a->status, a->status == mpq::kFileFailed && writeFailed ? "standard output" : o.positional[0]);
  }
  return 0;
}

// The installer's record of its package, when ARCHIVE is an installer: found by its mark in the
// program's bytes (the first 64 MiB; a program is smaller).
std::optional<mpq::Seal> installerSeal(const std::string& path) {
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return std::nullopt;
  std::string head(64u << 20, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  const std::optional<std::size_t> at = mpqbuild::findSealRecord(head);
  if (!at) return std::nullopt;
  const mpq::Seal seal = mpq::readSeal(reinterpret_cast<const std::uint8_t*>(head.data() + *at));
  if (seal.length == 0) return std::nullopt;
  return seal;
}

int cmdTest(const Options& o) {
  auto it = o.values.find("--names");
  if (o.positional.size() != 1) return usage();
  const std::string path = fromTerminal(o.positional[0]);
  unsigned tested = 0, bad = 0, absent = 0, checks = 0;
  std::int32_t worst = 0;

  // The installer's package as a whole first: a damaged header or table would keep the archive
  // from opening, and the digest still tells what happened.
  if (const std::optional<mpq::Seal> seal = installerSeal(path)) {
    ++checks;
    const std::optional<mpq::Digest> found = mpq::digestOfPath(path, seal->offset, seal->length);
    if (found != seal->digest) {
      ++bad;
      std::printf("bad package at %llu, %llu bytes: %s\n", static_cast<unsigned long long>(seal->offset),
                  static_cast<unsigned long long>(seal->length),
                  found ? "its digest differs from the installer's record" : "the file ends before the package does");
    }
  }
  // A separate archive with a digest file beside it.
  const std::string digestFile = path + mpq::kDigestFileSuffix;
  if (platform::fileExists(digestFile)) {
    ++checks;
    auto text = readHostFile(digestFile);
    const std::optional<mpq::Digest> expected =
        text ? mpq::parseHexDigest(reinterpret_cast<const char*>(text->data()), text->size()) : std::nullopt;
    if (!expected || mpq::digestOfPath(path) != expected) {
      ++bad;
      const std::string why =
          (expected ? "its digest differs from " : "cannot read a digest from ") + toTerminal(digestFile);
      std::printf("bad %s: %s\n", o.positional[0].c_str(), why.c_str());
    }
  }

  Archive a = openArchive(o.positional[0], false);
  if (a->status != 0) {
    if (bad) std::printf("%u bad\n", bad);
    return fail("open", a->status, o.positional[0]);
  }

  // The files the archive's own digest list names, each with its digest; then the names asked for.
  std::vector<std::pair<std::string, std::optional<mpq::Digest>>> names;
  if (a->FindFile(mpq::kDigestListName)) {
    ++checks;
    a->ReadFile(mpq::kDigestListName, nullptr);
    const auto list = a->status == 0 ? mpq::parseDigestList(a->fileData, a->fileLength) : std::nullopt;
    if (!list) {
      ++bad;
      worst = a->status ? a->status : mpq::kBadData;
      std::printf("bad %s: not a readable digest list\n", mpq::kDigestListName);
    } else {
      for (const mpq::DigestEntry& e : *list) names.emplace_back(e.name, e.digest);
    }
  }
  if (it != o.values.end()) {
    auto bytes = readHostFile(it->second);
    if (!bytes) return fail("names", mpq::kFileFailed, it->second);
    for (const std::string& n : splitNames(bytes->data(), bytes->size())) names.emplace_back(fromTerminal(n), std::nullopt);
  }

  for (const auto& [name, digest] : names) {
    const std::string shown = toTerminal(name);
    if (!a->FindFile(name.c_str())) {
      ++absent;
      if (digest) {
        ++bad;
        std::printf("bad %s: missing\n", shown.c_str());
      }
      continue;
    }
    ++tested;
    std::uint32_t expected = a->FileSize(name.c_str());
    std::uint32_t got = a->ReadFile(name.c_str(), nullptr);
    if (a->status != 0 || got != expected) {
      ++bad;
      if (a->status != 0) worst = a->status;
      std::printf("bad %s: %u of %u bytes, status %d\n", shown.c_str(), a->fileLength, expected, a->status);
    } else if (digest && mpq::sha256(a->fileData, a->fileLength) != *digest) {
      ++bad;
      std::printf("bad %s: its digest differs from %s\n", shown.c_str(), mpq::kDigestListName);
    }
  }
  if (checks == 0) std::printf("no digests: the files are only tested for unpacking whole\n");
  std::printf("%u tested, %u bad, %u absent\n", tested, bad, absent);
  if (bad) return fail("test", worst ? worst : mpq::kBadData, o.positional[0]);
  return 0;
}

int cmdBuild(const Options& o) {
  if (o.positional.size() != 2) return usage();
  auto hashSize = number(o, "--hash-size", 0);
  auto shift = number(o, "--sector-shift", 3);
  if (!hashSize || !shift || *shift > 15 || (*hashSize && !powerOfTwo(*hashSize))) return usage();
  std::string mode = o.values.count("--compress") ? o.values.at("--compress") : "none";
  const std::map<std::string, mpqbuild::Storage> storages = {{"implode", mpqbuild::Storage::imploded},
                                                             {"implode-ascii", mpqbuild::Storage::imploded},
                                                             {"huffman", mpqbuild::Storage::huffman},
                                                             {"wave", mpqbuild::Storage::wave}};
  if (mode != "none" && !storages.count(mode)) return usage();
  bool encrypt = o.flags.count("--encrypt") != 0, adjust = o.flags.count("--adjust") != 0;

  namespace fs = std::filesystem;
  fs::path root = o.positional[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("build", mpq::kFileFailed, o.positional[1]);
  std::vector<std::pair<std::string, fs::path>> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    files.emplace_back(fromTerminal(rel), it->path());
  }
  if (ec) return fail("build", mpq::kFileFailed, o.positional[1]);
  std::sort(files.begin(), files.end());

  unsigned long entries = files.size() + (o.flags.count("--listfile") ? 1 : 0);
  unsigned long size = *hashSize;
  if (!size) {  // 1024, or the next power of two that holds every name
    size = 1024;
    while (size < entries) size <<= 1;
  }
  mpqbuild::ArchiveBuilder b({static_cast<std::uint32_t>(size), static_cast<unsigned>(*shift),
                              o.flags.count("--listfile") != 0});
  for (auto& [name, path] : files) {
    auto bytes = readHostFile(path.string());
    if (!bytes) return fail("build", mpq::kFileFailed, path.string());
    bool ok;
    if (mode == "none") {
      auto storage = !encrypt ? mpqbuild::Storage::plain
                     : adjust ? mpqbuild::Storage::encryptedAdjusted
                              : mpqbuild::Storage::encrypted;
      ok = b.add(name, std::move(*bytes), storage);
    } else {
      mpqbuild::FileOptions fo;
      fo.encrypt = encrypt;
      fo.adjust = encrypt && adjust;
      fo.ascii = mode == "implode-ascii";
      ok = b.add(name, std::move(*bytes), storages.at(mode), fo);
    }
    if (!ok) {
      std::fprintf(stderr, "%s\n", b.error().c_str());
      return fail("build", mpq::kBadArgument, o.positional[0]);
    }
  }
  Bytes out;
  if (!b.build(out)) {
    std::fprintf(stderr, "%s\n", b.error().c_str());
    return fail("build", mpq::kBadArgument, o.positional[0]);
  }
  if (!writeWhole(o.positional[0], out)) return fail("build", mpq::kFileFailed, o.positional[0]);
  return 0;
}

int cmdCreate(const Options& o) {
  if (o.positional.size() != 1) return usage();
  auto hashSize = number(o, "--hash-size", 1024);
  auto shift = number(o, "--sector-shift", 3);
  if (!hashSize || !shift || !powerOfTwo(*hashSize) || *hashSize >= (1ul << 24) || *shift > 9) return usage();
  // The archive names itself in its "(listfile)": an archive without any block cannot be opened.
  mpqbuild::ArchiveBuilder b({static_cast<std::uint32_t>(*hashSize), static_cast<unsigned>(*shift), true});
  Bytes out;
  if (!b.build(out)) return fail("create", mpq::kBadArgument, o.positional[0]);
  if (!writeWhole(o.positional[0], out)) return fail("create", mpq::kFileFailed, o.positional[0]);
  return 0;
}

int cmdAdd(const Options& o) {
  if (o.positional.size() != 3) return usage();
  auto bytes = readHostFile(o.positional[2]);
  if (!bytes) return fail("add", mpq::kFileFailed, o.positional[2]);
  if (!platform::fileExists(fromTerminal(o.positional[0])))
    return fail("open", openArchive(o.positional[0], true)->status, o.positional[0]);
  WorkingCopy work(o.positional[0]);
  Archive a = work.open();
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::string name = fromTerminal(o.positional[1]);
  give(*a, *bytes);
  a->AddFile(name.c_str(), o.flags.count("--adjust") ? 1 : 0);
  if (a->status != 0) return fail("add", a->status, o.positional[0]);
  if (std::int32_t s = updateListfile(*a, name, true)) return fail("listfile", s, o.positional[0]);
  if (!work.commit(a)) return fail("add", mpq::kFileFailed, o.positional[0]);
  return 0;
}

int cmdRemove(const Options& o) {
  if (o.positional.size() != 2) return usage();
  if (!platform::fileExists(fromTerminal(o.positional[0])))
    return fail("open", openArchive(o.positional[0], true)->status, o.positional[0]);
  WorkingCopy work(o.positional[0]);
  Archive a = work.open();
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::string name = fromTerminal(o.positional[1]);
  a->RemoveFile(name.c_str());
  if (a->status != 0) return fail("remove", a->status, o.positional[0]);
  if (std::int32_t s = updateListfile(*a, name, false)) return fail("listfile", s, o.positional[0]);
  if (!work.commit(a)) return fail("remove", mpq::kFileFailed, o.positional[0]);
  return 0;
}

// The subtitle installer's loop: a batch of units per read, the source's buffer lent to the
// target for each append, never both objects owning it.
int cmdCopy(const Options& o) {
  if (o.positional.size() != 3 && o.positional.size() != 4) return usage();
  std::string name = fromTerminal(o.positional[1]);
  std::string targetName = o.positional.size() == 4 ? fromTerminal(o.positional[3]) : name;
  Archive src = openArchive(o.positional[0], false);
  if (src->status != 0) return fail("open", src->status, o.positional[0]);
  if (!platform::fileExists(fromTerminal(o.positional[2])))
    return fail("open", openArchive(o.positional[2], true)->status, o.positional[2]);
  WorkingCopy work(o.positional[2]);
  Archive dst = work.open();
  if (dst->status != 0) return fail("open", dst->status, o.positional[2]);

  std::uint32_t r = src->OpenReadStream(name.c_str());
  if (!r) return fail("copy", src->status, o.positional[0]);
  std::uint32_t units = src->StreamUnitCount(r);
  std::uint32_t size = src->FileSize(name.c_str());
  // The target's list of names first, while the archive is small: rewritten after the copy it
  // would move the whole copied file down by the old list's length.
  if (!dst->FindFile(targetName.c_str()))
    if (std::int32_t s = updateListfile(*dst, targetName, true)) return fail("listfile", s, o.positional[2]);
  std::uint32_t w = dst->CreateWriteStream(targetName.c_str(), size, o.flags.count("--adjust") ? 1 : 0);
  if (!w) return fail(dst->status == mpq::kNotFound ? "copy into" : "copy", dst->status, o.positional[2]);
  std::uint64_t written = 0;
  std::int32_t failed = 0;
  std::string failedFile;
  for (std::uint32_t done = 0; done < units && !failed; done += mpq::kCopyUnits) {
    std::uint32_t n = src->ReadStream(r, mpq::kCopyUnits);
    if (src->status != 0) {
      failed = src->status;
      failedFile = o.positional[0];
      break;
    }
    if (n == 0) continue;
    written += dst->WriteStreamFrom(*src, w, n);
    if (dst->status != 0) {
      failed = dst->status;
      failedFile = o.positional[2];
    }
  }
  src->CloseStream(r);
  dst->CloseStream(w);
  if (failed) return fail("copy", failed, failedFile);
  if (written != size) return fail("copy", mpq::kBadData, o.positional[0]);  // the source gave less than it declares
  if (!work.commit(dst)) return fail("copy", mpq::kFileFailed, o.positional[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::optional<Options> o;
  if (cmd == "list" || cmd == "test")
    o = parse(argc, argv, {"--names"}, {});
  else if (cmd == "build")
    o = parse(argc, argv, {"--compress", "--hash-size", "--sector-shift"}, {"--encrypt", "--adjust", "--listfile"});
  else if (cmd == "create")
    o = parse(argc, argv, {"--hash-size", "--sector-shift"}, {});
  else if (cmd == "add" || cmd == "copy")
    o = parse(argc, argv, {}, {"--adjust"});
  else
    o = parse(argc, argv, {}, {});
  if (!o) return usage();
  if (cmd == "info") return cmdInfo(*o);
  if (cmd == "list") return cmdList(*o);
  if (cmd == "extract") return cmdExtract(*o);
  if (cmd == "test") return cmdTest(*o);
  if (cmd == "build") return cmdBuild(*o);
  if (cmd == "create") return cmdCreate(*o);
  if (cmd == "add") return cmdAdd(*o);
  if (cmd == "remove") return cmdRemove(*o);
  if (cmd == "copy") return cmdCopy(*o);
  return usage();
}
