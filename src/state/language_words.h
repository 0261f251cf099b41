// The scans over the bytes of the game's language library: the words and the positions of
// language_library_layout.h. Each reads only the bytes it is given, whatever they hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace state::langlib {

// The bytes with the installation's change applied ("USA" becomes "CZE", "POL" becomes "USA");
// false when there was no word to change.
bool applyChange(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& changed);

// Whether the bytes are in the changed state: a "CZE" word anywhere, or "USA" between "RUS" and
// "CHI".
bool inChangedState(std::span<const std::uint8_t> bytes);

// The bytes with the change turned back word by word, for a library whose original is not kept.
// The first "CZE" or "USA" between "RUS" and "CHI" (where the game's table keeps "POL") becomes
// "POL" again, when it is a "CZE" or when no "CZE" is found anywhere; otherwise, with a "CZE"
// anywhere, every "CZE" becomes "USA" and every "USA" "POL". False when the bytes show no change
// to turn back.
bool turnBack(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& restored);

// Whether the bytes are a program file (PE) cut short: its headers, or a section its table
// names, reach past the end. What a write cut off by a full disk or a crash leaves of a library;
// bytes that are no program file at all are not called cut short.
bool cutShort(std::span<const std::uint8_t> bytes);

}  // namespace state::langlib
