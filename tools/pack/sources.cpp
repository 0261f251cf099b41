/*
 * Reads and writes whole files for the builder and splits its text sources into fields. Reads are
 * bounded by size, and a file that fails comes back as false with a Fault naming the file and the
 * reason. readRecipeLines joins the reading steps: readSource loads the text, splitLines and
 * splitFields cut it up, and a callback takes the lines that are neither blank nor comments. Files
 * are written under a ".part" name and then renamed, so a write that fails midway does not touch
 * the target. treePath turns a name from a source into a path inside the source tree.
 */
#include "sources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/text.h"

namespace pack {

// Line numbers start at 1; 0 means the fault concerns the whole file, so the number is left out.
std::string Fault::message() const {
  if (line == 0) return file + ": " + what;
  return file + ":" + std::to_string(line) + ": " + what;
}

bool readSource(const std::string& path, std::string& text, Fault& fault) {
  return readSource(path, text, fault, kSourceLimit);
}

bool readSource(const std::string& path, std::string& text, Fault& fault, std::size_t limit) {
  // "-", a name only a command line gives: standard input, bounded the same way.
  if (path == "-") {
    text.clear();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      if (text.size() + n > limit) {
        fault = {"stdin", 0,
                 "is larger than " + std::to_string(limit) + " bytes, more than a file of this kind may hold"};
        return false;
      }
      text.append(buffer, n);
    }
    if (std::ferror(stdin)) {
      fault = {"stdin", 0, "cannot be read: " + systemReason()};
      return false;
    }
    return true;
  }
  // A device or a pipe would be read without end (or wait for a writer): only regular files,
  // looked at before they are opened.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A missing path is let through here, so that the failed open below reports the system's reason.
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
    fault = {path, 0, "is not a regular file (a folder, a device or a pipe) and is not read"};
    return false;
  }
  const std::string tooLarge = "is larger than " + std::to_string(limit) +
                               (limit == kSourceLimit ? " bytes, more than a file of the package may hold"
                                                      : " bytes, more than a file of this kind may hold");
  // file_size returns the largest value when it fails, hence the second !ec: a failed look is not
  // reported as a large file but left to the open.
  if (!ec && fs::is_regular_file(st) && fs::file_size(path, ec) > limit && !ec) {
    fault = {path, 0, tooLarge};
    return false;
  }
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) {
    fault = {path, 0, "cannot be read: " + systemReason()};
    return false;
  }
  text.clear();
  char buffer[65536];
  std::size_t n;
  // Bounded also while reading: a file may grow after it was looked at.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (text.size() + n > limit) {
      std::fclose(f);
      fault = {path, 0, tooLarge};
      return false;
    }
    text.append(buffer, n);
  }
  bool bad = std::ferror(f) != 0;
  // Taken before fclose, which may change errno.
  const std::string why = bad ? systemReason() : std::string();
  std::fclose(f);
  if (bad) {
    fault = {path, 0, "cannot be read: " + why};
    return false;
  }
  return true;
}

std::string systemReason() { return std::strerror(errno); }

bool writeWholeFile(const std::string& path, const void* data, std::size_t length, Fault& fault) {
  if (path == "-") {  // standard output, as a command line names it
    // fwrite may only fill the buffer; the flush brings a write error out while it can still be
    // reported.
    if ((length == 0 || std::fwrite(data, 1, length, stdout) == length) && std::fflush(stdout) == 0) return true;
    fault = {"stdout", 0, "cannot be written: " + systemReason()};
    return false;
  }
  const std::string temporary = path + ".part";
  std::FILE* f = platform::openFile(temporary, "wb");
  if (!f) {
    fault = {path, 0, "cannot be written: " + systemReason()};
    return false;
  }
  bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
  std::string why = ok ? std::string() : systemReason();
  // Buffered bytes may be written only at fclose, so its failure counts as a write error; the
  // reason of an earlier failure is kept.
  if (std::fclose(f) != 0 && ok) {
    why = systemReason();
    ok = false;
  }
  if (ok && !platform::renameFile(temporary, path)) {
    why = systemReason();
    ok = false;
  }
  if (!ok) {
    platform::deleteFile(temporary);
    fault = {path, 0, "cannot be written: " + why};
  }
  return ok;
}

