#include "mpq/stream_copy.h"

#include <algorithm>

#include "mpq/tmpq.h"

namespace mpq {

StreamCopy::StreamCopy(TMPQ& source, const char* name) : source_(source) {
  stream_ = source.OpenReadStream(name);
  openStatus_ = source.status;
  if (!stream_) return;
  units_ = source.StreamUnitCount(stream_);
  size_ = source.FileSize(name);
}

StreamCopy::~StreamCopy() {
  if (stream_) source_.CloseStream(stream_);
}

namespace {

// The two streams of a copy, closed (read side first) however the copy ends.
struct OpenStreams {
  TMPQ& source;
  std::uint32_t& read;
  TMPQ& target;
  std::uint32_t write;
  void close() {
    if (read) source.CloseStream(read);
    read = 0;
    if (write) target.CloseStream(write);
    write = 0;
  }
  ~OpenStreams() { close(); }
};

// A write stream closed short announces its declared size, with the tables right behind the
// bytes it got: its entry is made to claim just those, so that taking it out closes the gap up
// to the tables instead of keeping the bytes as a hole in the archive.
void claimWhatArrived(TMPQ& target, const char* name) {
  const std::uint32_t index = target.FindFile(name);
  if (index == 0 || index > target.header.blockTableCount) return;
  BlockEntry& block = target.blockTable[index - 1];
  const std::uint64_t end = static_cast<std::uint64_t>(block.position) + block.storedSize;
  if (block.position > target.header.hashTablePos || end <= target.header.hashTablePos) return;
  block.storedSize = target.header.hashTablePos - block.position;
  block.fileSize = block.storedSize;
}

}  // namespace

CopyResult StreamCopy::into(TMPQ& target, const char* targetName, std::uint8_t adjust, CopyWatch* watch) {
  CopyResult result;
  CopyWatch quiet;
  CopyWatch& w = watch ? *watch : quiet;
  auto fail = [&](CopyResult::Step step, std::int32_t status) {
    result.failed = step;
    result.status = status;
  };
  if (!stream_) {
    fail(CopyResult::Step::read, openStatus_ != 0 ? openStatus_ : kBadStream);
    return result;
  }
  const std::uint32_t out = target.CreateWriteStream(targetName, size_, adjust);
  if (!out) {
    fail(CopyResult::Step::create, target.status);
    return result;
  }
  OpenStreams streams{source_, stream_, target, out};

  // Batches of kCopyUnits, whose buffer stays in the processor's cache from the read to the
  // write; progress after every kProgressUnits of them.
  for (std::uint32_t done = 0; done < units_ && result.failed == CopyResult::Step::none;) {
    const std::uint32_t window = std::min(kProgressUnits, units_ - done);
    for (std::uint32_t part = 0; part < window && result.failed == CopyResult::Step::none; part += kCopyUnits) {
      const std::uint32_t n = source_.ReadStream(stream_, std::min(kCopyUnits, window - part));
      if (n == 0) {
        if (source_.status != 0) fail(CopyResult::Step::read, source_.status);
        continue;
      }
      w.read(source_.fileData, n);
      result.written += target.WriteStreamFrom(source_, out, n);
      if (target.status != 0) fail(CopyResult::Step::write, target.status);
    }
    done += window;
    w.passed(window);
  }
  if (result.failed == CopyResult::Step::none && result.written != size_) fail(CopyResult::Step::read, kBadData);
  if (result.failed == CopyResult::Step::none)
    if (std::int32_t verdict = w.verdict(); verdict != 0) fail(CopyResult::Step::check, verdict);

  streams.close();
  if (result.failed != CopyResult::Step::none) {
    // A file cut short never stays.
    claimWhatArrived(target, targetName);
    target.RemoveFile(targetName);
    result.targetWhole = target.status == 0;
  }
  return result;
}

}  // namespace mpq
