// A file layer that records, for one folder, everything of a run that can reach the disk: each
// file bound to a name (made, emptied or opened for writing), each write and cut of its bytes,
// each flush of a file or of the folder, each rename and removal. From the record a test builds
// the states a power cut could leave at any point of it (RecordedDisk::crashStates). Files are
// told apart by what the layer saw made, not by the system's inode numbers, which a removed
// file gives up. Linux only (fopencookie). The flushes can be made to fail (with EIO, as a disk
// whose writes are refused) or be left out, as a program that never asks for them would.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace testsupport {

class RecordedDisk : public platform::FileLayer {
 public:
  struct Event {
    enum Kind { bind, write, cut, flushFile, flushFolder, rename, remove } kind;
    std::string name, to;      // names inside the folder
    int file = 0;              // the file written, cut or flushed (bind: the file the name takes)
    std::uint64_t offset = 0;  // write: where; cut: the new length
    std::string bytes;         // write: what
    bool fresh = false;        // bind: a new, empty file
  };

  // The folder (a host path) and the files in it now, taken as on the disk.
  explicit RecordedDisk(std::string folder) : folder_(std::move(folder)) {
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      if (!e.is_regular_file() || e.is_symlink()) continue;
      const int id = nextId_++;
      startNames[e.path().filename().string()] = id;
      startFiles[id] = readAll(e.path().string());
      idOfInode_[inodeOf(e.path().string())] = id;
    }
    platform::setFileLayer(this);
  }
  ~RecordedDisk() override { platform::setFileLayer(nullptr); }
  RecordedDisk(const RecordedDisk&) = delete;
  RecordedDisk& operator=(const RecordedDisk&) = delete;

  std::map<std::string, int> startNames;
  std::map<int, std::string> startFiles;
  std::vector<Event> events;
  int fileFlushes = 0, folderFlushes = 0;  // of the folder's files and of the folder
  // Says which flushes fail (name in the folder, or empty for the folder itself).
  std::function<bool(const std::string& name, bool folder)> failFlush;
  // Says which flushes are not made (and so not recorded).
  std::function<bool(const std::string& name, bool folder)> skipFlush;

  std::FILE* open(const std::string& path, const char* mode) override {
    const std::string name = nameIn(path);
    const bool writes = mode[0] != 'r' || std::string(mode).find('+') != std::string::npos;
    struct stat before;
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    std::FILE* real = std::fopen(path.c_str(), mode);
    if (!real) return nullptr;
    std::setvbuf(real, nullptr, _IONBF, 0);
    int id = 0;
    if (!name.empty()) {
      const ino_t inode = inodeOf(path);
      auto it = idOfInode_.find(inode);
      const bool fresh = !existed || it == idOfInode_.end();
      if (fresh) {
        id = nextId_++;
        idOfInode_[inode] = id;
      } else {
        id = it->second;
      }
      if (writes) events.push_back({Event::bind, name, {}, id, 0, {}, fresh});
      if (!fresh && mode[0] == 'w') events.push_back({Event::cut, name, {}, id, 0, {}, false});
    }
    auto* c = new Cookie{this, real, id};
    cookie_io_functions_t io{&Cookie::read, &Cookie::write, &Cookie::seek, &Cookie::close};
    std::FILE* f = fopencookie(c, mode, io);
    if (!f) {
      std::fclose(real);
      delete c;
      return nullptr;
    }
    cookies_[f] = c;
    return f;
  }

  bool truncate(std::FILE* file, std::uint64_t size) override {
    if (std::fflush(file) != 0) return false;
    auto it = cookies_.find(file);
    if (it == cookies_.end() || ::ftruncate(::fileno(it->second->real), static_cast<off_t>(size)) != 0) return false;
    if (it->second->id) events.push_back({Event::cut, {}, {}, it->second->id, size, {}, false});
    return true;
  }

  bool allowRename() override { return true; }

  bool flush(const std::string& path, bool folder) override {
    const std::string name = folder ? std::string() : nameIn(path);
    if (folder ? path != folder_ : name.empty()) return true;  // not the folder watched
    if (failFlush && failFlush(name, folder)) {
      errno = EIO;
      return false;
    }
    if (skipFlush && skipFlush(name, folder)) return true;
    if (folder) {
      ++folderFlushes;
      events.push_back({Event::flushFolder, {}, {}, 0, 0, {}, false});
    } else {
      ++fileFlushes;
      auto it = idOfInode_.find(inodeOf(path));
      if (it != idOfInode_.end()) events.push_back({Event::flushFile, name, {}, it->second, 0, {}, false});
    }
    return true;
  }

  void nameChanged(const std::string& from, const std::string& to) override {
    const std::string a = nameIn(from);
    if (a.empty()) return;
    if (to.empty()) {
      events.push_back({Event::remove, a, {}, 0, 0, {}, false});
    } else if (const std::string b = nameIn(to); !b.empty()) {
      events.push_back({Event::rename, a, b, 0, 0, {}, false});
    }
  }

  // What a power cut can leave: the names of the folder with the bytes of their files.
  using State = std::map<std::string, std::string_view>;
  // Calls `look` with every state a power cut after each event (and before the first) could
  // leave: the flushed bytes of every file are kept, what was written after its last flush may
  // be lost, or half of it kept (a torn write), and any renames and removals not yet made
  // durable by a flush of the folder may be undone, each on its own. `look` answers false for a
  // state the game must never see; the result is the number of cut points checked, and
  // `bad` receives a description of the first bad state.
  std::size_t crashStates(const std::vector<std::string>& watched, const std::function<bool(const State&)>& look,
                          std::string* bad) const {
    struct File {
      std::string durable;
      std::vector<const Event*> pending;  // writes and cuts since the last flush
    };
    std::map<int, File> files;
    for (const auto& [id, bytes] : startFiles) files[id].durable = bytes;
    std::map<std::string, int> durableNames = startNames;
    std::vector<const Event*> pendingNames;  // binds, renames and removals since the folder's last flush

    auto apply = [](std::string& bytes, const Event& e) {
      if (e.kind == Event::cut) {
        bytes.resize(e.offset, '\0');
      } else if (e.kind == Event::write) {
        if (bytes.size() < e.offset + e.bytes.size()) bytes.resize(e.offset + e.bytes.size(), '\0');
        std::copy(e.bytes.begin(), e.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.offset));
      }
    };
    auto applyName = [](std::map<std::string, int>& names, const Event& e) {
      if (e.kind == Event::bind) {
        names[e.name] = e.file;
      } else if (e.kind == Event::rename) {
        auto it = names.find(e.name);
        if (it == names.end()) return;
        const int id = it->second;
        names.erase(it);
        names[e.to] = id;
      } else if (e.kind == Event::remove) {
        names.erase(e.name);
      }
    };
    // The bytes of a file in one of its three possible states: 0 flushed only, 1 torn, 2 all.
    auto bytesOf = [&](int id, int variant) {
      const File& f = files[id];
      std::string bytes = f.durable;
      const std::size_t n = variant == 0 ? 0 : variant == 1 ? (f.pending.size() + 1) / 2 : f.pending.size();
      for (std::size_t i = 0; i < n; ++i) apply(bytes, *f.pending[i]);
      return bytes;
    };

    std::size_t cuts = 0;
    bool allGood = true;
    std::map<std::pair<int, int>, std::string> cache;  // the bytes of (file, variant) at this cut
    auto variantOf = [&](int id, int variant) -> const std::string& {
      auto it = cache.find({id, variant});
      if (it == cache.end()) it = cache.emplace(std::make_pair(id, variant), bytesOf(id, variant)).first;
      return it->second;
    };
    for (std::size_t at = 0; at <= events.size(); ++at) {
      ++cuts;
      cache.clear();
      // Name maps: the durable one with any subset of the pending changes (in their order);
      // past four pending changes, each prefix of them.
      std::vector<std::map<std::string, int>> maps;
      const std::size_t k = pendingNames.size();
      if (k <= 4) {
        for (unsigned mask = 0; mask < (1u << k); ++mask) {
          auto names = durableNames;
          for (std::size_t i = 0; i < k; ++i)
            if (mask & (1u << i)) applyName(names, *pendingNames[i]);
          maps.push_back(std::move(names));
        }
      } else {
        for (std::size_t n = 0; n <= k; ++n) {
          auto names = durableNames;
          for (std::size_t i = 0; i < n; ++i) applyName(names, *pendingNames[i]);
          maps.push_back(std::move(names));
        }
      }
      for (const auto& names : maps) {
        // The files behind the watched names, each in each of its possible states.
        std::vector<int> ids;
        for (const std::string& w : watched)
          if (auto it = names.find(w); it != names.end() && std::find(ids.begin(), ids.end(), it->second) == ids.end())
            ids.push_back(it->second);
        std::vector<int> variants(ids.size(), 0);
        for (;;) {
          State state;
          for (const std::string& w : watched)
            if (auto it = names.find(w); it != names.end()) {
              const std::size_t i =
                  static_cast<std::size_t>(std::find(ids.begin(), ids.end(), it->second) - ids.begin());
              state[w] = variantOf(ids[i], variants[i]);
            }
          if (!look(state) && allGood) {
            allGood = false;
            if (bad) {
              *bad = "after event " + std::to_string(at) + " of " + std::to_string(events.size()) + ":";
              for (const std::string& w : watched)
                *bad += " " + w + (state.count(w) ? "=" + std::to_string(state.at(w).size()) + " bytes" : " absent");
            }
          }
          std::size_t i = 0;
          for (; i < ids.size(); ++i) {
            const int most = files[ids[i]].pending.empty() ? 0 : 2;
            if (variants[i] < most) {
              ++variants[i];
              break;
            }
            variants[i] = 0;
          }
          if (i == ids.size()) break;
        }
      }
      if (at == events.size()) break;
      const Event& e = events[at];
      switch (e.kind) {
        case Event::bind:
          if (e.fresh) files[e.file];
          pendingNames.push_back(&e);
          break;
        case Event::write:
        case Event::cut: files[e.file].pending.push_back(&e); break;
        case Event::flushFile: {
          File& f = files[e.file];
          f.durable = bytesOf(e.file, 2);
          f.pending.clear();
          break;
        }
        case Event::flushFolder:
          for (const Event* p : pendingNames) applyName(durableNames, *p);
          pendingNames.clear();
          break;
        case Event::rename:
        case Event::remove: pendingNames.push_back(&e); break;
      }
    }
    return allGood ? cuts : 0;
  }

 private:
  struct Cookie {
    RecordedDisk* layer;
    std::FILE* real;
    int id;
    static ssize_t read(void* c, char* buffer, size_t size) {
      auto* k = static_cast<Cookie*>(c);
      return static_cast<ssize_t>(std::fread(buffer, 1, size, k->real));
    }
    static ssize_t write(void* c, const char* buffer, size_t size) {
      auto* k = static_cast<Cookie*>(c);
      const off_t at = ::ftello(k->real);
      const std::size_t n = std::fwrite(buffer, 1, size, k->real);
      if (k->id && n > 0)
        k->layer->events.push_back(
            {Event::write, {}, {}, k->id, static_cast<std::uint64_t>(at), std::string(buffer, n), false});
      return static_cast<ssize_t>(n);
    }
    static int seek(void* c, off64_t* offset, int whence) {
      auto* k = static_cast<Cookie*>(c);
      if (::fseeko(k->real, static_cast<off_t>(*offset), whence) != 0) return -1;
      *offset = static_cast<off64_t>(::ftello(k->real));
      return 0;
    }
    static int close(void* c) {
      auto* k = static_cast<Cookie*>(c);
      k->layer->cookiesClosed(k);
      const int r = std::fclose(k->real);
      delete k;
      return r;
    }
  };

  void cookiesClosed(Cookie* c) {
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
      if (it->second == c) {
        cookies_.erase(it);
        return;
      }
  }

  // The name inside the watched folder; empty for a file elsewhere.
  std::string nameIn(const std::string& path) const {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos || path.compare(0, cut, folder_) != 0 || cut != folder_.size()) return {};
    return path.substr(cut + 1);
  }

  static ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string folder_;
  int nextId_ = 1;
  std::map<ino_t, int> idOfInode_;
  std::map<std::FILE*, Cookie*> cookies_;
};

}  // namespace testsupport
