// One file copied from one archive into another through a read and a write stream, a batch of
// units at a time: the way files too large to hold at once (the game's videos) move between
// archives. The read side unpacks and deciphers; the write side stores the bytes uncompressed,
// plain or enciphered with the position-adjusted key, exactly as CreateWriteStream does. Only the
// source ever owns the batch buffer: it is lent to the target for each append.
#pragma once

#include <cstdint>

namespace mpq {

class TMPQ;

// Units between two reports of a copy's progress: 16 MB with 4096-byte sectors.
inline constexpr std::uint32_t kProgressUnits = 4096;

// What a copy tells its caller on the way. The default does nothing.
class CopyWatch {
 public:
  virtual ~CopyWatch() = default;
  // Each batch of unpacked bytes, before it is written.
  virtual void read(const std::uint8_t* /*bytes*/, std::uint32_t /*length*/) {}
  // After every kProgressUnits units (fewer for the last), also after the batch that failed.
  // It may throw: the streams are closed on the way out and the target's file is left as far
  // as it was written.
  virtual void passed(std::uint32_t /*units*/) {}
  // Once every byte is written: 0 to keep the file, or a status that fails the copy as a bad
  // read does (a checksum that does not match).
  virtual std::int32_t verdict() { return 0; }
};

struct CopyResult {
  enum class Step : std::uint8_t { none, create, read, write, check };
  Step failed = Step::none;  // where the copy stopped
  std::int32_t status = 0;   // the status of the failed call; kBadData for a source that gave
                             // fewer bytes than it declares, or the watch's verdict
  std::uint64_t written = 0;
  // False when a file cut short could not be taken out of the target again: the target then
  // holds a file that announces more bytes than it has, and must not be kept.
  bool targetWhole = true;
};

// The read stream of one file of `source`, open for as long as the object lives.
class StreamCopy {
 public:
  StreamCopy(TMPQ& source, const char* name);
  ~StreamCopy();
  StreamCopy(const StreamCopy&) = delete;
  StreamCopy& operator=(const StreamCopy&) = delete;

  bool opened() const { return stream_ != 0; }
  std::int32_t openStatus() const { return openStatus_; }  // the source's status after the open
  std::uint32_t units() const { return units_; }           // StreamUnitCount of the read stream
  std::uint32_t size() const { return size_; }             // the file's declared size

  // Creates `targetName` in `target` with the declared size (key-adjust flag `adjust`) and
  // moves every unit into it; once only. A copy that fails after the file was created takes
  // the file out of the target again, which then holds what it held before.
  CopyResult into(TMPQ& target, const char* targetName, std::uint8_t adjust, CopyWatch* watch = nullptr);

 private:
  TMPQ& source_;
  std::uint32_t stream_ = 0;
  std::int32_t openStatus_ = 0;
  std::uint32_t units_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace mpq
