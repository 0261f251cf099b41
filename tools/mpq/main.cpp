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
#include <unordered_set>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "mpq/digest.h"
#include "mpq/stream_copy.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"
#include "seal_mark.h"
#include "platform/args.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Archive = std::unique_ptr<mpq::TMPQ>;

const char* kListfile = "(listfile)";

constexpr const char* kProgram = "brevanta-mpq";
constexpr const char* kSynopsis =
    "usage: brevanta-mpq info|list|extract|test|build|create|add|remove|copy ARCHIVE ... (brevanta-mpq --help)";
constexpr const char* kUsage =
    "usage: brevanta-mpq info ARCHIVE\n"
    "       brevanta-mpq list ARCHIVE [--names LISTFILE]\n"
    "       brevanta-mpq extract ARCHIVE NAME [OUT]\n"
    "       brevanta-mpq extract ARCHIVE -d DIR [PATTERN...] [--names LISTFILE]\n"
    "       brevanta-mpq test ARCHIVE [--names LISTFILE]\n"
    "       brevanta-mpq build OUT.mpq DIR [--compress none|implode|implode-ascii|huffman|wave] [--encrypt]\n"
    "                    [--adjust] [--hash-size N] [--sector-shift S] [--listfile]\n"
    "       brevanta-mpq create ARCHIVE [--files N | --hash-size N] [--sector-shift S]\n"
    "       brevanta-mpq add ARCHIVE NAME FILE [--adjust]\n"
    "       brevanta-mpq remove ARCHIVE NAME\n"
    "       brevanta-mpq copy SOURCE NAME TARGET [TARGETNAME] [--adjust]\n"
    "Names inside an archive take / and \\ alike. OUT, FILE and LISTFILE may be -: standard output\n"
    "or input. -- ends the options.\n";

// A command line it does not understand: what is wrong and one line of usage, exit 2.
int usage(const std::string& error = "wrong number of arguments for this command") {
  return platform::args::usageError(kProgram, error, kSynopsis);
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
    case mpq::kNotWritable:
      return "the archive cannot be written (read-only, inside another file, or laid out otherwise)";
    case mpq::kNotAFile: return "the entry is not a file";
    case mpq::kBadArgument: return "a damaged entry, or the hash table is full";
    case mpq::kTableFailed: return "the archive's tables cannot be read";
    case mpq::kBadData: return "a file that does not unpack to its full size (damaged or of an unknown kind)";
    default: return "failed";
  }
}

// "error: <operation> status <code>", then the file and the reason on a line of their own.
int fail(const char* operation, std::int32_t status, const std::string& file, const std::string& why = {}) {
  const int systemError = errno;
  const std::string shown(operation, std::strcspn(operation, " "));  // "copy into" is a copy
  std::fprintf(stderr, "error: %s status %d\n%s: %s\n", shown.c_str(), status, file.c_str(),
               why.empty() ? reason(operation, status, systemError).c_str() : why.c_str());
  return 1;
}

// Whether no hash entry of the archive can take another name.
bool tableFull(const mpq::TMPQ& a) {
  if (!a.hashTable) return false;
  for (std::uint32_t i = 0; i < a.header.hashTableCount; ++i)
    if (mpq::isFreeEntry(a.hashTable[i])) return false;
  return true;
}

std::string fullTableReason(std::uint32_t entries) {
  return "the hash table is full (" + std::to_string(entries) +
         " entries); make the archive with create --files N (or a larger --hash-size) for more files";
}

// Names inside an archive are Windows-1250; the terminal speaks UTF-8. Paths on the host are
// the system's own and are never converted.
std::string fromTerminal(const std::string& s) { return platform::fromUtf8(s).value_or(s); }
std::string toTerminal(const std::string& s) { return platform::toUtf8(s); }

// What an archive cannot be given: the game names its files in Windows-1250.
constexpr const char* kNameNotWindows1250 =
    "has a character Windows-1250 lacks; a name inside an archive cannot hold it";

// A name inside the archive as given on the command line: '/' and '\\' alike, stored as '\\'.
std::string archiveName(const std::string& s) {
  std::string n = fromTerminal(s);
  std::replace(n.begin(), n.end(), '/', '\\');
  return n;
}

namespace fs = std::filesystem;

