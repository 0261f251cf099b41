/*
 * Puts texts into a string table, lays them out as a hash table, writes that as a byte image and
 * loads it again. The local makeTable and write do the first steps, while nodeOf reads nodes from
 * the raw bytes, so the writer can be checked without the loader. A layout has to come before
 * serialize and be repeated once a text changes. Results show in the table's status: 0 when it is
 * good, a negative number when it is not. The loading tests damage a good image at known offsets
 * and expect it to be refused, or the change to be ignored.
 */
#include "install/tbl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tbl/tbl_text.h"

namespace {

using install::TBL;
using tbltext::Entry;

// A table from literal entries; `nullptr` stands for a missing text.
std::unique_ptr<TBL> makeTable(std::vector<std::pair<const char*, const char*>> indexed,
                               std::vector<std::pair<const char*, const char*>> others = {}) {
  tbltext::Table t;
  // The checks keep a null pointer away from std::string, which may not be built from one, and
  // leave the optional empty instead.
  auto conv = [](const std::pair<const char*, const char*>& p) {
    Entry e;
    if (p.first) e.key = p.first;
    if (p.second) e.value = p.second;
    return e;
  };
  for (auto& p : indexed) t.indexed.push_back(conv(p));
  for (auto& p : others) t.others.push_back(conv(p));
  // The qualifier matters: it calls the library's function, not this one of the same name.
  auto table = tbltext::makeTable(t);
  EXPECT_EQ(table->status, 0);
  return table;
}

std::vector<std::uint8_t> write(TBL& table) {
  std::vector<std::uint8_t> image;
  EXPECT_EQ(tbltext::writeImage(table, image), 0);
  return image;
}

// Gives null a spelling of its own, so that comparing two texts tells a missing one from an empty
// one.
std::string text(const char* p) { return p ? std::string(p) : std::string("<null>"); }

// The fields of one node, unpacked. In the image they take 17 bytes with no padding, which this
// struct does not match, so it cannot be copied over the bytes.
struct NodeView {
  std::uint8_t used;
  std::uint16_t entry;
  std::uint32_t hashValue, keyOffset, valueOffset;
  std::uint16_t valueLength;
};

// The nodes follow the 21-byte header and one 16-bit slot number for each indexed string. With 2
// indexed strings, slot 1 starts at 21 + 4 + 17 = 42. The slot is not checked against the node
// count.
NodeView nodeOf(const std::vector<std::uint8_t>& image, std::uint32_t slot) {
  const std::uint16_t elements = platform::loadU16(image.data() + 2);
  const std::uint8_t* p = image.data() + 21 + 2 * elements + 17 * slot;
  return {p[0],
          platform::loadU16(p + 1),
          platform::loadU32(p + 3),
          platform::loadU32(p + 7),
          platform::loadU32(p + 11),
          platform::loadU16(p + 15)};
}

TEST(TblHelpers, KeyHashOfAbcBeforeReduction) {
  // Each step is h * 16 + c: 97, then 97 * 16 + 98 = 1650, then 1650 * 16 + 99 = 26499. Reduced by
  // 1000 it leaves 499.
  EXPECT_EQ(TBL::keyHashFull("abc"), 26499u);
  EXPECT_EQ(TBL::keyHash("abc", 1000), 499u);
  EXPECT_EQ(TBL::keyHash(nullptr, 7), 0u);
  // No slots gives 0 instead of a division by zero.
  EXPECT_EQ(TBL::keyHash("abc", 0), 0u);
}

// The sign must not depend on the platform's plain char: read as unsigned, "\x80" would hash to
// 128 and its string would be looked for in another slot.
TEST(TblHelpers, KeyHashTakesHighBytesAsNegative) {
  struct Case {
    const char* key;
    std::uint32_t hash;
  };
  // Worked by hand: "\x80" adds -128, so h = 0xFFFFFF80, whose top byte folds back as 0xF0.
  const Case cases[] = {
      {"\x80", 0x0FFFFF70u},
      {"\xFF", 0x0FFFFF0Fu},
      {"a\xFF", 1551u},        // 97 * 16 - 1
      {"\xE9t", 0x0FFFF2F4u},  // 0x0FFFFF19, then << 4, + 't', folded
  };
  for (const Case& c : cases) EXPECT_EQ(TBL::keyHashFull(c.key), c.hash) << c.key;
}

TEST(TblHelpers, Crc16CheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(TBL::crc16(reinterpret_cast<const std::uint8_t*>(check), 9, 0xFFFF), 0x29B1);
  // Byte-by-byte continuation gives the same result.
  std::uint16_t crc = 0xFFFF;
  // The result is fed back as the next start value, which works because the function applies no
  // final change to it.
  for (int i = 0; i < 9; ++i) crc = TBL::crc16(reinterpret_cast<const std::uint8_t*>(check) + i, 1, crc);
  EXPECT_EQ(crc, 0x29B1);
}

TEST(TblLoad, NullImageGivesEmptyTableThatCannotBeWritten) {
  TBL table(nullptr, 0);
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.elementCount, 0);
  EXPECT_EQ(table.entryCount, 0u);
  EXPECT_EQ(table.keys, nullptr);
  EXPECT_EQ(table.values, nullptr);
  EXPECT_EQ(table.indexArray, nullptr);
  EXPECT_EQ(table.nodeArray, nullptr);
  std::size_t length = 99;
  EXPECT_EQ(table.serialize(length), nullptr);
  // The same status as for a table that was never laid out, and the layout below does not change
  // it, since there are no nodes.
  EXPECT_EQ(table.status, -3);
  table.buildLayout();
  EXPECT_EQ(table.serialize(length), nullptr);
  EXPECT_EQ(table.status, -3);
}

