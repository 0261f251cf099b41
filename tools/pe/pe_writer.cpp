/*
 * Builds a small 32-bit Windows executable or DLL in memory, with a code section, a data section
 * and, on request, a version resource. The version block is first put together as a tree of nodes
 * and then written out recursively, with lengths filled in afterwards. The image is made in two
 * passes: the first gives every section its address and file offset, the second writes the headers
 * from these and appends the section contents. All numbers are stored low byte first, whatever the
 * host's byte order.
 */
#include "pe_writer.h"

#include <cstdio>
#include <cstring>

namespace pe {

namespace {

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, static_cast<std::uint16_t>(x));
  put16(v, static_cast<std::uint16_t>(x >> 16));
}
// Overwrites bytes already in the buffer and does not grow it, so `at + 1` must lie inside. Used
// for header fields and for lengths known late.
void set16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}
void set32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  set16(v, at, static_cast<std::uint16_t>(x));
  set16(v, at + 2, static_cast<std::uint16_t>(x >> 16));
}
// Pads relative to the start of the buffer, so the alignment holds as long as the block itself is
// later placed on a four-byte boundary.
void pad4(std::vector<std::uint8_t>& v) {
  while (v.size() % 4) v.push_back(0);
}

// UTF-8 to UTF-16 code units (BMP only, which is all a version string needs).
std::u16string utf16(const std::string& s) {
  // Each sequence gives one unit: C4 8D becomes (4 << 6) | 0x0D = 0x10D. A byte that starts no
  // complete sequence of up to three bytes becomes '?', so a four-byte character turns into four
  // of them.
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    if (b < 0x80) {
      cp = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      i += 3;
    } else {
      cp = '?';
      i += 1;
    }
    out.push_back(static_cast<char16_t>(cp));
  }
  return out;
}

// One node of the version tree: header, key, value, children; wLength patched at the end.
struct Node {
  std::string key;
  // Bytes in their final order; emit copies them unchanged.
  std::vector<std::uint8_t> value;
  std::uint16_t valueLength = 0;  // units as the format counts them
  std::uint16_t type = 0;         // 1 = text, 0 = binary
  std::vector<Node> children;
};

// A parent's length includes its children, so it is known after they have been written. Example:
// key "Translation" takes 6 header bytes and 24 for the text with its zero, is padded from 30 to
// 32, and with a 4-byte value the length is 36.
void emit(std::vector<std::uint8_t>& out, const Node& n) {
  // Padding comes before `start` is taken, so it counts towards the parent's length and not this
  // node's.
  pad4(out);
  std::size_t start = out.size();
  put16(out, 0);
  put16(out, n.valueLength);
  put16(out, n.type);
  for (char16_t c : utf16(n.key)) put16(out, c);
  put16(out, 0);
  pad4(out);
  out.insert(out.end(), n.value.begin(), n.value.end());
  for (const Node& c : n.children) emit(out, c);
  // Patched by index, since `out` may have moved while growing. The field has 16 bits, so a node
  // must stay below 65536 bytes.
  set16(out, start, static_cast<std::uint16_t>(out.size() - start));
}

Node textNode(const std::string& key, const std::string& text) {
  Node n;
  n.key = key;
  n.type = 1;
  std::u16string t = utf16(text);
  for (char16_t c : t) put16(n.value, c);
  put16(n.value, 0);
  // Text values are counted in UTF-16 units with the closing zero: "1.0" gives 4, though the value
  // holds 8 bytes.
  n.valueLength = static_cast<std::uint16_t>(t.size() + 1);
  return n;
}

}  // namespace