// A path of the host as the terminal gave it (UTF-8).
fs::path hostFs(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::FILE* openHost(const fs::path& p, const char* mode) {
#ifdef _WIN32
  std::wstring m(mode, mode + std::strlen(mode));
  return _wfopen(p.c_str(), m.c_str());
#else
  return std::fopen(p.c_str(), mode);
#endif
}

// A new file at `p`, made only if the name is free (never through a link that lies there).
std::FILE* createExclusive(const fs::path& p) {
#ifdef _WIN32
  int fd = _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
  int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : ::fdopen(fd, "wb");
#endif
}

// One output file written under a work name beside it and renamed into place once whole: a
// failure on the way leaves a file of that name as it was. A name that is a device (a
// terminal, /dev/null) is written directly: it cannot be replaced, only written to.
class WorkFile {
 public:
  explicit WorkFile(const std::string& path) : path_(path), work_(path + ".brevanta-mpq.tmp"), hostPath_(hostFs(path)) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(hostPath_, ec);
    direct_ = !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_symlink(st) && !fs::is_directory(st);
    replaces_ = !ec && (fs::exists(st) || fs::is_symlink(st));
  }
  ~WorkFile() {
    if (file_) std::fclose(file_);
    if (!done_ && !direct_) platform::removeEntry(work_);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  std::FILE* open() {
    file_ = direct_ ? openHost(hostPath_, "wb") : platform::createNewFile(work_);
    return file_;
  }
  // Flushes and closes the work file and moves it over the output; false when that fails
  // (errno tells why), the output untouched.
  bool commit() {
    errno = 0;
    bool ok = std::fflush(file_) == 0;
    const int flushError = errno;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    if (!ok) {
      if (flushError) errno = flushError;
      return false;
    }
    // A file that is replaced gets the new bytes onto the disk before they take its name (a
    // power cut leaves the one or the other whole); a new name has nothing to lose and is just
    // renamed, as other archivers leave their outputs to the system.
    if (!direct_) {
      if (replaces_) {
        if (!platform::renameFile(work_, path_)) return false;
      } else {
        std::error_code ec;
        fs::path work = hostPath_;
        work += ".brevanta-mpq.tmp";
        fs::rename(work, hostPath_, ec);
        if (ec) {
          errno = ec.value();
          return false;
        }
      }
    }
    done_ = true;
    return true;
  }

 private:
  std::string path_, work_;
  fs::path hostPath_;
  bool replaces_ = false;
  std::FILE* file_ = nullptr;
  bool direct_ = false;
  bool done_ = false;
};

Archive openArchive(const std::string& path, bool writable) {
  return Archive(new mpq::TMPQ(path.c_str(), nullptr, writable ? 1 : 0));
}

// A changed archive is written as a copy beside it that takes its place only once every step
// has succeeded: a full disk or a size limit half-way leaves the archive as it was.
class WorkingCopy {
 public:
  explicit WorkingCopy(const std::string& archive) : archive_(archive), work_(archive + ".brevanta-mpq.tmp") {}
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
    // Copied by the system where it can (the bytes never pass through this program), as cp
    // copies; otherwise through a buffer.
    if (ok) {
      const std::optional<std::uint64_t> length = platform::streamLength(in);
      const std::optional<std::uint64_t> copied =
          length && *length ? platform::copyFileRange(in, 0, out, *length) : std::nullopt;
      if (copied) {
        ok = *copied == *length;
        std::fclose(in);
        return std::fclose(out) == 0 && ok;
      }
      ok = platform::seekStream(in, 0);
    }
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
  if (platform::args::isStdio(path)) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    Bytes bytes;
    std::uint8_t piece[1u << 16];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, stdin)) > 0;)
      bytes.insert(bytes.end(), piece, piece + n);
    if (std::ferror(stdin)) return std::nullopt;
    return bytes;
  }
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
  std::set<std::string> flags;                // --name
};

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

// Wildcards as the shells have them: '*' any run of characters (folders included), '?' one
// character; ASCII letters without case, '/' and '\' alike, as the archive compares names.
bool matches(const std::string& pattern, const std::string& name) {
  auto same = [](char p, char n) {
    auto norm = [](char c) {
      if (c == '/') return '\\';
      return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    return norm(p) == norm(n);
  };
  std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The folders and file of an archive name below an extraction folder; nothing for a name that
// would lead anywhere else: absolute, with a drive or stream (':'), with an empty, "." or ".."
// part, or with control characters.
std::optional<std::vector<std::string>> safeParts(const std::string& name) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '\\';
    if (c == '\\' || c == '/') {
      if (cur.empty() || cur == "." || cur == "..") return std::nullopt;
      parts.push_back(cur);
      cur.clear();
    } else {
      if (static_cast<unsigned char>(c) < 0x20 || c == ':') return std::nullopt;
      cur += c;
    }
  }
  return parts;
}