TEST(TblWrite, IndexedEntryWithoutValueGetsOneZeroByte) {
  auto table = makeTable({{"first", "One"}, {"second", nullptr}});
  auto image = write(*table);
  EXPECT_EQ(platform::loadU32(image.data() + 17), image.size());  // fileSize
  // The second number of the index array: the slot where entry 1 was put.
  const std::uint16_t slot = platform::loadU16(image.data() + 21 + 2 * 1);
  NodeView n = nodeOf(image, slot);
  EXPECT_EQ(n.used, 1);
  EXPECT_EQ(n.entry, 1);
  // The length counts the terminating zero, so an empty text has length 1.
  EXPECT_EQ(n.valueLength, 1);
  ASSERT_LT(n.valueOffset, image.size());
  EXPECT_EQ(image[n.valueOffset], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + n.keyOffset)), "second");
  // The table itself now holds an empty text there.
  ASSERT_NE(table->values[1], nullptr);
  EXPECT_STREQ(table->values[1], "");
}

TEST(TblWrite, OtherEntryWithoutTextsKeepsZeroOffsetsAndTakesASlot) {
  auto table = makeTable({{"a", "A"}}, {{nullptr, "orphan"}, {"lonely", nullptr}, {nullptr, nullptr}});
  auto image = write(*table);
  ASSERT_EQ(table->entryCount, 4u);
  int seen = 0;
  for (std::uint32_t s = 0; s < 4; ++s) {
    NodeView n = nodeOf(image, s);
    // Four entries fill four slots, so no node may be left with the free mark 0xFF.
    EXPECT_NE(n.used, 0xFF);
    // The field holds the number of the slot the node took, not the hash of its key.
    EXPECT_EQ(n.hashValue, s);
    if (n.entry == 1) {
      EXPECT_EQ(n.keyOffset, 0u);
      EXPECT_NE(n.valueOffset, 0u);
      ++seen;
    }
    if (n.entry == 2) {
      EXPECT_NE(n.keyOffset, 0u);
      EXPECT_EQ(n.valueOffset, 0u);
      // Unlike an indexed string, another entry without a text gets no zero byte: offset and
      // length both stay 0.
      EXPECT_EQ(n.valueLength, 0u);
      ++seen;
    }
    if (n.entry == 3) {
      EXPECT_EQ(n.keyOffset + n.valueOffset + n.valueLength, 0u);
      ++seen;
    }
  }
  // Shows that entries 1, 2 and 3 were each met; without it a lost entry would skip its checks
  // unnoticed.
  EXPECT_EQ(seen, 3);
}

