// The package's file list "dirlist": one file name per line. Leading spaces and tabs are
// skipped; the name ends at a space, CR, LF or the end of the file; the rest of the line is
// ignored. Any run of CR and LF bytes separates two lines; a file that begins with a line break
// has an empty first line, breaks at the end start no further line, an empty file has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "state/package_layout.h"

namespace install {

using state::layout::kFileListNameLimit;

std::size_t countFileListLines(const std::uint8_t* bytes, std::size_t length);

class FileListReader {
 public:
  FileListReader(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
  // The next line's name (possibly empty) and moves to the following line. False at the end.
  // A name longer than kFileListNameLimit is outside the format: `tooLong` is set and the
  // name comes back empty, so that nothing is installed under a cut name.
  bool next(std::string& name, bool& tooLong);

 private:
  const std::uint8_t* bytes_;
  std::size_t length_;
  std::size_t pos_ = 0;
};

}  // namespace install
