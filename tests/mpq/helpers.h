// Fixtures for the archive tests: temporary folders, archives made with the builder, and
// surgery on the tables of a built archive to make the damaged ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mpq/cipher.h"
#include "mpq/tmpq.h"
#include "mpqbuild.h"
#include "platform/bytes.h"

namespace mpqtest {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

void writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);

Bytes pattern(std::size_t n, std::uint32_t seed = 1);  // reproducible, poorly compressible bytes
Bytes text(std::size_t n);                             // string-table-like text

Bytes build(mpqbuild::ArchiveBuilder& b);

// Archive object on the heap, deleted (closed) when the pointer goes.
using Archive = std::unique_ptr<mpq::TMPQ>;
inline Archive open(const std::string& path, const char* host = nullptr, bool writable = false) {
  return Archive(new mpq::TMPQ(path.c_str(), host, writable ? 1 : 0));
}

// Reads a whole file into memory; empty optional-like: ok false when the read failed.
struct Read {
  bool ok = false;
  std::int32_t status = 0;
  Bytes bytes;
};
Read readFile(mpq::TMPQ& a, const std::string& name);

// The header and deciphered tables of an archive image, for inspection and for surgery.
struct Tables {
  mpq::ArchiveHeader header{};
  std::vector<mpq::HashEntry> hash;
  std::vector<mpq::BlockEntry> block;
};
Tables parse(const Bytes& archive, std::size_t offset = 0);
// Writes `t` back (header, and the tables enciphered at the header's positions, growing the
// image when they lie past its end).
void store(Bytes& archive, const Tables& t, std::size_t offset = 0);
void edit(Bytes& archive, const std::function<void(Tables&)>& change);

// The hash entry of a name in the tables, or -1.
int slotOf(const Tables& t, const std::string& name);

}  // namespace mpqtest

namespace mpqtest {
// Puts bytes into an archive's fileData as AddFile and WriteStream take them.
void give(mpq::TMPQ& a, const Bytes& data);
}  // namespace mpqtest