TEST(TblWrite, HeaderFieldsAndCrc) {
  auto table = makeTable({{"k1", "Value one"}, {"x", "Two"}}, {{"other", "not in crc"}});
  auto image = write(*table);
  EXPECT_EQ(platform::loadU16(image.data() + 2), 2);
  EXPECT_EQ(platform::loadU32(image.data() + 4), 3u);
  EXPECT_EQ(image[8], 1);
  // The strings begin after the header, two 16-bit slot numbers and three nodes of 17 bytes, at
  // byte 76.
  EXPECT_EQ(platform::loadU32(image.data() + 9), 21u + 4u + 51u);
  // The length is given because the zeros inside count: 3 + 10 + 2 + 4 = 19. The checksum covers
  // key and text of the indexed strings, each with its terminator.
  std::string covered("k1\0Value one\0x\0Two\0", 19);
  EXPECT_EQ(platform::loadU16(image.data()),
            TBL::crc16(reinterpret_cast<const std::uint8_t*>(covered.data()), covered.size(), 0xFFFF));
}

TEST(TblWrite, MaxProbeCountsOnlyIndexedMoves) {
  // Four slots. "a" (97) and "b" (98) have homes 1 and 2; "e" (101) also has home 1.
  {
    // Indexed strings keep their homes; the other entry that collides moves, maxProbe stays 1.
    auto table = makeTable({{"a", "1"}, {"b", "2"}}, {{"e", "3"}, {"b", "4"}});
    // "e" finds slots 1 and 2 taken and goes to 3; the second "b" passes 2 and 3 and wraps to 0.
    // Neither move counts, as both are unindexed.
    write(*table);
    EXPECT_EQ(table->header.maxProbe, 1u);
    EXPECT_EQ(table->indexArray[0], 1);
    EXPECT_EQ(table->indexArray[1], 2);
  }
  {
    // "a", "e" and "i" (105) all have home 1: one step to slot 2, two steps to slot 3.
    auto table = makeTable({{"a", "1"}, {"e", "2"}, {"i", "3"}}, {{"z", "4"}});
    write(*table);
    EXPECT_EQ(table->indexArray[1], 2);
    EXPECT_EQ(table->indexArray[2], 3);
    // The most steps an indexed string took, plus one: "i" took two.
    EXPECT_EQ(table->header.maxProbe, 3u);
  }
}

TEST(TblWrite, ProbeWrapsAroundTheEnd) {
  // Three slots: "c" (99) has home 0, "b" (98) home 2; the second "b" wraps to slot 1.
  auto table = makeTable({{"b", "1"}, {"c", "2"}, {"b", "3"}});
  write(*table);
  EXPECT_EQ(table->indexArray[0], 2);
  EXPECT_EQ(table->indexArray[1], 0);
  EXPECT_EQ(table->indexArray[2], 1);
  // The second "b" tries 2, then 0, then 1: two steps, so 3.
  EXPECT_EQ(table->header.maxProbe, 3u);
}