std::vector<std::uint8_t> buildVersionBlock(const VersionFields& fields) {
  Node root;
  root.key = "VS_VERSION_INFO";
  root.type = 0;
  auto& f = root.value;
  put32(f, 0xFEEF04BDu);
  put32(f, 0x00010000u);
  // Two version numbers share a word, the first in the high half: 1.2 becomes 0x00010002.
  put32(f, (static_cast<std::uint32_t>(fields.fileVersion[0]) << 16) | fields.fileVersion[1]);
  put32(f, (static_cast<std::uint32_t>(fields.fileVersion[2]) << 16) | fields.fileVersion[3]);
  put32(f, (static_cast<std::uint32_t>(fields.productVersion[0]) << 16) | fields.productVersion[1]);
  put32(f, (static_cast<std::uint32_t>(fields.productVersion[2]) << 16) | fields.productVersion[3]);
  put32(f, 0x3F);                    // flags mask
  put32(f, 0);                       // flags
  put32(f, 0x00040004u);             // VOS_NT_WINDOWS32
  put32(f, fields.isDll ? 2u : 1u);  // VFT_DLL / VFT_APP
  put32(f, 0);
  put32(f, 0);
  put32(f, 0);
  // The 13 words of four bytes written above; a binary value is counted in bytes. Adding or
  // removing one means changing this number.
  root.valueLength = 52;

  char table[9];
  // Eight hex digits and the closing zero fill the array exactly. Language 0x0405 with code page
  // 1250 gives "040504e2".
  std::snprintf(table, sizeof table, "%04x%04x", fields.language, fields.codePage);
  Node strings;
  strings.key = "StringFileInfo";
  strings.type = 1;
  Node tableNode;
  tableNode.key = table;
  tableNode.type = 1;
  for (const auto& [k, v] : fields.strings) tableNode.children.push_back(textNode(k, v));
  // push_back copies the node, so the table must have its strings before it is added here, and
  // `strings` must be complete before it goes into the root.
  strings.children.push_back(tableNode);
  root.children.push_back(strings);

  if (fields.withTranslation) {
    Node vars;
    vars.key = "VarFileInfo";
    vars.type = 1;
    Node translation;
    translation.key = "Translation";
    translation.type = 0;
    // The same language and code page as in the table's key, here in binary. Readers use this pair
    // to build the name of the string table, so the two must agree.
    put16(translation.value, fields.language);
    put16(translation.value, fields.codePage);
    translation.valueLength = 4;
    vars.children.push_back(translation);
    root.children.push_back(vars);
  }

  std::vector<std::uint8_t> out;
  emit(out, root);
  return out;
}

