// Generated inputs for the codec tests, the benchmarks and the fuzz seeds: text like the game's
// string tables, data like its sprites, noise and runs. Deterministic for a given seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codecsamples {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t s_;
};

inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint64_t seed) {
  Rng r(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(r.next());
  return v;
}

// Lines of a string table: a key, a tab, a text of English and Czech words (Windows-1250) with
// item names and numbers, a NUL.
inline std::vector<std::uint8_t> stringTableText(std::size_t n, std::uint64_t seed) {
  // clang-format off
  static const char* const kWords[] = {
      "the", "of", "Sword", "Shield", "Amulet", "Ring", "Helm", "Armor", "Boots", "Gloves", "Belt",
      "Damage", "Defense", "to", "Strength", "Dexterity", "Vitality", "Energy", "Fire", "Cold",
      "Lightning", "Poison", "Resist", "Magic", "Find", "Gold", "Level", "Required", "Durability",
      "Quest", "Act", "Town", "Portal", "Waypoint", "Skill", "Mana", "Life", "Stamina", "Attack",
      "Rating", "Charged", "Socketed", "Ethereal", "Unique", "Set", "Rare", "Crafted",
      "Me\xE8", "\xA9t\xEDt", "Prsten", "Amulet", "P\xE1s", "Boty", "Rukavice", "Zbroj", "Helma",
      "\xDAtok", "Obrana", "S\xEDla", "Obratnost", "\xBEivot", "Mana", "Odolnost", "ohn\xEC",
      "chladu", "blesku", "jedu", "\xFArove\xF2", "Vy\xBE" "adov\xE1no", "Trvanlivost", "\xFAkol",
      "M\xECsto", "Br\xE1na", "dovednost", "Kouzeln\xE9", "p\xF8" "edm\xECty", "zlata", "na", "a",
      "se", "je", "do", "z", "\xE8\xED", "\xF8\xE1" "d", "\xF9", "\xFD",
  };
  // clang-format on
  constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
  Rng r(seed);
  std::string s;
  s.reserve(n + 64);
  unsigned id = 0;
  while (s.size() < n) {
    s += r.below(3) == 0 ? "ItemName" : (r.below(2) == 0 ? "StrSkill" : "ModStr");
    s += std::to_string(id++);
    s += r.below(2) == 0 ? "a" : "";
    s += '\t';
    const unsigned words = 1 + r.below(9);
    for (unsigned w = 0; w < words; ++w) {
      if (w > 0) s += ' ';
      const unsigned k = r.below(4) == 0 ? r.below(static_cast<unsigned>(kWordCount)) : r.below(24);
      s += kWords[k];
      if (r.below(12) == 0) s += "+" + std::to_string(r.below(300)) + "%";
    }
    if (r.below(5) == 0) s += "\\n%d";
    s += '\0';
  }
  s.resize(n);
  return {s.begin(), s.end()};
}

// Frames like a sprite's: rows of transparent runs (a byte with the high bit set) and opaque
// runs (a count and that many palette indices close to each other), frames of varying size.
inline std::vector<std::uint8_t> spriteLikeData(std::size_t n, std::uint64_t seed) {
  Rng r(seed);
  std::vector<std::uint8_t> v;
  v.reserve(n + 512);
  while (v.size() < n) {
    const unsigned width = 16 + r.below(112);
    const unsigned height = 8 + r.below(64);
    unsigned base = 16 + r.below(200);
    for (unsigned y = 0; y < height && v.size() < n; ++y) {
      unsigned x = 0;
      while (x < width) {
        if (r.below(3) == 0) {
          const unsigned run = 1 + r.below(width - x < 127 ? width - x : 127);
          v.push_back(static_cast<std::uint8_t>(0x80 | run));
          x += run;
        } else {
          const unsigned run = 1 + r.below(width - x < 40 ? width - x : 40);
          v.push_back(static_cast<std::uint8_t>(run));
          for (unsigned i = 0; i < run; ++i) {
            if (r.below(4) == 0) base = (base + r.below(5) + 254) & 0xFF;
            v.push_back(static_cast<std::uint8_t>(base));
          }
          x += run;
        }
      }
      v.push_back(0x80);  // end of row
    }
  }
  v.resize(n);
  return v;
}

// Signed 16-bit little-endian samples: a mix of two tones with a slow swell, `channels`
// interleaved (the second channel a little out of phase).
std::vector<std::uint8_t> toneSamples(std::size_t frames, unsigned channels, double amplitude, std::uint64_t seed);

}  // namespace codecsamples