int cmdExtractTo(const Options& o, const std::string& dirArg) {
  if (o.positional.empty()) return usage();
  Archive a = openArchive(o.positional[0], false);
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::vector<std::string> patterns;
  for (std::size_t i = 1; i < o.positional.size(); ++i) patterns.push_back(archiveName(o.positional[i]));

  std::vector<std::string> names = archiveListfile(*a);
  names.push_back(kListfile);
  if (auto it = o.values.find("--names"); it != o.values.end()) {
    auto bytes = readHostFile(it->second);
    if (!bytes) return fail("names", mpq::kFileFailed, it->second);
    for (std::string& n : splitNames(bytes->data(), bytes->size())) names.push_back(archiveName(n));
  }
  // One name per file (the first that names it), in the order the names came.
  std::vector<std::string> chosen;
  std::unordered_set<std::uint32_t> blocks;
  for (const std::string& n : names) {
    const bool wanted = patterns.empty() ? !mpqbuild::sameArchiveName(n, kListfile)
                                         : std::any_of(patterns.begin(), patterns.end(),
                                                       [&](const std::string& p) { return matches(p, n); });
    if (!wanted) continue;
    const std::uint32_t b = a->FindFile(n.c_str());
    if (b && blocks.insert(b).second) chosen.push_back(n);
  }
  if (!patterns.empty() && chosen.empty())
    return fail("extract", mpq::kNotFound, o.positional[0], "no name in the archive matches");
  // An archive without a list file names none of its files: extracting nothing is no success.
  if (chosen.empty() && a->CountFiles() > 0)
    return fail("extract", mpq::kNotFound, o.positional[0],
                "nothing to extract: no file of the archive has a known name (give --names)");

  const fs::path root = hostFs(dirArg);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!fs::is_directory(root, ec)) return fail("extract", mpq::kFileFailed, dirArg, "cannot make the folder");
  std::unordered_set<std::string> madeFolders;  // folders known to be real folders inside DIR
  static char buffer[1u << 18];
  unsigned failed = 0;
  std::int32_t worst = 0;
  for (const std::string& name : chosen) {
    const std::string shown = toTerminal(name);
    const std::optional<std::vector<std::string>> parts = safeParts(name);
    if (!parts) {
      std::fprintf(stderr, "skipped %s: not a name of a file inside %s\n", shown.c_str(), dirArg.c_str());
      ++failed;
      continue;
    }
    // Folders are made one by one; one that is a link (or no folder) is not gone through.
    fs::path at = root;
    bool inside = true;
    std::string key;
    for (std::size_t i = 0; i + 1 < parts->size() && inside; ++i) {
      at /= hostFs(toTerminal((*parts)[i]));
      key += (*parts)[i];
      key += '\\';
      if (madeFolders.count(key)) continue;
      const fs::file_status st = fs::symlink_status(at, ec);
      if (!fs::exists(st)) fs::create_directory(at, ec);
      if (fs::is_symlink(fs::symlink_status(at, ec)) || !fs::is_directory(fs::symlink_status(at, ec)))
        inside = false;
      else
        madeFolders.insert(key);
    }
    if (!inside) {
      std::fprintf(stderr, "skipped %s: %s is not a folder of %s\n", shown.c_str(),
                   at.u8string().size() ? reinterpret_cast<const char*>(at.u8string().c_str()) : "", dirArg.c_str());
      ++failed;
      continue;
    }
    const fs::path target = at / hostFs(toTerminal(parts->back()));
    const fs::file_status st = fs::symlink_status(target, ec);
    // A new name is made exclusively; an existing file (or a link of that name) is replaced
    // through a work file, so a failed read leaves it as it was.
    const bool replace = fs::exists(st) || fs::is_symlink(st);
    if (replace && fs::is_directory(st)) {
      std::fprintf(stderr, "skipped %s: a folder of that name is in the way\n", shown.c_str());
      ++failed;
      continue;
    }
    fs::path work = target;
    work += ".brevanta-mpq.tmp";
    if (replace) fs::remove(work, ec);
    std::FILE* f = createExclusive(replace ? work : target);
    if (!f) {
      const int e = errno;
      std::fprintf(stderr, "error: extract status %d\n%s: %s\n", mpq::kFileFailed,
                   reinterpret_cast<const char*>(target.u8string().c_str()), std::strerror(e));
      ++failed;
      worst = mpq::kFileFailed;
      continue;
    }
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    errno = 0;
    a->ReadFileTo(name.c_str(), f);
    const std::int32_t status = a->status;
    const int e = errno;
    bool ok = std::fclose(f) == 0 && status == 0;
    if (ok && replace) {
      fs::rename(work, target, ec);
      ok = !ec;
    }
    if (!ok) {
      fs::remove(replace ? work : target, ec);
      errno = e;
      fail("extract", status ? status : mpq::kFileFailed, shown);
      ++failed;
      worst = status ? status : mpq::kFileFailed;
    }
  }
  if (failed) {
    std::fprintf(stderr, "%u of %zu files not extracted\n", failed, chosen.size());
    return 1;
  }
  (void)worst;
  return 0;
}

