#include "state/language_words.h"

#include <cstring>

#include "platform/bytes.h"

#include "state/language_library_layout.h"

namespace state::langlib {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Every scanned position has a whole word before it and two behind it (scanEnd keeps
// kTailBytes clear), so the comparisons stay inside the bytes; the test of the size keeps it so
// for any position.
bool wordAt(Bytes b, std::size_t p, const char (&w)[kWordBytes]) {
  return p <= b.size() && b.size() - p >= kWordBytes && std::memcmp(b.data() + p, w, kWordBytes) == 0;
}

void putWord(std::vector<std::uint8_t>& b, std::size_t p, const char (&w)[kWordBytes]) {
  std::memcpy(&b[p], w, kLetters);
}

// Position p is the place of "POL" in the game's table of codes: between "RUS" and "CHI".
bool betweenRusAndChi(Bytes b, std::size_t p) {
  return p >= kWordBytes && wordAt(b, p - kWordBytes, kRus) && wordAt(b, p + kWordBytes, kChi);
}

}  // namespace

bool applyChange(Bytes b, std::vector<std::uint8_t>& changed) {
  changed.assign(b.begin(), b.end());
  bool any = false;
  const std::size_t end = scanEnd(b.size());
  for (std::size_t p = kFirstPosition; p < end; ++p) {
    if (wordAt(b, p, kUsa))
      putWord(changed, p, kCze);
    else if (wordAt(b, p, kPol))
      putWord(changed, p, kUsa);
    else
      continue;
    any = true;
  }
  return any;
}

bool inChangedState(Bytes b) {
  const std::size_t end = scanEnd(b.size());
  for (std::size_t p = kFirstPosition; p < end; ++p) {
    if (wordAt(b, p, kCze)) return true;
    if (wordAt(b, p, kUsa) && betweenRusAndChi(b, p)) return true;
  }
  return false;
}

bool turnBack(Bytes b, std::vector<std::uint8_t>& restored) {
  const std::size_t end = scanEnd(b.size());
  bool czeFlag = false;
  for (std::size_t p = kFirstPosition; p < end && !czeFlag; ++p) czeFlag = wordAt(b, p, kCze);
  std::size_t stop = 0;
  for (std::size_t p = kFirstPosition; p < end; ++p) {
    bool between = betweenRusAndChi(b, p);
    if (between && wordAt(b, p, kCze)) {
      czeFlag = false;
      stop = p;
      break;
    }
    if (between && wordAt(b, p, kUsa)) {
      stop = p;
      break;
    }
  }
  if (stop == 0 && !czeFlag) return false;
  restored.assign(b.begin(), b.end());
  if (stop != 0 && !czeFlag) {
    putWord(restored, stop, kPol);
  } else {
    for (std::size_t p = kFirstPosition; p < end; ++p) {
      if (wordAt(b, p, kCze))
        putWord(restored, p, kUsa);
      else if (wordAt(b, p, kUsa))
        putWord(restored, p, kPol);
    }
  }
  return true;
}

bool cutShort(Bytes b) {
  // The DOS header names the PE header; the PE header the number of sections and where their
  // table begins; each entry of the table (40 bytes) where the section's bytes lie in the file.
  constexpr std::size_t kNewHeaderAt = 0x3C, kFileHeaderBytes = 24, kSectionBytes = 40;
  if (b.size() < 2 || b[0] != 'M' || b[1] != 'Z') return false;
  std::uint32_t peAt = 0;
  if (!platform::readU32(b, kNewHeaderAt, peAt)) return true;
  std::uint32_t signature = 0;
  std::uint16_t sections = 0, optionalBytes = 0;
  if (!platform::readU32(b, peAt, signature)) return true;
  if (signature != 0x00004550u) return false;  // "PE\0\0": a DOS program, not ours to judge
  if (!platform::readU16(b, std::size_t{peAt} + 6, sections) ||
      !platform::readU16(b, std::size_t{peAt} + 20, optionalBytes))
    return true;
  const std::size_t table = std::size_t{peAt} + kFileHeaderBytes + optionalBytes;
  for (std::size_t i = 0; i < sections; ++i) {
    std::uint32_t rawBytes = 0, rawAt = 0;
    const std::size_t entry = table + i * kSectionBytes;
    if (!platform::readU32(b, entry + 16, rawBytes) || !platform::readU32(b, entry + 20, rawAt)) return true;
    if (rawBytes != 0 && std::uint64_t{rawAt} + rawBytes > b.size()) return true;
  }
  return false;
}

}  // namespace state::langlib
