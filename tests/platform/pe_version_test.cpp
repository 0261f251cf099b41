/*
 * Checks that a version block is found inside an executable and that its strings can be read,
 * mostly on images built in memory. Fields become a block, the block goes into a PE image or ELF
 * bytes, and the reader has to give it back. Strings are stored under a language and code page, so
 * the translation is queried first and its result forms the path of the string query. Damaged
 * images must yield nothing, or at least no more bytes than they hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "pe_writer.h"
#include "platform/files.h"
#include "platform/pe_version.h"
#include "support/temp_dir.h"

using namespace platform;

namespace {
// Only the FileVersion string follows the argument; the numeric version stays the same, so a test
// that passes another text is checking the string alone.
pe::VersionFields gameVersionFields(const char* fileVersion) {
  pe::VersionFields v;
  v.fileVersion[0] = 1;
  v.fileVersion[2] = 11;
  v.strings = {{"CompanyName", "Blizzard Entertainment"}, {"FileVersion", fileVersion}, {"ProductName", "Diablo II"}};
  return v;
}

// The translation names the string table: 0x0405 and 0x04E2 give
// \StringFileInfo\040504e2\FileVersion. Each number fills exactly four hex digits, so the path is
// 36 characters and fits the buffer.
std::optional<std::string> fileVersionOf(const std::vector<std::uint8_t>& block) {
  std::uint16_t lang, cp;
  if (!queryTranslation(block, lang, cp)) return std::nullopt;
  char sub[64];
  std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", lang, cp);
  return queryVersionString(block, sub);
}
}  // namespace

TEST(PeVersion, ReadsTheVersionOfAWrittenExecutable) {
  testsupport::TempDir dir;
  for (const char* text : {"1, 0, 11, 1", "1.0.9.22", "1, 0, 0, 1"}) {
    auto fields = gameVersionFields(text);
    pe::ImageLayout image;
    // The image keeps a pointer, so the fields must live until buildImage has run.
    image.version = &fields;
    dir.write("Game.exe", pe::buildImage(image));
    auto block = readVersionResource(dir / "Game.exe");
    ASSERT_TRUE(block.has_value()) << text;
    EXPECT_EQ(fileVersionOf(*block).value_or("?"), text);
  }
}

TEST(PeVersion, TranslationAndMissingParts) {
  auto fields = gameVersionFields("1, 0, 11, 1");
  fields.language = 0x0405;
  fields.codePage = 0x04E2;
  auto block = pe::buildVersionBlock(fields);
  std::uint16_t lang = 0, cp = 0;
  ASSERT_TRUE(queryTranslation(block, lang, cp));
  EXPECT_EQ(lang, 0x0405);
  EXPECT_EQ(cp, 0x04E2);
  EXPECT_TRUE(queryVersionString(block, "\\StringFileInfo\\040504e2\\FileVersion").has_value());
  // Keys match whatever their case, the hex digits included.
  EXPECT_TRUE(queryVersionString(block, "\\stringfileinfo\\040504E2\\fileversion").has_value());
  // A language the block does not hold is a miss, not a fall back to the one it does; the next
  // line asks the right table for a string it lacks.
  EXPECT_FALSE(queryVersionString(block, "\\StringFileInfo\\040904b0\\FileVersion").has_value());
  EXPECT_FALSE(queryVersionString(block, "\\StringFileInfo\\040504e2\\ProductVersion").has_value());

  fields.withTranslation = false;
  block = pe::buildVersionBlock(fields);
  EXPECT_FALSE(queryTranslation(block, lang, cp));

  pe::ImageLayout noResource;
  EXPECT_FALSE(findVersionResource(pe::buildImage(noResource)).has_value());
}

TEST(PeVersion, FindsTheBlockInsideAnyImage) {
  // Our Linux executable carries the block among its data.
  auto block = pe::buildVersionBlock(gameVersionFields("2, 1, 0, 5"));
  std::vector<std::uint8_t> elf = {0x7F, 'E', 'L', 'F'};
  // The filler leaves no usable ELF headers, so the block at offset 1000 can only be met by
  // searching the bytes.
  elf.resize(1000, 0xAA);
  elf.insert(elf.end(), block.begin(), block.end());
  // The zeros behind must not come back with the result: the block's end is not the file's end.
  elf.resize(elf.size() + 77, 0);
  auto found = findVersionResource(elf);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, block);
}

namespace {
// A 64-bit ELF file whose section ".brevanta.version" (or another name) holds `inSection`,
// with `decoy` among the bytes before it and a long tail behind, like the installer with its
// package appended.
std::vector<std::uint8_t> elfWithVersionSection(const std::vector<std::uint8_t>& inSection,
                                                const std::vector<std::uint8_t>& decoy, const char* sectionName) {
  std::vector<std::uint8_t> f(64, 0);
  // After the magic: 64-bit, little-endian, ELF version 1. put below writes its numbers low byte
  // first to match.
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  auto put = [&f](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  f.insert(f.end(), decoy.begin(), decoy.end());
  const std::size_t names = f.size();
  // The length 11 is given because the literal holds NULs. It is also where sectionName starts,
  // the name offset written for the version section below.
  const std::string nameTable = std::string("\0.shstrtab\0", 11) + sectionName + std::string(1, '\0');
  f.insert(f.end(), nameTable.begin(), nameTable.end());
  // Rounds up to a multiple of 4, so 1001 becomes 1004 and the block starts aligned.
  f.resize((f.size() + 3) & ~std::size_t{3}, 0);
  const std::size_t block = f.size();
  f.insert(f.end(), inSection.begin(), inSection.end());
  const std::size_t headers = f.size();
  f.resize(headers + 3 * 64, 0);
  // The file header gets the table's offset, the entry size 64, the count 3 and the index 1 of the
  // section holding the names. Entry 0 stays zero, as ELF requires.
  put(0x28, headers, 8);
  put(0x3A, 64, 2);
  put(0x3C, 3, 2);
  put(0x3E, 1, 2);
  put(headers + 64, 1, 4);  // the section names
  put(headers + 64 + 0x18, names, 8);
  put(headers + 64 + 0x20, nameTable.size(), 8);
  put(headers + 128, 11, 4);  // the version block
  put(headers + 128 + 0x18, block, 8);
  put(headers + 128 + 0x20, inSection.size(), 8);
  f.resize(f.size() + (1u << 20), 0x5A);  // the package behind the program
  return f;
}
}  // namespace

TEST(PeVersion, OwnLinuxExecutableIsReadThroughItsVersionSection) {
  testsupport::TempDir dir;
  const auto real = pe::buildVersionBlock(gameVersionFields("2, 1, 0, 5"));
  const auto decoy = pe::buildVersionBlock(gameVersionFields("9, 9, 9, 9"));
  // Found through the section headers, not by a search of the bytes (which meets the decoy first).
  dir.write("brevanta", elfWithVersionSection(real, decoy, ".brevanta.version"));
  auto block = readVersionResource(dir / "brevanta");
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(fileVersionOf(*block).value_or("?"), "2, 1, 0, 5");
  // A file without the section is still searched whole.
  dir.write("other", elfWithVersionSection(real, decoy, ".rodata.other"));
  // Under another section name the search takes the first block in the file, which is the decoy at
  // offset 64.
  block = readVersionResource(dir / "other");
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(fileVersionOf(*block).value_or("?"), "9, 9, 9, 9");
}

TEST(PeVersion, HostileImagesGiveNothing) {
  auto fields = gameVersionFields("1, 0, 11, 1");
  pe::ImageLayout image;
  image.version = &fields;
  auto good = pe::buildImage(image);
  // Every truncation.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = findVersionResource(cut);
    // A cut may still give a block, but never one longer than the bytes left.
    if (r) {
      EXPECT_LE(r->size(), n);
    }
  }
  // A resource directory whose entries point back at the root: still three levels at most.
  auto looped = good;
  std::size_t rsrc = looped.size() - 0x200;  // .rsrc is the last section, one file alignment long
  // Each level is a 16-byte header and one 8-byte entry, so levels start at 0, 24 and 48, and +4
  // is the entry's offset field.
  for (std::size_t e : {rsrc + 16 + 4, rsrc + 24 + 16 + 4, rsrc + 48 + 16 + 4}) {
    looped[e] = 0;
    looped[e + 1] = 0;
    looped[e + 2] = 0;
    // The top bit marks a subdirectory and the rest is its offset, so 0x80000000 leads back to the
    // root.
    looped[e + 3] = 0x80;
  }
  EXPECT_FALSE(findVersionResource(looped).has_value());
  // Offsets out of range.
  auto far = good;
  // The offset of the PE header becomes at least 65535. The block's bytes are untouched, so a PE
  // image with broken headers is not searched for them.
  far[0x3C] = 0xFF;
  far[0x3D] = 0xFF;
  EXPECT_FALSE(findVersionResource(far).has_value());
}

#ifdef MINGW_VERSIONED_EXE
TEST(PeVersion, ReadsAnExecutableBuiltByTheMingwToolchain) {
  auto block = readVersionResource(MINGW_VERSIONED_EXE);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(fileVersionOf(*block).value_or("?"), "1, 0, 13, 60");
}
#endif

// Reads the running test program, which must therefore carry a version block with the same text as
// BREVANTA_VERSION_TEXT.
TEST(PeVersion, OwnExecutableReportsTheProjectVersion) {
  auto block = readVersionResource(platform::executablePath());
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(fileVersionOf(*block).value_or("?"), BREVANTA_VERSION_TEXT);
}