int cmdExtract(const Options& o) {
  if (auto d = o.values.find("-d"); d != o.values.end()) return cmdExtractTo(o, d->second);
  if (o.positional.size() != 2 && o.positional.size() != 3) return usage();
  Archive a = openArchive(o.positional[0], false);
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::string name = archiveName(o.positional[1]);
  if (o.positional.size() == 3 && o.positional[2] != "-") {
    const std::string& out = o.positional[2];
    if (platform::sameFile(o.positional[0], out))
      return fail("extract", mpq::kFileFailed, out, "is the archive itself");
    // Looked up before anything is made: a mistyped name leaves OUT alone.
    if (!a->FindFile(name.c_str())) return fail("extract", mpq::kNotFound, o.positional[0]);
    WorkFile work(out);
    std::FILE* f = work.open();
    if (!f) return fail("extract", mpq::kFileFailed, out);
    static char buffer[1u << 18];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    errno = 0;
    a->ReadFileTo(name.c_str(), f);
    if (a->status != 0) {
      const bool writeFailed = std::ferror(f) || errno == ENOSPC || errno == EFBIG;
      return fail("extract", a->status, a->status == mpq::kFileFailed && writeFailed ? out : o.positional[0]);
    }
    if (!work.commit()) return fail("extract", mpq::kFileFailed, out);
    return 0;
  }
  // Streamed sector by sector: the file is never held whole. A failure part-way has already
  // written what came before it (a pipe cannot take it back); the exit status tells.
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, not line ends made CR LF
#endif
  static char buffer[1u << 18];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  errno = 0;
  a->ReadFileTo(name.c_str(), stdout);
  if (a->status != 0) {
    const bool writeFailed = std::ferror(stdout) || errno == ENOSPC || errno == EPIPE || errno == EFBIG;
    return fail("extract", a->status,
                a->status == mpq::kFileFailed && writeFailed ? "standard output" : o.positional[0]);
  }
  return 0;
}

// The installer's record of its package, when ARCHIVE is an installer: found by its mark in the
// program's bytes (the first 64 MiB; a program is smaller), read a piece at a time.
std::optional<mpq::Seal> installerSeal(const std::string& path) {
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return std::nullopt;
  constexpr std::size_t kLimit = 64u << 20, kPiece = 1u << 20;
  constexpr std::size_t kKeep = mpq::kSealMarkSize + mpq::kSealSize;  // a record across two pieces
  const std::string_view mark(reinterpret_cast<const char*>(mpqbuild::kSealMark), sizeof mpqbuild::kSealMark);
  std::string window;
  std::size_t base = 0;  // file offset of window[0]
  std::optional<std::string> record;
  bool twice = false;
  std::size_t scannedTo = 0;  // marks that start before this offset were looked at
  for (std::size_t read = 0; read < kLimit && !twice;) {
    const std::size_t keep = std::min(window.size(), kKeep);
    window.erase(0, window.size() - keep);
    base = read - keep;
    const std::size_t old = window.size();
    window.resize(old + std::min(kPiece, kLimit - read));
    const std::size_t n = std::fread(window.data() + old, 1, window.size() - old, f);
    window.resize(old + n);
    read += n;
    for (std::size_t at = window.find(mark); at != std::string::npos; at = window.find(mark, at + 1)) {
      if (base + at < scannedTo) continue;
      scannedTo = base + at + 1;
      if (record) {
        twice = true;
        break;
      }
      if (window.size() - at < kKeep) {
        // The record runs into the next piece: read it there.
        std::string rest(kKeep, '\0');
        const long here = std::ftell(f);
        if (here < 0 || std::fseek(f, static_cast<long>(base + at), SEEK_SET) != 0 ||
            std::fread(rest.data(), 1, kKeep, f) != kKeep || std::fseek(f, here, SEEK_SET) != 0)
          break;
        record = rest.substr(mark.size());
      } else {
        record = window.substr(at + mark.size(), mpq::kSealSize);
      }
    }
    if (n == 0) break;
  }
  std::fclose(f);
  if (!record || twice) return std::nullopt;
  const mpq::Seal seal = mpq::readSeal(reinterpret_cast<const std::uint8_t*>(record->data()));
  if (seal.length == 0) return std::nullopt;
  return seal;
}

