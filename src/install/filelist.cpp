/*
 * Walks the file list in one pass, either to count its lines or to read one name per call. Both
 * functions must split lines alike, since copyFileList bounds its loop and spreads its progress by
 * the count.
 */
#include "install/filelist.h"

namespace install {

namespace {
bool isBreak(std::uint8_t c) { return c == '\r' || c == '\n'; }
}  // namespace

std::size_t countFileListLines(const std::uint8_t* bytes, std::size_t length) {
  if (!bytes || length == 0) return 0;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < length;) {
    if (!isBreak(bytes[i])) {
      ++i;
      continue;
    }
    while (i < length && isBreak(bytes[i])) ++i;
    // Only a byte after the breaks starts another line: "a\r\n\r\nb\n" counts 2, and "\na" also 2,
    // its first being empty.
    if (i < length) ++lines;
  }
  return lines;
}

bool FileListReader::next(std::string& name, bool& tooLong) {
  name.clear();
  tooLong = false;
  if (!bytes_ || pos_ >= length_) return false;
  std::size_t i = pos_;
  while (i < length_ && (bytes_[i] == ' ' || bytes_[i] == '\t')) ++i;
  const std::size_t start = i;
  while (i < length_ && bytes_[i] != ' ' && !isBreak(bytes_[i])) ++i;
  if (i - start > kFileListNameLimit)
    tooLong = true;
  else
    name.assign(reinterpret_cast<const char*>(bytes_ + start), i - start);
  while (i < length_ && !isBreak(bytes_[i])) ++i;
  while (i < length_ && isBreak(bytes_[i])) ++i;
  pos_ = i;
  return true;
}

}  // namespace install
