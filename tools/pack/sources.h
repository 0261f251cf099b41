// Reading the package's text sources: whole files, lines and fields, and faults that name the
// file and line at fault so that a broken source is easy to find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

// Where a source is wrong. `line` is 1-based; 0 when the fault is the file as a whole.
struct Fault {
  std::string file;
  std::size_t line = 0;
  std::string what;
  std::string message() const;  // "FILE:LINE: what" or "FILE: what"
};

// The system's reason for the call that just failed ("No such file or directory").
std::string systemReason();

// `length` bytes as the new file `path`, written to "path.part" and renamed into place once
// whole. False with the fault (the file and the system's reason) when any step fails; nothing
// is left behind then.
bool writeWholeFile(const std::string& path, const void* data, std::size_t length, Fault& fault);

// Several files written together: each first as "path.part", and only when all are whole are
// they renamed into place. A failure before the renames leaves every file as it was; a rename
// that fails puts the files already renamed back to `before` (their former contents; nullopt:
// the file did not exist). False with the fault of the first failure.
struct FileWrite {
  std::string path, text;
  std::optional<std::string> before;
};
bool writeFilesTogether(const std::vector<FileWrite>& writes, Fault& fault);

// The most a source may hold: a package's file is read whole into memory, and the package holds
// its files in 32-bit sizes; no text, table or picture of the package comes near it.
inline constexpr std::size_t kSourceLimit = 256u << 20;

// The whole file. False (with the fault) when it cannot be read, is not a regular file (a
// device or a pipe would be read without end) or is larger than kSourceLimit.
bool readSource(const std::string& path, std::string& text, Fault& fault);
// The same with a limit of `limit` bytes, named in the refusal.
bool readSource(const std::string& path, std::string& text, Fault& fault, std::size_t limit);

// The whole file `path` in `text`, read by `parse` (one of the readers of the toolkit's text
// forms). False with the fault: the reading's, or the parse's reason at the line it names.
template <class Out>
bool parseSource(const std::string& path, std::string& text, Out& out, Fault& fault,
                 bool (*parse)(std::string_view text, Out& out, std::size_t& errorLine, std::string& error)) {
  if (!readSource(path, text, fault)) return false;
  std::size_t line = 0;
  std::string why;
  if (!parse(text, out, line, why)) {
    fault = {path, line, why};
    return false;
  }
  return true;
}

// The same when only what the parse makes of the file is wanted.
template <class Out>
bool parseSource(const std::string& path, Out& out, Fault& fault,
                 bool (*parse)(std::string_view text, Out& out, std::size_t& errorLine, std::string& error)) {
  std::string text;
  return parseSource(path, text, out, fault, parse);
}

// The path of `name`, a file a source list names, inside the tree `root`. False with the reason
// for a name that is absolute, steps up with "..", or reaches through a link out of the tree: a
// contributed source tree never packs files from elsewhere on the translator's machine.
bool treePath(const std::string& root, const std::string& name, std::string& path, std::string& why);

// Lines without their line ends (LF or CR LF). A final line end starts no further line.
std::vector<std::string> splitLines(const std::string& text);

// Blank-separated fields; "double quoted" fields may hold blanks (\" and \\ escape inside).
// False with a reason for an unterminated quote.
bool splitFields(const std::string& line, std::vector<std::string>& fields, std::string& error);

// The lines of a recipe source that are neither blank nor comments, split into fields, each
// handed to `take` with its 1-based number. False with the fault when the file cannot be read, a
// line's quote is not closed, or `take` refuses a line (it sets the fault itself).
bool readRecipeLines(const std::string& path, Fault& fault,
                     const std::function<bool(std::size_t line, const std::vector<std::string>& fields)>& take);

// True for an empty line or one whose first non-blank character is '#'.
bool isCommentOrBlank(const std::string& line);

// UTF-8 to Windows-1250; nothing for a character Windows-1250 lacks.
std::optional<std::string> toCp1250(const std::string& utf8);

// A number of the whole field, within [lo, hi].
bool parseNumber(const std::string& field, long lo, long hi, long& value);

std::vector<std::uint8_t> bytesOf(const std::string& text);

// path joined with a relative name, with one slash between them.
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace pack