bool digestSink(const std::uint8_t* bytes, std::uint32_t length, void* context) {
  static_cast<mpq::Sha256*>(context)->update(bytes, length);
  return true;
}

bool countSink(const std::uint8_t*, std::uint32_t, void*) { return true; }

int cmdTest(const Options& o) {
  auto it = o.values.find("--names");
  if (o.positional.size() != 1) return usage();
  const std::string path = o.positional[0];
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

  // The files the archive's own digest list names, each with its digest; then every other file
  // the archive's list file names, and the names asked for. Each file is tested once.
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
  const bool listed = a->FindFile(kListfile) != 0;
  for (const std::string& n : archiveListfile(*a)) names.emplace_back(n, std::nullopt);
  if (listed) names.emplace_back(kListfile, std::nullopt);
  if (it != o.values.end()) {
    auto bytes = readHostFile(it->second);
    if (!bytes) return fail("names", mpq::kFileFailed, it->second);
    for (const std::string& n : splitNames(bytes->data(), bytes->size()))
      names.emplace_back(archiveName(n), std::nullopt);
  }

  std::unordered_set<std::uint32_t> seen;  // blocks tested (with their digest, when one was given)
  for (const auto& [name, digest] : names) {
    const std::string shown = toTerminal(name);
    const std::uint32_t block = a->FindFile(name.c_str());
    if (!block) {
      ++absent;
      if (digest) {
        ++bad;
        std::printf("bad %s: missing\n", shown.c_str());
      }
      continue;
    }
    if (!seen.insert(block).second) continue;
    ++tested;
    std::uint32_t expected = a->FileSize(name.c_str());
    // Hashed only when there is a digest to compare with; otherwise only unpacked and counted.
    mpq::Sha256 sum;
    std::uint32_t got =
        digest ? a->ReadFileWith(name.c_str(), digestSink, &sum) : a->ReadFileWith(name.c_str(), countSink, nullptr);
    if (a->status != 0 || got != expected) {
      ++bad;
      if (a->status != 0) worst = a->status;
      std::printf("bad %s: %u of %u bytes, status %d\n", shown.c_str(), a->fileLength, expected, a->status);
    } else if (digest && sum.finish() != *digest) {
      ++bad;
      std::printf("bad %s: its digest differs from %s\n", shown.c_str(), mpq::kDigestListName);
    }
  }
  if (checks == 0) std::printf("no digests: the files are only tested for unpacking whole\n");
  std::printf("%u tested, %u bad, %u absent\n", tested, bad, absent);
  if (bad) return fail("test", worst ? worst : mpq::kBadData, o.positional[0]);
  if (tested == 0 && checks == 0)
    return fail("test", mpq::kNotFound, o.positional[0],
                "nothing to test: no file of the archive has a known name (give --names)");
  return 0;
}

