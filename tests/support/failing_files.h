// A file layer that makes one chosen call fail, for tests of what the program leaves on disk
// when a read, write, close, cut or rename goes wrong half-way. Every such call on a file
// opened through the layer counts (the open too), and the call numbered `failAt` (from 1)
// fails; the calls before and after it work. Seeks are not made to fail: on a disk file only a
// position out of range fails one, and the C library's own buffered seeks would hide it. The program's streams keep
// their buffers, so a failed write may show only at the next flush or seek, as on a real disk. Linux only
// (fopencookie). A failed call reports EIO.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "platform/files.h"

namespace testsupport {

class FailingFiles : public platform::FileLayer {
 public:
  FailingFiles() { platform::setFileLayer(this); }
  ~FailingFiles() override { platform::setFileLayer(nullptr); }
  FailingFiles(const FailingFiles&) = delete;
  FailingFiles& operator=(const FailingFiles&) = delete;

  // From now on count calls from 1 and fail the one numbered `failAt` (0: fail none).
  void arm(long failAt) {
    failAt_ = failAt;
    calls_ = 0;
    failed_ = false;
  }
  bool failed() const { return failed_; }
  long calls() const { return calls_; }

  std::FILE* open(const std::string& path, const char* mode) override {
    if (fail()) return nullptr;
    std::FILE* real = std::fopen(path.c_str(), mode);
    if (!real) return nullptr;
    std::setvbuf(real, nullptr, _IONBF, 0);
    auto* c = new Cookie{this, real};
    cookie_io_functions_t io{&Cookie::read, &Cookie::write, &Cookie::seek, &Cookie::close};
    std::FILE* f = fopencookie(c, mode, io);
    if (!f) {
      std::fclose(real);
      delete c;
      return nullptr;
    }
    reals_[f] = real;
    return f;
  }

  bool truncate(std::FILE* file, std::uint64_t size) override {
    if (std::fflush(file) != 0 || fail()) return false;
    auto it = reals_.find(file);
    return it != reals_.end() && ::ftruncate(::fileno(it->second), static_cast<off_t>(size)) == 0;
  }

  bool allowRename() override { return !fail(); }

 private:
  struct Cookie {
    FailingFiles* layer;
    std::FILE* real;
    static ssize_t read(void* c, char* buffer, size_t size) {
      auto* k = static_cast<Cookie*>(c);
      if (k->layer->fail()) return -1;
      return static_cast<ssize_t>(std::fread(buffer, 1, size, k->real));
    }
    static ssize_t write(void* c, const char* buffer, size_t size) {
      auto* k = static_cast<Cookie*>(c);
      if (k->layer->fail()) return 0;
      return static_cast<ssize_t>(std::fwrite(buffer, 1, size, k->real));
    }
    static int seek(void* c, off64_t* offset, int whence) {
      auto* k = static_cast<Cookie*>(c);
      if (::fseeko(k->real, static_cast<off_t>(*offset), whence) != 0) return -1;
      *offset = static_cast<off64_t>(::ftello(k->real));
      return 0;
    }
    static int close(void* c) {
      auto* k = static_cast<Cookie*>(c);
      const bool failing = k->layer->fail();
      const int r = std::fclose(k->real);
      delete k;
      if (failing) errno = EIO;
      return failing || r != 0 ? -1 : 0;
    }
  };

  bool fail() {
    ++calls_;
    if (failAt_ != 0 && calls_ == failAt_) {
      failed_ = true;
      errno = EIO;  // what a failing disk reports
      return true;
    }
    return false;
  }

  long failAt_ = 0;
  long calls_ = 0;
  bool failed_ = false;
  std::map<std::FILE*, std::FILE*> reals_;
};

}  // namespace testsupport