TEST(TblWrite, LayoutIsTheLinearProbeOfEveryNode) {
  // Tables dominated by one shared key, as the game's are, against a node-by-node probe.
  const char* keyPool[] = {"x", "x", "x", "a", "e", "i", "Key", "\xE9", "x", "m"};
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::uint32_t r = seed;
    // Yields 0 to 32767 from the upper bits, as the low bits of such a generator repeat quickly.
    // The seeds are fixed, so a failure can be run again.
    auto next = [&] { return r = r * 1103515245u + 12345u, (r >> 16) & 0x7FFF; };
    const std::uint32_t indexed = 1 + next() % 60, others = next() % 20;
    std::vector<std::pair<const char*, const char*>> in, out;
    for (std::uint32_t i = 0; i < indexed; ++i) in.push_back({keyPool[next() % 10], "v"});
    // About one in four of these has no key. A null key hashes to 0, so they crowd around slot 0.
    for (std::uint32_t i = 0; i < others; ++i) out.push_back({next() % 4 ? keyPool[next() % 10] : nullptr, "w"});
    auto table = makeTable(in, out);
    write(*table);
    const std::uint32_t n = indexed + others;
    std::vector<bool> used(n, false);
    std::uint32_t maxSteps = 0;
    // Indexed strings are placed first, then the others, and the layout must use the same order,
    // as it decides who keeps a home slot. There are as many slots as entries, so the inner loop
    // finds a free one each time.
    for (std::uint32_t i = 0; i < n; ++i) {
      const char* key = i < indexed ? in[i].first : out[i - indexed].first;
      std::uint32_t slot = TBL::keyHash(key, n), steps = 0;
      while (used[slot]) slot = (slot + 1) % n, ++steps;
      used[slot] = true;
      if (i < indexed) {
        maxSteps = std::max(maxSteps, steps);
        ASSERT_EQ(table->indexArray[i], slot) << "seed " << seed << " entry " << i;
      }
      ASSERT_EQ(table->nodeArray[slot].entry, i) << "seed " << seed;
    }
    EXPECT_EQ(table->header.maxProbe, maxSteps + 1) << "seed " << seed;
  }
}

TEST(TblRoundTrip, IndexedInOrderOthersInSlotOrder) {
  auto table = makeTable({{"x", "Alpha"}, {"x", "Beta"}, {"Key\xE9", "Gamma \xE8"}, {"name", ""}},
                         {{"zzz", "late"}, {"a", "early"}, {nullptr, "no key"}, {"m", nullptr}, {"q", "last"}});
  auto image = write(*table);
  // The other entries come back in the order of the slots they took, not in their old order.
  std::vector<std::pair<std::string, std::string>> others;
  for (std::uint32_t s = 0; s < table->entryCount; ++s)
    if (table->nodeArray[s].used == 0) {
      const auto e = table->nodeArray[s].entry;
      others.emplace_back(text(table->keys[e]), text(table->values[e]));
    }
  ASSERT_EQ(others.size(), 5u);
  // Had the entries kept their order, the comparison below could not tell slot order from the old
  // order.
  EXPECT_NE(others.front().first, "zzz");  // the fixture does reorder

  TBL back(image.data(), image.size());
  ASSERT_EQ(back.status, 0);
  ASSERT_EQ(back.elementCount, 4);
  ASSERT_EQ(back.entryCount, 9u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(text(back.keys[i]), text(table->keys[i]));
    EXPECT_EQ(text(back.values[i]), text(table->values[i]));
  }
  // The others follow the four indexed strings, so they start at number 4.
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(text(back.keys[4 + i]), others[i].first);
    EXPECT_EQ(text(back.values[4 + i]), others[i].second);
  }
}

TEST(TblLoad, FreeNodesAreNoEntries) {
  auto table = makeTable({{"a", "A"}}, {{"b", "B"}, {"c", "C"}});
  auto image = write(*table);
  // Mark the node of "b" free, as a table laid out but not finished would leave it.
  std::uint32_t slotB = 0;
  for (std::uint32_t s = 0; s < 3; ++s)
    if (table->nodeArray[s].used == 0 && table->nodeArray[s].entry == 1) slotB = s;
  // The first byte of a node is its mark, after 21 bytes of header and one slot number of 2 bytes.
  image[21 + 2 + 17 * slotB] = 0xFF;
  TBL back(image.data(), image.size());
  ASSERT_EQ(back.status, 0);
  // The count is still the number of nodes, the free one included.
  EXPECT_EQ(back.entryCount, 3u);
  EXPECT_STREQ(back.keys[1], "c");
  // With three slots "a" lies in 1, "b" in 2 and "c" in 0. Reading in slot order gives "c" number
  // 1, and the place left by the free node stays empty at the end.
  EXPECT_EQ(back.keys[2], nullptr);
  EXPECT_EQ(back.values[2], nullptr);
}