// Table sizes the engine takes: powers of two below 2^24.
constexpr unsigned long kLargestTable = 1ul << 23;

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
  const bool withList = o.flags.count("--listfile") != 0;

  const fs::path root = hostFs(o.positional[1]);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("build", mpq::kFileFailed, o.positional[1]);
  struct Source {
    std::string name;
    fs::path::string_type path;  // the host's own form: no parsed path object per file
    std::uint64_t size;
  };
  std::vector<Source> files;
  // The walk's paths all begin with the folder as given: the name below it is the rest.
  const std::u8string rootText = root.generic_u8string();
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::u8string full = it->path().generic_u8string();
    std::size_t from = full.compare(0, rootText.size(), rootText) == 0 ? rootText.size() : 0;
    while (from < full.size() && full[from] == u8'/') ++from;
    std::string rel(full.begin() + static_cast<std::ptrdiff_t>(from), full.end());
    std::replace(rel.begin(), rel.end(), '/', '\\');
    const std::uint64_t size = it->file_size(ec);
    if (ec) break;
    const auto name = platform::fromUtf8(rel);
    if (!name) return fail("build", mpq::kBadArgument, rel, kNameNotWindows1250);
    files.push_back({*name, it->path().native(), size});
  }
  if (ec) return fail("build", mpq::kFileFailed, o.positional[1]);
  std::sort(files.begin(), files.end(), [](const Source& x, const Source& y) { return x.name < y.name; });

  // Everything that can be told before a byte is read: the table and the 4 GB limit.
  const bool ownList = std::any_of(files.begin(), files.end(),
                                   [](const Source& f) { return mpqbuild::sameArchiveName(f.name, kListfile); });
  unsigned long entries = files.size() + (withList && !ownList ? 1 : 0);
  unsigned long size = *hashSize;
  if (!size) {  // 1024, or the next power of two that holds every name
    size = 1024;
    while (size < entries && size < kLargestTable) size <<= 1;
  }
  if (size >= (1ul << 24) || entries > size)
    return fail("build", mpq::kBadArgument, o.positional[0],
                std::to_string(entries) + " names do not fit the hash table of " +
                    std::to_string(std::min(size, kLargestTable)) + " entries");
  if (mode == "none") {
    std::uint64_t total = mpq::kHeaderSize + (std::uint64_t{size} + entries) * 16;
    for (const Source& f : files) total += f.size;
    if (total > 0xFFFFFFFFull) return fail("build", mpq::kBadArgument, o.positional[0], "the archive would pass 4 GB");
  }

  WorkFile out(o.positional[0]);
  std::FILE* f = out.open();
  if (!f) return fail("build", mpq::kFileFailed, o.positional[0]);
  static char outBuffer[1u << 20];
  std::setvbuf(f, outBuffer, _IOFBF, sizeof outBuffer);
  mpqbuild::ArchiveWriter w(f, {static_cast<std::uint32_t>(size), static_cast<unsigned>(*shift), withList});
  mpqbuild::FileOptions fo;
  fo.encrypt = encrypt;
  fo.adjust = encrypt && adjust;
  fo.ascii = mode == "implode-ascii";
  const mpqbuild::Storage storage = mode != "none" ? storages.at(mode)
                                    : !encrypt     ? mpqbuild::Storage::plain
                                    : adjust       ? mpqbuild::Storage::encryptedAdjusted
                                                   : mpqbuild::Storage::encrypted;
  for (const Source& s : files) {
#ifdef _WIN32
    std::FILE* in = _wfopen(s.path.c_str(), L"rb");
#else
    std::FILE* in = std::fopen(s.path.c_str(), "rb");
#endif
    if (!in) return fail("build", mpq::kFileFailed, reinterpret_cast<const char*>(fs::path(s.path).u8string().c_str()));
    std::setvbuf(in, nullptr, _IONBF, 0);  // read in the writer's own pieces
    const bool ok = w.add(s.name, in, s.size, storage, fo);
    std::fclose(in);
    if (!ok) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return fail("build", w.failedOnFile() ? mpq::kFileFailed : mpq::kBadArgument, o.positional[0]);
    }
  }
  if (!w.finish()) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return fail("build", w.failedOnFile() ? mpq::kFileFailed : mpq::kBadArgument, o.positional[0]);
  }
  if (!out.commit()) return fail("build", mpq::kFileFailed, o.positional[0]);
  return 0;
}

int cmdCreate(const Options& o) {
  if (o.positional.size() != 1) return usage();
  auto hashSize = number(o, "--hash-size", 1024);
  auto files = number(o, "--files", 0);
  auto shift = number(o, "--sector-shift", 3);
  if (!hashSize || !files || !shift || !powerOfTwo(*hashSize) || *hashSize >= (1ul << 24) || *shift > 9) return usage();
  if (*files && o.values.count("--hash-size")) return usage();
  unsigned long size = *hashSize;
  if (*files) {
    // Sized for what will be added: every file and the list file, in a power of two.
    if (*files >= kLargestTable) return usage();
    size = 1024;
    while (size < *files + 1) size <<= 1;
  }
  // The archive names itself in its "(listfile)": an archive without any block cannot be opened.
  mpqbuild::ArchiveBuilder b({static_cast<std::uint32_t>(size), static_cast<unsigned>(*shift), true});
  Bytes bytes;
  if (!b.build(bytes)) return fail("create", mpq::kBadArgument, o.positional[0]);
  WorkFile out(o.positional[0]);
  std::FILE* f = out.open();
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || !out.commit())
    return fail("create", mpq::kFileFailed, o.positional[0]);
  return 0;
}

// Standard input as a file of known size: a pipe is first taken into a nameless temporary
// file (the archive's stream needs the size before the first byte, and memory stays flat).
std::FILE* spooledStdin(std::uint64_t& size, std::string& why) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::FILE* spool = std::tmpfile();
  if (!spool) {
    why = std::string("no temporary file for standard input: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<char> piece(1u << 20);
  size = 0;
  for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), stdin)) > 0; size += n)
    if (std::fwrite(piece.data(), 1, n, spool) != n) {
      why = std::string("cannot keep standard input: ") + std::strerror(errno);
      std::fclose(spool);
      return nullptr;
    }
  if (std::ferror(stdin) || std::fflush(spool) != 0 || !platform::seekStream(spool, 0)) {
    why = std::string("cannot read standard input: ") + std::strerror(errno);
    std::fclose(spool);
    return nullptr;
  }
  return spool;
}

