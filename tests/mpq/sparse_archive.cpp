#include "sparse_archive.h"

#include <sys/types.h>

#include <cstdio>
#include <stdexcept>

#include "mpqbuild.h"
#include "platform/bytes.h"

namespace mpqtest {

namespace {
void putU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

bool writeSparseArchive(const std::string& path, std::uint64_t tablePosition,
                        const std::vector<std::uint8_t>& contents) {
  mpqbuild::ArchiveBuilder builder;
  builder.add("data\\a.txt", contents, mpqbuild::Storage::encrypted);
  std::vector<std::uint8_t> image;
  if (!builder.build(image) || image.size() < 32) return false;
  const std::uint32_t hashPos = platform::loadU32(&image[16]), blockPos = platform::loadU32(&image[20]);
  const std::uint32_t hashCount = platform::loadU32(&image[24]), blockCount = platform::loadU32(&image[28]);
  // The builder writes the data first and the two tables behind it. They are enciphered with
  // keys of their own names, so their bytes move as they are; the file's data stays in place.
  if (blockPos != hashPos + hashCount * 16 || blockPos + blockCount * 16 != image.size()) return false;
  const std::vector<std::uint8_t> tables(image.begin() + hashPos, image.end());
  std::vector<std::uint8_t> head(image.begin(), image.begin() + hashPos);
  const std::uint64_t end = tablePosition + tables.size();
  if (tablePosition < head.size() || end > 0xFFFFFFFFu) return false;
  putU32(head, 8, static_cast<std::uint32_t>(end));                                 // archive size
  putU32(head, 16, static_cast<std::uint32_t>(tablePosition));                      // hash table
  putU32(head, 20, static_cast<std::uint32_t>(tablePosition + hashCount * 16ull));  // block table

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  ok = ok && ::fseeko(f, static_cast<off_t>(tablePosition), SEEK_SET) == 0;
  ok = ok && std::fwrite(tables.data(), 1, tables.size(), f) == tables.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace mpqtest
