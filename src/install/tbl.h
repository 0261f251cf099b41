// The game's string tables (.tbl): load a file image into parallel arrays of key and value
// texts, let the translation merge move texts between tables, and write a table back with a
// fresh hash table, index array and checksum laid out the way the game reads it.
//
// File layout (little-endian, packed):
//   header   21 bytes        crc, elementCount, nodeCount, version, stringsOffset, maxProbe, fileSize
//   index    2 x elementCount  slot number of each indexed string, in string-number order
//   nodes    17 x nodeCount    one TblNode per hash slot, slot 0 first
//   strings  rest              zero-terminated key and value texts (Windows-1250, copied as they are)
//
// Ownership, which the merge relies on:
//   * Every key and value text of a table is a separate zero-terminated block allocated with
//     std::malloc (TBL::copyText makes one). The table owns each non-null one and releases it
//     with std::free when it is destroyed.
//   * Because all tables use the same allocator, a text pointer may be moved between tables or
//     between entries by exchanging pointers (std::swap(a.values[i], b.values[j])): ownership
//     moves with the pointer. Never let two slots hold the same pointer.
//   * To replace a text, std::free the old pointer (or TBL::freeText) and store a block from
//     TBL::copyText. A null text means "no text".
//   * keys and values always have entryCount slots; the counts never change after loading.
//   * serialize() returns a std::malloc'ed image that the caller owns (it can be handed to an
//     archive's fileData, which is released with std::free).
//
// Status codes (the first member, as for every object of the installer): 0 OK, -1 out of memory,
// -2 a malformed image (a count, slot number or text offset outside the image) or a table that
// the file format cannot hold, -3 nothing to write. Callers turn a nonzero code s into s - 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace install {

// The 21-byte file header. Kept as fields here; serialize writes it in file layout.
struct TblHeader {
  std::uint16_t crc = 0;            // CRC-16 over the texts of the indexed strings
  std::uint16_t elementCount = 0;   // number of indexed strings
  std::uint32_t nodeCount = 0;      // number of hash nodes (the hash table size)
  std::uint8_t version = 0;         // written as 1
  std::uint32_t stringsOffset = 0;  // 21 + 2 * elementCount + 17 * nodeCount
  std::uint32_t maxProbe = 0;       // largest probe count of an indexed string, plus 1
  std::uint32_t fileSize = 0;       // total size of the file
};

// One 17-byte hash node.
struct TblNode {
  std::uint8_t used = 0;          // 1 indexed string, 0 other node, 0xFF free while laying out
  std::uint16_t entry = 0;        // entry number held by the node
  std::uint32_t hashValue = 0;    // written as the node's own slot number
  std::uint32_t keyOffset = 0;    // file offset of the key, 0 = none
  std::uint32_t valueOffset = 0;  // file offset of the value, 0 = none
  std::uint16_t valueLength = 0;  // value length including its zero, 0 = none
};

// What the format can hold: the header counts the indexed strings in 16 bits, and a node the
// length of its value, terminating zero included, in 16 bits.
inline constexpr std::uint32_t kTblMaxElements = 0xFFFF;
inline constexpr std::uint32_t kTblMaxValueLength = 0xFFFF;

// TBL's status codes.
namespace tblstatus {
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kOutOfMemory = -1;
inline constexpr std::int32_t kMalformed = -2;  // an image or a table the format cannot hold
inline constexpr std::int32_t kNothingToWrite = -3;
}  // namespace tblstatus

// One text of a table in the text form that `brevanta-tbl dump` writes and `coverage
// --untranslated` lists: Windows-1250 in, UTF-8 out, with backslash, tab, line feed and carriage
// return written \\ \t \n \r; a missing (null) text is written \N.
std::string escapeTableText(const char* cp1250Text);
// The same escapes for a text already in UTF-8: a backslash, tab, LF and CR as \\, \t, \n, \r, so
// that a text never breaks the fields or lines of the output it stands in.
std::string escapeText(std::string_view text);

inline constexpr std::size_t kTblHeaderSize = 21;
inline constexpr std::size_t kTblNodeSize = 17;
inline constexpr std::uint8_t kTblNodeFree = 0xFF;

class TBL {
 public:
  std::int32_t status = 0;                      // 0 OK, -1 out of memory, -2 malformed, -3 nothing to write
  std::int32_t elementCount = 0;                // indexed strings: entries 0 .. elementCount-1, in string-number order
  std::uint32_t entryCount = 0;                 // all entries (the file's nodeCount)
  char** keys = nullptr;                        // entryCount owned texts; null = no key
  char** values = nullptr;                      // entryCount owned texts; null = no value
  TblHeader header{};                           // filled by buildLayout, written unchanged by serialize
  std::unique_ptr<std::uint16_t[]> indexArray;  // elementCount slot numbers; null before buildLayout
  std::unique_ptr<TblNode[]> nodeArray;         // entryCount nodes; null before buildLayout

  // An empty table (as for a null image).
  TBL() = default;
  // Loads a .tbl image. A null image gives an empty table with status 0. The image stays the
  // caller's. A malformed image leaves an empty table with status -2; an allocation failure
  // while copying a text leaves that text null, sets -1 and goes on.
  TBL(const std::uint8_t* image, std::size_t length);
  ~TBL();

  TBL(const TBL&) = delete;
  TBL& operator=(const TBL&) = delete;

  // Replaces the contents by `entries` entries without texts, the first `indexed` of them indexed
  // (for tools that build a table from scratch). Status -1 when out of memory, -2 when
  // `indexed` is outside 0 .. entries.
  void create(std::uint32_t entries, std::int32_t indexed);

  // Lays out header, indexArray and nodeArray from the current texts. An indexed entry without a
  // key or value gets an owned empty text, so that the game never finds an offset of 0 there.
  // May run again; the arrays are reused.
  void buildLayout();

  // A new std::malloc'ed image of the laid-out table, its size in `length`; null with status
  // -3 when there is nothing to write (also when buildLayout has not run), -2 when the texts no
  // longer match the layout, -1 when out of memory.
  std::uint8_t* serialize(std::size_t& length);

  // Moves the probe from `slot` forward (wrapping at n) to the first free node; returns the
  // number of steps. At most n steps. Without a node array: status -1, returns 0.
  std::uint32_t findFreeSlot(std::uint32_t& slot, std::uint32_t n);

  // The game's key hash reduced to n slots; a null key (or n = 0) gives 0.
  static std::uint32_t keyHash(const char* key, std::uint32_t n);
  // The same hash before the reduction.
  static std::uint32_t keyHashFull(const char* key);
  // CRC-16/CCITT-FALSE step over `count` bytes; a table's running value starts at 0xFFFF.
  static std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count, std::uint16_t crc);

  // A std::malloc'ed copy of a zero-terminated text (null for a null text or no memory).
  static char* copyText(const char* text);
  static char* copyText(const char* text, std::size_t length);  // `length` bytes, then a zero
  static void freeText(char* text);

 private:
  void clear();
  bool allocateEntries(std::uint32_t count);
  std::uint32_t layoutCapacity_ = 0;  // entryCount the node array was made for
  std::int32_t indexCapacity_ = 0;    // elementCount the index array was made for
};

}  // namespace install