int cmdAdd(const Options& o) {
  if (o.positional.size() != 3) return usage();
  std::FILE* in = nullptr;
  std::uint64_t bytes = 0;
  if (platform::args::isStdio(o.positional[2])) {
    std::string why;
    in = spooledStdin(bytes, why);
    if (!in) return fail("add", mpq::kFileFailed, "standard input", why);
  } else {
    in = openHost(hostFs(o.positional[2]), "rb");
    std::error_code ec;
    bytes = in ? fs::file_size(hostFs(o.positional[2]), ec) : 0;
    if (!in || ec) {
      if (in) std::fclose(in);
      return fail("add", mpq::kFileFailed, o.positional[2]);
    }
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(in, std::fclose);
  if (!platform::fileExists(o.positional[0]))
    return fail("open", openArchive(o.positional[0], true)->status, o.positional[0]);
  if (bytes > 0xFFFFFFFFull) return fail("add", mpq::kFileFailed, o.positional[2], "larger than an archive can hold");
  if (!platform::fromUtf8(o.positional[1])) return fail("add", mpq::kBadArgument, o.positional[1], kNameNotWindows1250);
  WorkingCopy work(o.positional[0]);
  Archive a = work.open();
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  const std::string name = archiveName(o.positional[1]);
  const std::uint8_t adjust = o.flags.count("--adjust") ? 1 : 0;
  if (a->FindFile(name.c_str())) return fail("add", mpq::kNotFound, o.positional[0]);
  if (bytes == 0) return fail("add", mpq::kBadArgument, o.positional[2], "an empty file: nothing to add");
  // The list of names first, while it is the last file: rewritten after the new file it would
  // move all of that file's bytes down.
  if (std::int32_t s = updateListfile(*a, name, true)) {
    if (s == mpq::kBadArgument && tableFull(*a))
      return fail("add", s, o.positional[0], fullTableReason(a->header.hashTableCount));
    return fail("listfile", s, o.positional[0]);
  }
  // The host file streamed in pieces, stored as AddFile stores it.
  const std::uint32_t w = a->CreateFileStream(name.c_str(), static_cast<std::uint32_t>(bytes), adjust);
  if (!w) {
    if (a->status == mpq::kBadArgument && tableFull(*a))
      return fail("add", a->status, o.positional[0], fullTableReason(a->header.hashTableCount));
    return fail("add", a->status, o.positional[0]);
  }
  std::uint32_t held = 0;
  std::free(a->TakeFileData(held));
  constexpr std::size_t kPiece = 1u << 20;  // whole sectors of any size the writer takes
  // The piece is lent to the archive for each append and taken back after it.
  std::uint8_t* piece = static_cast<std::uint8_t*>(std::malloc(kPiece));
  std::setvbuf(in, nullptr, _IONBF, 0);
  for (std::uint64_t done = 0; done < bytes;) {
    if (!piece) {
      a->CloseStream(w);
      return fail("add", mpq::kNoMemory, o.positional[2]);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, bytes - done));
    if (std::fread(piece, 1, n, in) != n) {
      std::free(piece);
      a->CloseStream(w);
      return fail("add", mpq::kFileFailed, o.positional[2],
                  std::ferror(in) ? "" : "the file ended early (changed while read)");
    }
    a->GiveFileData(piece, static_cast<std::uint32_t>(n));
    const std::uint32_t written = a->WriteStream(w);
    std::uint32_t back = 0;
    piece = a->TakeFileData(back);
    if (a->status != 0 || written != n) {
      const std::int32_t s = a->status ? a->status : mpq::kFileFailed;
      std::free(piece);
      a->CloseStream(w);
      return fail("add", s, o.positional[0]);
    }
    done += n;
  }
  std::free(piece);
  a->CloseStream(w);
  if (a->status != 0) return fail("add", a->status, o.positional[0]);
  if (!work.commit(a)) return fail("add", mpq::kFileFailed, o.positional[0]);
  return 0;
}

int cmdRemove(const Options& o) {
  if (o.positional.size() != 2) return usage();
  if (!platform::fileExists(o.positional[0]))
    return fail("open", openArchive(o.positional[0], true)->status, o.positional[0]);
  WorkingCopy work(o.positional[0]);
  Archive a = work.open();
  if (a->status != 0) return fail("open", a->status, o.positional[0]);
  std::string name = archiveName(o.positional[1]);
  a->RemoveFile(name.c_str());
  if (a->status != 0) return fail("remove", a->status, o.positional[0]);
  if (std::int32_t s = updateListfile(*a, name, false)) return fail("listfile", s, o.positional[0]);
  if (!work.commit(a)) return fail("remove", mpq::kFileFailed, o.positional[0]);
  return 0;
}