TEST(TblLoad, TruncatedImagesAreRefused) {
  auto table = makeTable({{"x", "Alpha"}, {"k", "Beta"}}, {{"o", "Other"}});
  auto image = write(*table);
  for (std::size_t len = 0; len < image.size(); ++len) {
    // A copy of exactly `len` bytes, so that the sanitizer build catches any read past it.
    std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[len ? len : 1]);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(len), cut.get());
    TBL t(cut.get(), len);
    // Length 0 is refused as well, though a null image is accepted as an empty table. Cutting just
    // the last byte takes the terminator of the last text.
    EXPECT_NE(t.status, 0) << "length " << len;
    EXPECT_EQ(t.entryCount, 0u);
    EXPECT_EQ(t.keys, nullptr);
  }
}

TEST(TblLoad, HostileImagesAreRefused) {
  auto table = makeTable({{"x", "Alpha"}, {"k", "Beta"}}, {{"o", "Other"}});
  const auto good = write(*table);
  const std::uint32_t nodes0 = 21 + 4;
  struct Case {
    // Bytes to write over a good image at `offset`; an empty list marks the case that is patched
    // in the loop.
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // The image has three nodes, so 3 is the first slot outside. Both large node counts times 17
  // pass 2^32, so a size worked out in 32 bits would wrap round. An offset equal to the image's
  // size is already one past its last byte.
  const Case cases[] = {
      {"more indexed strings than nodes", 2, {4, 0}},
      {"node count past the image", 4, {0xFF, 0xFF, 0xFF, 0x0F}},
      {"node count of 2^32 - 1", 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"index slot outside the nodes", 21, {3, 0}},
      {"the same slot indexed twice", 23, {good[21], good[22]}},
      {"key offset past the image", nodes0 + 17 * good[21] + 7, {0xFF, 0xFF, 0, 0}},
      {"value offset at the end",
       nodes0 + 17 * good[21] + 11,
       {static_cast<std::uint8_t>(good.size()), static_cast<std::uint8_t>(good.size() >> 8), 0, 0}},
      {"other node's value offset past the image", 0, {}},  // patched below
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    if (c.bytes.empty()) {
      for (std::uint32_t s = 0; s < 3; ++s)
        if (good[nodes0 + 17 * s] == 0) platform::storeU32(bad.data() + nodes0 + 17 * s + 11, 0x7FFFFFFF);
    } else {
      std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.offset));
    }
    TBL t(bad.data(), bad.size());
    EXPECT_EQ(t.status, -2) << c.what;
    EXPECT_EQ(t.entryCount, 0u) << c.what;
  }
  // A last text without its terminating zero.
  std::vector<std::uint8_t> open = good;
  // The image ends with the terminator of a text, so overwriting its last byte leaves that text
  // without an end.
  open.back() = 'x';
  TBL t(open.data(), open.size());
  EXPECT_EQ(t.status, -2);
}

TEST(TblLoad, FieldsTheGameIgnoresAreNotRead) {
  auto table = makeTable({{"x", "Alpha"}}, {{"o", "Other"}});
  auto image = write(*table);
  // crc, version, stringsOffset, maxProbe, fileSize, hashValue, valueLength and entry numbers.
  for (std::size_t at : {0u, 1u, 8u, 9u, 13u, 17u}) image[at] ^= 0x5A;
  for (std::uint32_t s = 0; s < 2; ++s) {
    std::uint8_t* n = image.data() + 23 + 17 * s;
    n[1] ^= 0x33, n[3] ^= 0x33, n[15] ^= 0x33;
  }
  TBL back(image.data(), image.size());
  ASSERT_EQ(back.status, 0);
  // The texts are found by their offsets and end at their zero bytes, so a wrong length or file
  // size does no harm.
  EXPECT_STREQ(back.values[0], "Alpha");
  EXPECT_STREQ(back.values[1], "Other");
}