std::vector<std::uint8_t> buildImage(const ImageLayout& fields) {
  constexpr std::uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000, kImageBase = 0x400000;
  // Rounds up to a multiple of `a`: 0x201 with 0x200 gives 0x400, and 0 stays 0.
  auto alignUp = [](std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; };

  struct Sec {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t characteristics;
    std::uint32_t rva = 0, raw = 0;
  };
  std::vector<Sec> secs;
  // .text: the entry point returns at once (a DLL's returns TRUE).
  std::vector<std::uint8_t> text = fields.isDll ? std::vector<std::uint8_t>{0xB8, 1, 0, 0, 0, 0xC2, 0x0C, 0x00}
                                                : std::vector<std::uint8_t>{0x31, 0xC0, 0xC3};
  secs.push_back({".text", text, 0x60000020u});
  std::vector<std::uint8_t> data = fields.data;
  // One zero byte keeps the section from being empty.
  if (data.empty()) data.push_back(0);
  secs.push_back({".data", data, 0xC0000040u});
  bool withRsrc = fields.version != nullptr;
  // Must stay last: the loop below and the resource directory find it as `secs.back()`. The code
  // and data sections are likewise used by position, 0 and 1.
  if (withRsrc) secs.push_back({".rsrc", {}, 0x40000040u});

  // DOS part, signature, file header, optional header and 40 bytes per section: with three
  // sections 496 bytes, rounded up to 0x200.
  std::uint32_t headersSize = alignUp(0x80 + 4 + 20 + 224 + static_cast<std::uint32_t>(secs.size()) * 40, kFileAlign);
  std::uint32_t rva = kSectionAlign, raw = headersSize;
  for (Sec& s : secs) {
    s.rva = rva;
    // The resource is built inside the layout loop because its data entry holds an address in the
    // loaded image, which needs this section's `rva`.
    if (withRsrc && &s == &secs.back()) {
      // Resource tree: type 16 -> id 1 -> language, then the data entry and the block.
      std::vector<std::uint8_t> block = buildVersionBlock(*fields.version);
      std::vector<std::uint8_t>& r = s.bytes;
      // Writes one directory with a single numbered entry, 16 + 8 = 24 bytes. The three calls
      // therefore start at 0, 24 and 48, the data entry at 72, and its 16 bytes put the block at
      // 88, a multiple of four. The high bit marks a target that is another directory.
      auto dir = [&](std::uint32_t id, std::uint32_t target) {
        for (int i = 0; i < 12; ++i) r.push_back(0);
        put16(r, 0);
        put16(r, 1);
        put32(r, id);
        put32(r, target);
      };
      dir(16, 0x80000000u | 24);
      dir(1, 0x80000000u | 48);
      dir(fields.version->language, 72);
      put32(r, s.rva + 88);  // data RVA
      put32(r, static_cast<std::uint32_t>(block.size()));
      put32(r, 0);
      put32(r, 0);
      r.insert(r.end(), block.begin(), block.end());
    }
    s.raw = raw;
    std::uint32_t size = static_cast<std::uint32_t>(s.bytes.size());
    // Memory and file advance by different steps: 0x1201 bytes take 0x2000 in memory and 0x1400 in
    // the file.
    rva += alignUp(size ? size : 1, kSectionAlign);
    raw += alignUp(size, kFileAlign);
  }
  std::uint32_t imageSize = rva;

  std::vector<std::uint8_t> img(headersSize, 0);
  img[0] = 'M';
  img[1] = 'Z';
  set16(img, 0x02, 0x90);
  set16(img, 0x04, 3);
  set16(img, 0x08, 4);
  set16(img, 0x0C, 0xFFFF);
  set16(img, 0x10, 0xB8);
  set16(img, 0x18, 0x40);
  // Offset of the PE signature; it must match `p` below and the 0x80 in `headersSize`.
  set32(img, 0x3C, 0x80);
  // DOS stub: print nothing, exit.
  const std::uint8_t stub[] = {0xB8, 0x01, 0x4C, 0xCD, 0x21};
  std::memcpy(&img[0x40], stub, sizeof stub);

  std::size_t p = 0x80;
  set32(img, p, 0x00004550u);
  std::size_t coff = p + 4;
  set16(img, coff, 0x014C);  // i386
  set16(img, coff + 2, static_cast<std::uint16_t>(secs.size()));
  // A constant, so the same input gives the same bytes.
  set32(img, coff + 4, 0x3C000000u);  // time stamp
  // 96 bytes of fields and 16 directories of 8 bytes, matching the count of 16 written further
  // down.
  set16(img, coff + 16, 224);
  set16(img, coff + 18, static_cast<std::uint16_t>(fields.isDll ? 0x2102 : 0x0102));
  std::size_t opt = coff + 20;
  set16(img, opt, 0x10B);
  img[opt + 2] = 6;
  std::uint32_t codeSize = alignUp(static_cast<std::uint32_t>(secs[0].bytes.size()), kFileAlign);
  set32(img, opt + 4, codeSize);
  set32(img, opt + 16, secs[0].rva);  // entry point
  set32(img, opt + 20, secs[0].rva);  // base of code
  set32(img, opt + 24, secs[1].rva);  // base of data
  set32(img, opt + 28, fields.isDll ? 0x10000000u : kImageBase);
  set32(img, opt + 32, kSectionAlign);
  set32(img, opt + 36, kFileAlign);
  set16(img, opt + 40, 4);  // OS version 4.0
  set16(img, opt + 48, 4);  // subsystem version 4.0
  set32(img, opt + 56, imageSize);
  set32(img, opt + 60, headersSize);
  set16(img, opt + 68, 2);  // Windows GUI
  set32(img, opt + 72, 0x100000);
  set32(img, opt + 76, 0x1000);
  set32(img, opt + 80, 0x100000);
  set32(img, opt + 84, 0x1000);
  set32(img, opt + 92, 16);
  if (withRsrc) {
    // Directory number 2 is the resource directory; its size is the unpadded one.
    set32(img, opt + 96 + 2 * 8, secs.back().rva);
    set32(img, opt + 96 + 2 * 8 + 4, static_cast<std::uint32_t>(secs.back().bytes.size()));
  }
  std::size_t st = opt + 224;
  for (const Sec& s : secs) {
    // Copied without a closing zero into an eight-byte field that is already zero, so a name may
    // have at most eight characters.
    std::memcpy(&img[st], s.name, std::strlen(s.name));
    // The size in memory is exact, while the size in the file is rounded up to the file alignment.
    set32(img, st + 8, static_cast<std::uint32_t>(s.bytes.size()));
    set32(img, st + 12, s.rva);
    set32(img, st + 16, alignUp(static_cast<std::uint32_t>(s.bytes.size()), kFileAlign));
    set32(img, st + 20, s.raw);
    set32(img, st + 36, s.characteristics);
    st += 40;
  }
  // Contents are appended after the headers are finished, in the order in which the offsets were
  // given out. Padding each to the file alignment makes the next one begin at its `raw`.
  for (const Sec& s : secs) {
    img.resize(s.raw, 0);
    img.insert(img.end(), s.bytes.begin(), s.bytes.end());
    img.resize(s.raw + alignUp(static_cast<std::uint32_t>(s.bytes.size()), kFileAlign), 0);
  }
  return img;
}

}  // namespace pe