// The subtitle installer's copy: a batch of units per read, the source's buffer lent to the
// target for each append, never both objects owning it.
int cmdCopy(const Options& o) {
  if (o.positional.size() != 3 && o.positional.size() != 4) return usage();
  std::string name = archiveName(o.positional[1]);
  std::string targetName = o.positional.size() == 4 ? archiveName(o.positional[3]) : name;
  Archive src = openArchive(o.positional[0], false);
  if (src->status != 0) return fail("open", src->status, o.positional[0]);
  if (!platform::fileExists(o.positional[2]))
    return fail("open", openArchive(o.positional[2], true)->status, o.positional[2]);
  WorkingCopy work(o.positional[2]);
  Archive dst = work.open();
  if (dst->status != 0) return fail("open", dst->status, o.positional[2]);

  mpq::StreamCopy copy(*src, name.c_str());
  if (!copy.opened()) return fail("copy", copy.openStatus(), o.positional[0]);
  // The target's list of names first, while the archive is small: rewritten after the copy it
  // would move the whole copied file down by the old list's length.
  if (!dst->FindFile(targetName.c_str()))
    if (std::int32_t s = updateListfile(*dst, targetName, true)) return fail("listfile", s, o.positional[2]);
  const mpq::CopyResult result = copy.into(*dst, targetName.c_str(), o.flags.count("--adjust") ? 1 : 0);
  switch (result.failed) {
    case mpq::CopyResult::Step::none: break;
    case mpq::CopyResult::Step::create:
      if (result.status == mpq::kBadArgument && tableFull(*dst))
        return fail("copy", result.status, o.positional[2], fullTableReason(dst->header.hashTableCount));
      return fail(result.status == mpq::kNotFound ? "copy into" : "copy", result.status, o.positional[2]);
    case mpq::CopyResult::Step::write: return fail("copy", result.status, o.positional[2]);
    case mpq::CopyResult::Step::read:
    case mpq::CopyResult::Step::check:
      return fail("copy", result.status, o.positional[0]);  // kBadData: the source gave less than it declares
  }
  if (!work.commit(dst)) return fail("copy", mpq::kFileFailed, o.positional[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace args = platform::args;
  constexpr args::Option kOptions[] = {{"-d", nullptr, true},
                                       {"--names", nullptr, true},
                                       {"--compress", nullptr, true},
                                       {"--hash-size", nullptr, true},
                                       {"--sector-shift", nullptr, true},
                                       {"--files", nullptr, true},
                                       {"--encrypt"},
                                       {"--adjust"},
                                       {"--listfile"}};
  const args::Parsed p = args::parse(argc, argv, 1, kOptions);
  if (!p.error.empty()) return usage(p.error);
  if (p.help) return args::printHelp(kUsage);
  if (p.version) return args::printVersion(kProgram);
  if (p.positional.empty()) return usage("no command");
  const std::string& cmd = p.positional[0];
  struct Row {
    const char* name;
    std::initializer_list<const char*> options;
    int (*run)(const Options&);
  };
  const Row rows[] = {
      {"info", {}, cmdInfo},
      {"list", {"--names"}, cmdList},
      {"extract", {"-d", "--names"}, cmdExtract},
      {"test", {"--names"}, cmdTest},
      {"build", {"--compress", "--hash-size", "--sector-shift", "--encrypt", "--adjust", "--listfile"}, cmdBuild},
      {"create", {"--files", "--hash-size", "--sector-shift"}, cmdCreate},
      {"add", {"--adjust"}, cmdAdd},
      {"remove", {}, cmdRemove},
      {"copy", {"--adjust"}, cmdCopy}};
  for (const Row& r : rows) {
    if (cmd != r.name) continue;
    Options o;
    o.positional.assign(p.positional.begin() + 1, p.positional.end());
    for (const args::Given& g : p.options) {
      if (std::find_if(r.options.begin(), r.options.end(), [&](const char* n) { return g.name == n; }) ==
          r.options.end())
        return usage(g.name + " does not go with " + cmd);
      if (p.count(g.name) > 1) return usage(g.name + " given twice");
      const bool valued = std::any_of(std::begin(kOptions), std::end(kOptions),
                                      [&](const args::Option& k) { return g.name == k.name && k.takesValue; });
      if (valued)
        o.values[g.name] = g.value;
      else
        o.flags.insert(g.name);
    }
    return r.run(o);
  }
  return usage("unknown command " + cmd);
}
