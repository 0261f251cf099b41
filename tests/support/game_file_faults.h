// A file layer that fails one call of one kind (open, read, seek, or the look at the file's
// entry) on the file of one name, in any folder: the n-th such call. Every other call goes
// through to the disk unchanged. Streams are unbuffered below the program's own buffer, so each
// of the program's reads and seeks reaches the layer. Linux only (fopencookie). A failed call
// reports EIO.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/file_probe.h"
#include "platform/files.h"

namespace testsupport {

enum class Call { open, read, seek, stat };
inline const char* nameOf(Call c) {
  switch (c) {
    case Call::open: return "open";
    case Call::read: return "read";
    case Call::seek: return "seek";
    case Call::stat: return "stat";
  }
  return "?";
}

// Fails the n-th call of one kind on the file of one name (in any folder); every other call goes
// through to the disk unchanged. Streams are unbuffered below the program's own buffer, so
// each of the program's reads and seeks reaches the layer.
class GameFileFaults : public platform::FileLayer {
 public:
  GameFileFaults() {
    platform::setFileLayer(this);
    platform::setProbeFault([this](const std::string& host) { return fails(host, Call::stat) ? EIO : 0; });
  }
  ~GameFileFaults() override {
    platform::setProbeFault(nullptr);
    platform::setFileLayer(nullptr);
  }
  GameFileFaults(const GameFileFaults&) = delete;
  GameFileFaults& operator=(const GameFileFaults&) = delete;

  void arm(const std::string& name, Call kind, int nth) {
    name_ = name;
    kind_ = kind;
    nth_ = nth;
    seen_ = 0;
    hit_ = false;
  }
  void disarm() { nth_ = 0; }
  bool hit() const { return hit_; }

  std::FILE* open(const std::string& host, const char* mode) override {
    if (fails(host, Call::open)) {
      errno = EIO;
      return nullptr;
    }
    std::FILE* real = std::fopen(host.c_str(), mode);
    if (!real) return nullptr;
    std::setvbuf(real, nullptr, _IONBF, 0);
    auto* c = new Cookie{this, real, host};
    std::FILE* f = fopencookie(c, mode, {&Cookie::read, &Cookie::write, &Cookie::seek, &Cookie::close});
    if (!f) {
      std::fclose(real);
      delete c;
      return nullptr;
    }
    reals_[f] = real;
    return f;
  }
  bool truncate(std::FILE* file, std::uint64_t size) override {
    if (std::fflush(file) != 0) return false;
    auto it = reals_.find(file);
    return it != reals_.end() && ::ftruncate(::fileno(it->second), static_cast<off_t>(size)) == 0;
  }
  bool allowRename() override { return true; }

 private:
  struct Cookie {
    GameFileFaults* layer;
    std::FILE* real;
    std::string host;
    static ssize_t read(void* c, char* buffer, size_t size) {
      auto* k = static_cast<Cookie*>(c);
      if (k->layer->fails(k->host, Call::read)) {
        errno = EIO;
        return -1;
      }
      return static_cast<ssize_t>(std::fread(buffer, 1, size, k->real));
    }
    static ssize_t write(void* c, const char* buffer, size_t size) {
      auto* k = static_cast<Cookie*>(c);
      return static_cast<ssize_t>(std::fwrite(buffer, 1, size, k->real));
    }
    static int seek(void* c, off64_t* offset, int whence) {
      auto* k = static_cast<Cookie*>(c);
      if (k->layer->fails(k->host, Call::seek)) {
        errno = EIO;
        return -1;
      }
      if (::fseeko(k->real, static_cast<off_t>(*offset), whence) != 0) return -1;
      *offset = static_cast<off64_t>(::ftello(k->real));
      return 0;
    }
    static int close(void* c) {
      auto* k = static_cast<Cookie*>(c);
      const int r = std::fclose(k->real);
      delete k;
      return r;
    }
  };

  bool fails(const std::string& host, Call kind) {
    if (nth_ == 0 || kind != kind_ || std::filesystem::path(host).filename().string() != name_) return false;
    if (++seen_ != nth_) return false;
    hit_ = true;
    return true;
  }

  std::string name_;
  Call kind_ = Call::open;
  int nth_ = 0;
  int seen_ = 0;
  bool hit_ = false;
  std::map<std::FILE*, std::FILE*> reals_;  // an entry is replaced when its address comes back
};

}  // namespace testsupport
