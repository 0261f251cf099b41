#include "state/language_words.h"

#include <cstring>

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

void putWord(std::vector<std::uint8_t>& b, std::size_t p, const char (&w)[kWordBytes]) { std::memcpy(&b[p], w, kLetters); }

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
    if (wordAt(b, p, kUsa)) putWord(changed, p, kCze);
    else if (wordAt(b, p, kPol)) putWord(changed, p, kUsa);
    else continue;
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
      if (wordAt(b, p, kCze)) putWord(restored, p, kUsa);
      else if (wordAt(b, p, kUsa)) putWord(restored, p, kPol);
    }
  }
  return true;
}

}  // namespace state::langlib