TEST(TblOwnership, ValuesMoveBetweenTablesByPointer) {
  auto game = makeTable({{"x", "Hello"}, {"k", "World"}});
  auto czech = makeTable({{"x", "Ahoj"}, {"k", nullptr}});
  // Swapping leaves each text held by one table. A plain assignment would leave two tables with
  // the same pointer and lose the other text.
  std::swap(game->values[0], czech->values[0]);
  std::swap(game->values[1], czech->values[1]);  // a null moves too
  // The old text is released before its pointer is overwritten, and the new one is made by
  // copyText so that the table holds a copy of its own.
  TBL::freeText(czech->values[0]);
  czech->values[0] = TBL::copyText("replaced");
  auto image = write(*game);
  TBL back(image.data(), image.size());
  EXPECT_STREQ(back.values[0], "Ahoj");
  EXPECT_STREQ(back.values[1], "");
  EXPECT_STREQ(czech->values[1], "World");
}

TEST(TblWrite, TextsChangedAfterLayoutAreNotWritten) {
  auto table = makeTable({{"x", "Short"}}, {{"o", "Other"}});
  // Fixes the offsets and lengths for the texts as they are now; "Short" is then replaced by a
  // longer one that no longer fits them.
  table->buildLayout();
  ASSERT_EQ(table->status, 0);
  TBL::freeText(table->values[0]);
  table->values[0] = TBL::copyText("Much longer text");
  std::size_t length = 0;
  EXPECT_EQ(table->serialize(length), nullptr);
  EXPECT_EQ(table->status, -2);
  // A second layout makes it right again.
  auto image = write(*table);
  TBL back(image.data(), image.size());
  EXPECT_STREQ(back.values[0], "Much longer text");
}

// The header counts indexed strings in 16 bits: 65535 is written and read back, 65536 is
// refused when building (it would be written as 0 and refused on loading).
TEST(TblWrite, IndexedStringsFitTheHeadersSixteenBits) {
  for (std::uint32_t indexed : {0xFFFFu, 0x10000u}) {
    SCOPED_TRACE(indexed);
    TBL table;
    // The table has 65536 entries both times. In the first round 65535 are indexed and the last is
    // an unindexed one; in the second all are indexed.
    table.create(0x10000, static_cast<std::int32_t>(indexed));
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
      table.keys[i] = TBL::copyText(("k" + std::to_string(i)).c_str());
      table.values[i] = TBL::copyText("v");
    }
    table.buildLayout();
    if (indexed > 0xFFFF) {
      // The layout refuses it already, so the round ends before anything is written.
      EXPECT_EQ(table.status, -2);
      continue;
    }
    ASSERT_EQ(table.status, 0);
    std::size_t length = 0;
    std::uint8_t* image = table.serialize(length);
    ASSERT_NE(image, nullptr);
    TBL back(image, length);
    // The block from serialize belongs to the caller and is released with std::free.
    std::free(image);
    EXPECT_EQ(back.status, 0);
    EXPECT_EQ(back.elementCount, 0xFFFF);
  }
}

TEST(TblWrite, SerializeWithoutLayoutWritesNothing) {
  auto table = makeTable({{"x", "Text"}});
  std::size_t length = 0;
  EXPECT_EQ(table->serialize(length), nullptr);
  // -3 means there is no layout yet, where a layout that no longer matches the texts gives -2.
  EXPECT_EQ(table->status, -3);
}

TEST(TblWrite, FindFreeSlotWithoutNodesReportsNoMemory) {
  TBL table;
  std::uint32_t slot = 3;
  // With no nodes the search has to give up at once with 0 and status -1, whatever slot it was
  // told to start from.
  EXPECT_EQ(table.findFreeSlot(slot, 5), 0u);
  EXPECT_EQ(table.status, -1);
}

}  // namespace
