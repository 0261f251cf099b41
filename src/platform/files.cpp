// The part of the file layer both systems share: the record of the last failed call, the test
// seam, the flush counts, the write test and the VirtualStore rules. What asks the system lives
// in files_posix.cpp and files_win32.cpp, one body each (files_internal.h between them).
#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/files_internal.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

namespace detail {

FileLayer* gFileLayer = nullptr;

namespace {
// The last failure and the names of the streams opened here (a stream's entry is dropped when it
// is closed through closeFile, or replaced when the C library hands out the same address again).
struct FailureRecord {
  std::mutex lock;
  std::optional<FileFailure> last;
  std::map<const std::FILE*, std::string> names;
  std::map<const std::FILE*, std::string> hosts;  // the same streams by host path
};

FailureRecord& failures() {
  static FailureRecord record;
  return record;
}
}  // namespace

std::string reasonOfErrno(int error) {
  return error != 0 ? std::string(std::strerror(error)) : std::string("unknown error");
}

void noteFailure(const std::string& path, std::string reason) {
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  r.last = FileFailure{shownName(path), std::move(reason)};
}

// errno as the failed call left it; kept before anything else can change it.
void noteErrno(const std::string& path) {
  const int error = errno;
  noteFailure(path, reasonOfErrno(error));
}

void noteStreamReason(std::FILE* file, std::string reason) {
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.names.find(file);
  if (it == r.names.end()) return;  // not one of ours: nothing to name it by
  r.last = FileFailure{it->second, std::move(reason)};
}

std::string hostOfStream(std::FILE* file) {
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.hosts.find(file);
  return it == r.hosts.end() ? std::string() : it->second;
}

std::FILE* named(std::FILE* f, const std::string& path) {
  if (!f) return nullptr;
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  r.names[f] = shownName(path);
  r.hosts[f] = hostPath(path);
  return f;
}

ModeFlags parseMode(const char* mode) {
  ModeFlags m;
  switch (mode[0]) {
    case 'r': m.read = true; break;
    case 'w': m.create = m.truncate = true; break;
    case 'a': m.create = m.append = true; break;
    default: break;
  }
  m.plus = std::strchr(mode, '+') != nullptr;
  m.writes = !m.read || m.plus;
  return m;
}

// A failed flush, as the system reported it: noted with the file it was made for.
bool flushFailed(const std::string& path) {
  noteErrno(path);
  return false;
}

namespace {
// The flushes asked of the system, for flushesMade.
struct FlushCounters {
  std::atomic<std::uint64_t> files{0}, folders{0};
};

FlushCounters& flushCount() {
  static FlushCounters counters;
  return counters;
}
}  // namespace

void countFlush(bool folder) { ++(folder ? flushCount().folders : flushCount().files); }

// What the test layer says of a flush; true when there is none.
bool layerFlushes(const std::string& hostName, bool folder) {
  return !gFileLayer || gFileLayer->flush(hostName, folder);
}

}  // namespace detail

using namespace detail;

FlushCount flushesMade() { return {flushCount().files.load(), flushCount().folders.load()}; }

std::optional<FileFailure> takeFileFailure() {
  FailureRecord& r = failures();
  std::lock_guard<std::mutex> hold(r.lock);
  std::optional<FileFailure> last = std::move(r.last);
  r.last.reset();
  return last;
}

void noteFileProblem(const std::string& path, const std::string& reason) { noteFailure(path, toUtf8(reason)); }

void noteStreamFailure(std::FILE* file) {
  const int error = errno;
  noteStreamReason(file, reasonOfErrno(error));
}

bool closeFile(std::FILE* file) {
  if (!file) return true;
  // The stream's name is taken out before the close: once closed, its pointer names nothing
  // (the next stream opened may get the same one).
  std::optional<std::string> name;
  FailureRecord& r = failures();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.names.find(file);
    if (it != r.names.end()) {
      name = std::move(it->second);
      r.names.erase(it);
    }
    r.hosts.erase(file);
  }
  const bool closed = std::fclose(file) == 0;
  const int error = errno;
  if (!closed && name) {
    std::lock_guard<std::mutex> hold(r.lock);
    r.last = FileFailure{std::move(*name), reasonOfErrno(error)};
  }
  return closed;
}

void setFileLayer(FileLayer* layer) { gFileLayer = layer; }

namespace {
constexpr std::string_view kProbePrefix = "brevanta-write-test-", kProbeSuffix = ".tmp";
}  // namespace

bool isStaleWriteProbe(const std::string& name) {
  if (name.size() <= kProbePrefix.size() + kProbeSuffix.size() ||
      name.compare(0, kProbePrefix.size(), kProbePrefix) != 0 ||
      name.compare(name.size() - kProbeSuffix.size(), kProbeSuffix.size(), kProbeSuffix) != 0)
    return false;
  const std::string digits = name.substr(kProbePrefix.size(), name.size() - kProbePrefix.size() - kProbeSuffix.size());
  if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long id = std::stoul(digits);
  return id != ownProcessId() && !processRuns(id);
}

bool canCreateFiles(const std::string& dir) {
  // The probe's name is this process's own: two runs started together on one folder must not
  // take each other's probe away, or find it in the way, and call the folder read-only.
  const std::string probe =
      dir + "\\" + std::string(kProbePrefix) + std::to_string(ownProcessId()) + std::string(kProbeSuffix);
  // Made new and removed by its own name: an entry planted under that name redirects nothing.
  std::FILE* f = createNewFile(probe);
  if (!f) return false;
  const bool written = closeFile(f);
  return removeEntry(probe) && written;
}

namespace {
// `dir` with the folder `root` at its start (letters of either case); false when it is not.
bool startsWithFolder(const std::string& dir, std::string root) {
  while (!root.empty() && root.back() == '\\') root.pop_back();
  if (root.size() < 3 || dir.size() < root.size() || !sameNameIgnoringCase(dir.substr(0, root.size()), root))
    return false;
  return dir.size() == root.size() || dir[root.size()] == '\\';
}
}  // namespace

std::string virtualStoreFolder(const std::string& dir) {
  const char* const current = "Software\\Microsoft\\Windows\\CurrentVersion";
  const std::string roots[] = {
      environmentOrRegistry("ProgramFiles", kHkeyLocalMachine, current, "ProgramFilesDir"),
      environmentOrRegistry("ProgramFiles(x86)", kHkeyLocalMachine, current, "ProgramFilesDir (x86)"),
      environmentOrRegistry("ProgramW6432", kHkeyLocalMachine, current, "ProgramW6432Dir"),
  };
  bool protectedFolder = false;
  for (const std::string& root : roots) protectedFolder = protectedFolder || startsWithFolder(dir, root);
  if (!protectedFolder || dir.size() < 3 || dir[1] != ':') return {};
  const std::string root = virtualStoreRoot();
  if (root.empty()) return {};
  return root + dir.substr(2);
}

std::string virtualStoreRoot() {
  std::string local =
      environmentOrRegistry("LOCALAPPDATA", kHkeyCurrentUser,
                            "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Local AppData");
  if (local.empty()) return {};
  while (!local.empty() && local.back() == '\\') local.pop_back();
  return local + "\\VirtualStore";
}

}  // namespace platform