// Works in two rounds: all texts are first written to work files, and only when each is complete
// are they renamed in order. A failure in the first round has touched no target; one in the second
// is undone from the `before` contents.
bool writeFilesTogether(const std::vector<FileWrite>& writes, Fault& fault) {
  auto partOf = [](const std::string& path) { return path + ".part"; };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const FileWrite& w = writes[i];
    std::FILE* f = platform::openFile(partOf(w.path), "wb");
    bool ok = f != nullptr;
    std::string why = ok ? std::string() : systemReason();
    if (ok && !w.text.empty() && std::fwrite(w.text.data(), 1, w.text.size(), f) != w.text.size()) {
      why = systemReason();
      ok = false;
    }
    if (f && std::fclose(f) != 0 && ok) {
      why = systemReason();
      ok = false;
    }
    if (!ok) {
      for (std::size_t j = 0; j <= i; ++j) platform::deleteFile(partOf(writes[j].path));
      fault = {w.path, 0, "cannot be written: " + why + "; no file was changed"};
      return false;
    }
  }
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (platform::renameFile(partOf(writes[i].path), writes[i].path)) continue;
    const std::string why = systemReason();
    // From i on the work files are still there; those before i were renamed away.
    for (std::size_t j = i; j < writes.size(); ++j) platform::deleteFile(partOf(writes[j].path));
    // The files already in place go back to what they held, each through its own work file.
    bool restored = true;
    for (std::size_t j = 0; j < i; ++j) {
      Fault ignored;
      const FileWrite& w = writes[j];
      // Without `before` the file counts as new and is deleted. `restored` stands last in each &&,
      // so one failure does not keep the remaining files from being put back.
      if (w.before)
        restored = writeWholeFile(w.path, w.before->data(), w.before->size(), ignored) && restored;
      else
        restored = platform::deleteFile(w.path) && restored;
    }
    fault = {writes[i].path, 0,
             "cannot be written: " + why +
                 (restored ? "; no file was changed" : "; the files written before it could not all be put back")};
    return false;
  }
  return true;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A final newline opens no further line, while empty lines inside are kept, so that index + 1 is
  // the line number in the file: "a\n\nb\n" gives "a", "" and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Spaces and tabs part the fields. Inside quotes a backslash takes the next character as it is,
// and "" gives an empty field; a quote in the middle of a plain field is an ordinary character.
// The line font "a \"b\"" gives two fields: font and a "b".
bool splitFields(const std::string& line, std::vector<std::string>& fields, std::string& error) {
  fields.clear();
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return true;
    std::string field;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) c = line[i++];
        field.push_back(c);
      }
      if (!closed) {
        error = "a quoted text is not closed";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') field.push_back(line[i++]);
    }
    fields.push_back(std::move(field));
  }
}

bool readRecipeLines(const std::string& path, Fault& fault,
                     const std::function<bool(std::size_t line, const std::vector<std::string>& fields)>& take) {
  std::string source;
  if (!readSource(path, source, fault)) return false;
  const auto lines = splitLines(source);
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (isCommentOrBlank(lines[i])) continue;
    std::string why;
    if (!splitFields(lines[i], fields, why)) {
      fault = {path, i + 1, why};
      return false;
    }
    // The callback gets the number counted from 1 and has to fill the fault itself when it refuses
    // a line; here only the false is passed on.
    if (!take(i + 1, fields)) return false;
  }
  return true;
}

bool isCommentOrBlank(const std::string& line) {
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') continue;
    return c == '#';
  }
  return true;
}

std::optional<std::string> toCp1250(const std::string& utf8) { return platform::fromUtf8(utf8); }

bool parseNumber(const std::string& field, long lo, long hi, long& value) {
  if (field.empty()) return false;
  // strtol reports overflow through errno and does not reset it, so it is cleared first.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(field.c_str(), &end, 10);
  // *end catches trailing characters, as in "12x", and fields without digits; value is written
  // only on success.
  if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
  value = v;
  return true;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace pack

namespace pack {

bool treePath(const std::string& root, const std::string& name, std::string& path, std::string& why) {
  namespace fs = std::filesystem;
  // Written the same on every system: no absolute name, no drive, no step up.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) {
    why = name + ": an absolute name; a source names a file inside the source tree";
    return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Whole steps are compared, so "a..b" passes, while "a/../b" is refused although it would stay
    // in the tree.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
      why = name + ": \"..\" leads out of the source tree";
      return false;
    }
    start = end + 1;
  }
  path = joinPath(root, name);
  // And no link that leads out of it: the file as the system finds it must lie in the tree.
  std::error_code ec;
  // weakly_canonical also takes a path whose last steps do not exist, so a missing file is not
  // refused here.
  const fs::path tree = fs::weakly_canonical(fs::absolute(root, ec), ec);
  const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) {
    why = name + ": cannot be resolved: " + ec.message();
    return false;
  }
  auto t = tree.begin();
  auto p = target.begin();
  // Compared step by step and not as a text prefix: "/src/art2" does not lie in "/src/art". A root
  // ending in a slash may give an empty last step, which ends the comparison.
  for (; t != tree.end() && !t->empty(); ++t, ++p) {
    if (p == target.end() || *p != *t) {
      why = name + ": a link leads out of the source tree (to " + target.string() + ")";
      return false;
    }
  }
  return true;
}

}  // namespace pack
