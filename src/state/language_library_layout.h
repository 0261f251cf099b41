// The language-code words of the game's language library ("d2lang.dll") that the installation
// changes and the uninstall turns back (the scans are state/language_words.h; the demo game's
// library in tools/demogame is built from the same words).
//
// A word is three upper-case ASCII letters and a NUL byte. Words are looked for at every byte
// position (not only at multiples of four) from kFirstPosition up to, not including,
// length - kTailBytes; a library shorter than kMinimumLength has no positions.
//
// The change:        every "USA" word becomes "CZE", every "POL" word becomes "USA".
// Changed state:     a "CZE" word anywhere, or a "USA" word between a "RUS" word before it and
//                    a "CHI" word after it (where the game's table keeps "POL").
#pragma once

#include <cstddef>

namespace state::langlib {

inline constexpr std::size_t kWordBytes = 4;  // three letters and a NUL
inline constexpr std::size_t kLetters = 3;

inline constexpr char kUsa[kWordBytes] = "USA";
inline constexpr char kCze[kWordBytes] = "CZE";
inline constexpr char kPol[kWordBytes] = "POL";
inline constexpr char kRus[kWordBytes] = "RUS";  // the word before "POL" in the game's table
inline constexpr char kChi[kWordBytes] = "CHI";  // the word after it

inline constexpr std::size_t kFirstPosition = 4;
inline constexpr std::size_t kTailBytes = 8;
inline constexpr std::size_t kMinimumLength = kFirstPosition + kTailBytes;

// One past the last position a word is looked for at.
constexpr std::size_t scanEnd(std::size_t length) {
  return length >= kMinimumLength ? length - kTailBytes : kFirstPosition;
}

}  // namespace state::langlib
