#include "mpq/explode.h"

#include <cstring>
#include <memory>

#include "platform/bytes.h"

namespace mpq {

const std::uint8_t kExplodeDistanceBits[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

const std::uint8_t kExplodeDistanceCodes[64] = {
    0x03, 0x0D, 0x05, 0x19, 0x09, 0x11, 0x01, 0x3E, 0x1E, 0x2E, 0x0E, 0x36, 0x16, 0x26, 0x06, 0x3A,
    0x1A, 0x2A, 0x0A, 0x32, 0x12, 0x22, 0x42, 0x02, 0x7C, 0x3C, 0x5C, 0x1C, 0x6C, 0x2C, 0x4C, 0x0C,
    0x74, 0x34, 0x54, 0x14, 0x64, 0x24, 0x44, 0x04, 0x78, 0x38, 0x58, 0x18, 0x68, 0x28, 0x48, 0x08,
    0xF0, 0x70, 0xB0, 0x30, 0xD0, 0x50, 0x90, 0x10, 0xE0, 0x60, 0xA0, 0x20, 0xC0, 0x40, 0x80, 0x00,
};

const std::uint8_t kExplodeExtraLengthBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

const std::uint16_t kExplodeLengthBases[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 22, 38, 70, 134, 262};

const std::uint8_t kExplodeLengthBits[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};

const std::uint8_t kExplodeLengthCodes[16] = {
    0x05, 0x03, 0x01, 0x06, 0x0A, 0x02, 0x0C, 0x14, 0x04, 0x18, 0x08, 0x30, 0x10, 0x20, 0x40, 0x00,
};

const std::uint8_t kExplodeAsciiBits[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 0xF0
};

const std::uint16_t kExplodeAsciiCodes[256] = {
    0x0490, 0x0FE0, 0x07E0, 0x0BE0, 0x03E0, 0x0DE0, 0x05E0, 0x09E0, 0x01E0, 0x00B8, 0x0062, 0x0EE0, 0x06E0, 0x0022,
    0x0AE0, 0x02E0, 0x0CE0, 0x04E0, 0x08E0, 0x00E0, 0x0F60, 0x0760, 0x0B60, 0x0360, 0x0D60, 0x0560, 0x1240, 0x0960,
    0x0160, 0x0E60, 0x0660, 0x0A60, 0x000F, 0x0250, 0x0038, 0x0260, 0x0050, 0x0C60, 0x0390, 0x00D8, 0x0042, 0x0002,
    0x0058, 0x01B0, 0x007C, 0x0029, 0x003C, 0x0098, 0x005C, 0x0009, 0x001C, 0x006C, 0x002C, 0x004C, 0x0018, 0x000C,
    0x0074, 0x00E8, 0x0068, 0x0460, 0x0090, 0x0034, 0x00B0, 0x0710, 0x0860, 0x0031, 0x0054, 0x0011, 0x0021, 0x0017,
    0x0014, 0x00A8, 0x0028, 0x0001, 0x0310, 0x0130, 0x003E, 0x0064, 0x001E, 0x002E, 0x0024, 0x0510, 0x000E, 0x0036,
    0x0016, 0x0044, 0x0030, 0x00C8, 0x01D0, 0x00D0, 0x0110, 0x0048, 0x0610, 0x0150, 0x0060, 0x0088, 0x0FA0, 0x0007,
    0x0026, 0x0006, 0x003A, 0x001B, 0x001A, 0x002A, 0x000A, 0x000B, 0x0210, 0x0004, 0x0013, 0x0032, 0x0003, 0x001D,
    0x0012, 0x0190, 0x000D, 0x0015, 0x0005, 0x0019, 0x0008, 0x0078, 0x00F0, 0x0070, 0x0290, 0x0410, 0x0010, 0x07A0,
    0x0BA0, 0x03A0, 0x0240, 0x1C40, 0x0C40, 0x1440, 0x0440, 0x1840, 0x0840, 0x1040, 0x0040, 0x1F80, 0x0F80, 0x1780,
    0x0780, 0x1B80, 0x0B80, 0x1380, 0x0380, 0x1D80, 0x0D80, 0x1580, 0x0580, 0x1980, 0x0980, 0x1180, 0x0180, 0x1E80,
    0x0E80, 0x1680, 0x0680, 0x1A80, 0x0A80, 0x1280, 0x0280, 0x1C80, 0x0C80, 0x1480, 0x0480, 0x1880, 0x0880, 0x1080,
    0x0080, 0x1F00, 0x0F00, 0x1700, 0x0700, 0x1B00, 0x0B00, 0x1300, 0x0DA0, 0x05A0, 0x09A0, 0x01A0, 0x0EA0, 0x06A0,
    0x0AA0, 0x02A0, 0x0CA0, 0x04A0, 0x08A0, 0x00A0, 0x0F20, 0x0720, 0x0B20, 0x0320, 0x0D20, 0x0520, 0x0920, 0x0120,
    0x0E20, 0x0620, 0x0A20, 0x0220, 0x0C20, 0x0420, 0x0820, 0x0020, 0x0FC0, 0x07C0, 0x0BC0, 0x03C0, 0x0DC0, 0x05C0,
    0x09C0, 0x01C0, 0x0EC0, 0x06C0, 0x0AC0, 0x02C0, 0x0CC0, 0x04C0, 0x08C0, 0x00C0, 0x0F40, 0x0740, 0x0B40, 0x0340,
    0x0300, 0x0D40, 0x1D00, 0x0D00, 0x1500, 0x0540, 0x0500, 0x1900, 0x0900, 0x0940, 0x1100, 0x0100, 0x1E00, 0x0E00,
    0x0140, 0x1600, 0x0600, 0x1A00, 0x0E40, 0x0640, 0x0A40, 0x0A00, 0x1200, 0x0200, 0x1C00, 0x0C00, 0x1400, 0x0400,
    0x1800, 0x0800, 0x1000, 0x0000,
};

namespace {

constexpr unsigned kHistory = static_cast<unsigned>(kExplodeWindowHistory);
constexpr unsigned kFlushAt = 2 * kHistory;
constexpr unsigned kEndLength = 517;  // length symbol of the end code (0x305 - 0x100)
constexpr unsigned kEndSymbol = 0x305;
constexpr unsigned kErrorSymbol = 0x306;
// The longest match costs 1 + 7 + 8 + 8 + 6 bits, an ASCII literal at most 1 + 13, and the
// reader always keeps 8 more bits in sight: with this many bits buffered a whole symbol
// decodes without a single check.
constexpr unsigned kFastBits = 40;

void buildDecodeTable(unsigned count, const std::uint8_t* bits, const std::uint8_t* codes, std::uint8_t* target) {
  for (unsigned s = count; s-- > 0;) {
    for (unsigned i = codes[s]; i < 256; i += 1u << bits[s]) target[i] = static_cast<std::uint8_t>(s);
  }
}

// Codes longer than 8 bits are split: the first table marks their low byte with 0xFF and the
// rest is looked up in a second table after dropping 4, 6 or 8 bits; the working bit length of
// such a byte value is shortened by the bits already dropped.
void buildAsciiTables(ExplodeWork& w) {
  for (unsigned v = 256; v-- > 0;) {
    unsigned b = w.asciiBits[v];
    const unsigned c = kExplodeAsciiCodes[v];
    const auto value = static_cast<std::uint8_t>(v);
    if (b <= 8) {
      for (unsigned i = c; i < 256; i += 1u << b) w.asciiDecode1[i] = value;
    } else if ((c & 0xFF) != 0) {
      w.asciiDecode1[c & 0xFF] = 0xFF;
      if ((c & 0x3F) != 0) {
        b -= 4;
        for (unsigned i = c >> 4; i < 256; i += 1u << b) w.asciiDecode2[i] = value;
      } else {
        b -= 6;
        for (unsigned i = c >> 6; i < 128; i += 1u << b) w.asciiDecode3[i] = value;
      }
    } else {
      b -= 8;
      for (unsigned i = c >> 8; i < 256; i += 1u << b) w.asciiDecode4[i] = value;
    }
    w.asciiBits[v] = static_cast<std::uint8_t>(b);
  }
}

// One run of the decoder. The bit reader keeps up to 64 bits in a register; bits above `count`
// are either zero or copies of the input bytes that follow, so refilling may OR them in again.
// A take of n bits succeeds only while n + 8 bits are available, which is exactly the rule of
// a reader that always holds the next 8 bits in its low byte.
class Run {
 public:
  Run(ExplodeWork& work, std::size_t limit, std::size_t available)
      : w_(work), p_(work.input + 2), end_(work.input + available), limit_(limit) {}

  int expand();

 private:
  void fetch() {
    const auto rem = static_cast<std::size_t>(end_ - p_);
    std::memmove(w_.input, p_, rem);
    p_ = w_.input;
    const auto want = static_cast<std::uint16_t>(sizeof(w_.input) - rem);
    std::uint16_t got = w_.read(w_.input + rem, want, w_.param);
    if (got > want) got = want;
    end_ = w_.input + rem + got;
    if (got == 0) eof_ = true;
  }

  void refill() {
    if (end_ - p_ < 8) {
      while (!eof_ && end_ - p_ < 8) fetch();
      if (end_ - p_ < 8) {
        while (count_ <= 56 && p_ < end_) {
          bits_ |= static_cast<std::uint64_t>(*p_++) << count_;
          count_ += 8;
        }
        return;
      }
    }
    bits_ |= platform::loadU64(p_) << count_;
    p_ += (63 - count_) >> 3;
    count_ |= 56;
  }

  bool take(unsigned n) {
    if (count_ < n + 8) {
      refill();
      if (count_ < n + 8) return false;
    }
    bits_ >>= n;
    count_ -= n;
    return true;
  }

  unsigned low8() const { return static_cast<unsigned>(bits_ & 0xFF); }

  unsigned slowSymbol();
  unsigned slowDistance(unsigned length);
  bool deliver(const std::uint8_t* data, unsigned n, bool final);

  ExplodeWork& w_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool eof_ = false;
  std::size_t limit_;
  std::size_t delivered_ = 0;
  bool clipped_ = false;
};

// Symbol decoding one take at a time, for the last bytes of the input where every take may fail.
unsigned Run::slowSymbol() {
  if (bits_ & 1) {
    if (!take(1)) return kErrorSymbol;
    unsigned i = w_.lengthDecode[low8()];
    if (!take(w_.lengthBits[i])) return kErrorSymbol;
    const unsigned e = w_.extraLengthBits[i];
    if (e > 0) {
      const unsigned x = static_cast<unsigned>(bits_) & ((1u << e) - 1);
      // The end code may end the input exactly: its extra bits need no look-ahead behind them.
      if (!take(e) && i + x != 270) return kErrorSymbol;
      i = w_.lengthBases[i] + x;
    }
    return i + 256;
  }
  if (!take(1)) return kErrorSymbol;
  unsigned v;
  if (w_.literalMode == 0) {
    v = low8();
    if (!take(8)) return kErrorSymbol;
    return v;
  }
  if (low8() != 0) {
    v = w_.asciiDecode1[low8()];
    if (v == 0xFF) {
      if (bits_ & 0x3F) {
        if (!take(4)) return kErrorSymbol;
        v = w_.asciiDecode2[low8()];
      } else {
        if (!take(6)) return kErrorSymbol;
        v = w_.asciiDecode3[bits_ & 0x7F];
      }
    }
  } else {
    if (!take(8)) return kErrorSymbol;
    v = w_.asciiDecode4[low8()];
  }
  if (!take(w_.asciiBits[v])) return kErrorSymbol;
  return v;
}

unsigned Run::slowDistance(unsigned length) {
  const unsigned p = w_.distDecode[low8()];
  if (!take(w_.distBits[p])) return 0;
  unsigned d;
  if (length == 2) {
    d = (p << 2) | static_cast<unsigned>(bits_ & 3);
    if (!take(2)) return 0;
  } else {
    d = (p << w_.dictBits) | static_cast<unsigned>(bits_ & w_.dictMask);
    if (!take(w_.dictBits)) return 0;
  }
  return d + 1;
}

bool Run::deliver(const std::uint8_t* data, unsigned n, bool final) {
  const std::size_t room = limit_ - delivered_;
  if (n > room) {
    n = static_cast<unsigned>(room);
    clipped_ = true;
  }
  if (n > 0 || final) w_.write(data, static_cast<std::uint16_t>(n), w_.param);
  delivered_ += n;
  return !clipped_;
}

inline void copyMatch(std::uint8_t* dst, unsigned distance, unsigned length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 8) {
    // 8-byte steps may run up to 7 bytes past the match; the window has room for that.
    for (unsigned n = 0; n < length; n += 8) std::memcpy(dst + n, src + n, 8);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (unsigned n = 0; n < length; ++n) dst[n] = src[n];
  }
}

int Run::expand() {
  std::uint8_t* const win = w_.window;
  unsigned pos = kHistory;
  const bool ascii = w_.literalMode != 0;
  const unsigned dictBits = w_.dictBits;
  const unsigned dictMask = w_.dictMask;
  int result = kExplodeOk;

  for (;;) {
    if (count_ < kFastBits) refill();
    unsigned length;
    unsigned distance;
    if (count_ >= kFastBits) {
      std::uint64_t b = bits_;
      if ((b & 1) == 0) {
        b >>= 1;
        unsigned used;
        unsigned v;
        if (!ascii) {
          v = static_cast<unsigned>(b & 0xFF);
          used = 9;
        } else {
          unsigned lo = static_cast<unsigned>(b & 0xFF);
          used = 1;
          if (const unsigned shortCode = w_.asciiShort[lo]; shortCode != 0) {
            v = shortCode & 0xFF;
            used += shortCode >> 8;
          } else if (lo != 0) {
            v = w_.asciiDecode1[lo];
            if (v == 0xFF) {
              if (b & 0x3F) {
                v = w_.asciiDecode2[(b >> 4) & 0xFF];
                used += 4;
              } else {
                v = w_.asciiDecode3[(b >> 6) & 0x7F];
                used += 6;
              }
            }
            used += w_.asciiBits[v];
          } else {
            v = w_.asciiDecode4[(b >> 8) & 0xFF];
            used += 8 + w_.asciiBits[v];
          }
        }
        bits_ >>= used;
        count_ -= used;
        win[pos++] = static_cast<std::uint8_t>(v);
        if (pos >= kFlushAt) {
          if (!deliver(win + kHistory, kHistory, false)) {
            result = kExplodeCorrupt;
            break;
          }
          pos -= kHistory;
          std::memmove(win, win + kHistory, pos);
        }
        continue;
      }
      b >>= 1;
      const unsigned i = w_.lengthDecode[b & 0xFF];
      b >>= w_.lengthBits[i];
      const unsigned e = w_.extraLengthBits[i];
      const unsigned sym = w_.lengthBases[i] + static_cast<unsigned>(b & ((1u << e) - 1));
      b >>= e;
      unsigned used = 1 + w_.lengthBits[i] + e;
      if (sym == kEndLength) {
        bits_ = b;
        count_ -= used;
        break;
      }
      length = sym + 2;
      const unsigned p = w_.distDecode[b & 0xFF];
      b >>= w_.distBits[p];
      used += w_.distBits[p];
      if (length == 2) {
        distance = ((p << 2) | static_cast<unsigned>(b & 3)) + 1;
        b >>= 2;
        used += 2;
      } else {
        distance = ((p << dictBits) | static_cast<unsigned>(b & dictMask)) + 1;
        b >>= dictBits;
        used += dictBits;
      }
      bits_ = b;
      count_ -= used;
    } else {
      const unsigned s = slowSymbol();
      if (s >= kEndSymbol) {
        if (s != kEndSymbol) result = kExplodeCorrupt;
        break;
      }
      if (s < 256) {
        win[pos++] = static_cast<std::uint8_t>(s);
        length = 0;
        distance = 0;
      } else {
        length = s - 254;
        distance = slowDistance(length);
        if (distance == 0) {
          result = kExplodeCorrupt;
          break;
        }
      }
    }
    if (length != 0) {
      copyMatch(win + pos, distance, length);
      pos += length;
    }
    if (pos >= kFlushAt) {
      if (!deliver(win + kHistory, kHistory, false)) {
        result = kExplodeCorrupt;
        break;
      }
      pos -= kHistory;
      std::memmove(win, win + kHistory, pos);
    }
  }

  if (!clipped_) deliver(win + kHistory, pos - kHistory, true);
  if (clipped_) result = kExplodeCorrupt;

  w_.windowPos = static_cast<std::uint16_t>(pos);
  w_.bitBuffer = static_cast<std::uint16_t>(bits_);
  w_.extraBits = static_cast<std::uint16_t>(count_ >= 8 ? (count_ - 8 < 8 ? count_ - 8 : 8) : 0);
  w_.inPos = static_cast<std::uint16_t>(p_ - w_.input);
  w_.inLen = static_cast<std::uint16_t>(end_ - w_.input);
  return result;
}

}  // namespace

int ExplodeData(ExplodeWork& work, ExplodeRead read, ExplodeWrite write, void* param, std::size_t outputLimit) {
  if (read == nullptr || write == nullptr) return kExplodeShortInput;
  work.read = read;
  work.write = write;
  work.param = param;

  std::uint16_t got = read(work.input, static_cast<std::uint16_t>(sizeof(work.input)), param);
  if (got > sizeof(work.input)) got = static_cast<std::uint16_t>(sizeof(work.input));
  // Four bytes was the size of a known-bad stream for the format's own tools. Fewer than three
  // bytes cannot hold the header and the first bits; they are refused rather than decoded from
  // whatever the buffer held before.
  if (got == 4 || got < 3) return kExplodeShortInput;

  work.literalMode = work.input[0];
  work.dictBits = work.input[1];
  work.bitBuffer = work.input[2];
  work.extraBits = 0;
  work.inPos = 3;
  work.inLen = got;
  if (work.dictBits < 4 || work.dictBits > 6) return kExplodeBadDictionary;
  work.dictMask = static_cast<std::uint16_t>(0xFFFFu >> (16 - work.dictBits));
  if (work.literalMode > 1) return kExplodeBadLiteralMode;

  // The decode tables come from the format's constants alone: a work area builds them once and
  // keeps them for every later stream (a sector of a few KB would otherwise spend a tenth of its
  // time on them).
  if (work.literalMode == 1 && !work.asciiTablesBuilt) {
    std::memcpy(work.asciiBits, kExplodeAsciiBits, sizeof(work.asciiBits));
    buildAsciiTables(work);
    // Codes of at most 8 bits in one lookup: the byte value and the bits it takes.
    for (unsigned lo = 0; lo < 256; ++lo) {
      const unsigned v = work.asciiDecode1[lo];
      work.asciiShort[lo] = lo != 0 && v != 0xFF && kExplodeAsciiBits[v] <= 8
                                ? static_cast<std::uint16_t>(v | (work.asciiBits[v] << 8))
                                : 0;
    }
    work.asciiTablesBuilt = true;
  }
  if (!work.tablesBuilt) {
    std::memcpy(work.lengthBits, kExplodeLengthBits, sizeof(work.lengthBits));
    buildDecodeTable(16, work.lengthBits, kExplodeLengthCodes, work.lengthDecode);
    std::memcpy(work.extraLengthBits, kExplodeExtraLengthBits, sizeof(work.extraLengthBits));
    std::memcpy(work.lengthBases, kExplodeLengthBases, sizeof(work.lengthBases));
    std::memcpy(work.distBits, kExplodeDistanceBits, sizeof(work.distBits));
    buildDecodeTable(64, work.distBits, kExplodeDistanceCodes, work.distDecode);
    work.tablesBuilt = true;
  }

  // A distance may reach back before the first byte of output. The history starts zeroed so
  // that such a stream decodes the same way every time instead of repeating an earlier sector.
  std::memset(work.window, 0, kHistory);
  work.windowPos = static_cast<std::uint16_t>(kHistory);

  Run run(work, outputLimit, got);
  return run.expand();
}

namespace {

struct BufferIo {
  const std::uint8_t* in;
  std::size_t inLeft;
  std::uint8_t* out;
  std::size_t outCount;
  std::size_t outCap;
};

std::uint16_t bufferRead(std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* io = static_cast<BufferIo*>(param);
  const std::size_t n = io->inLeft < size ? io->inLeft : size;
  if (n > 0) std::memcpy(buffer, io->in, n);
  io->in += n;
  io->inLeft -= n;
  return static_cast<std::uint16_t>(n);
}

void bufferWrite(const std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* io = static_cast<BufferIo*>(param);
  std::size_t n = size;
  if (n > io->outCap - io->outCount) n = io->outCap - io->outCount;
  if (n > 0) std::memcpy(io->out + io->outCount, buffer, n);
  io->outCount += n;
}

}  // namespace

std::size_t explodeBuffer(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outCap,
                          int* result) {
  BufferIo io{in, in != nullptr ? inLen : 0, out, 0, out != nullptr ? outCap : 0};
  auto work = std::make_unique<ExplodeWork>();
  const int r = ExplodeData(*work, bufferRead, bufferWrite, &io, io.outCap);
  if (result != nullptr) *result = r;
  return io.outCount;
}

}  // namespace mpq
