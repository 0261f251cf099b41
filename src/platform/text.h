// Texts. Inside the program every text is Windows-1250 bytes, as the game and the package keep
// them. UTF-8 appears only at the edges: terminal output, host message boxes, source literals.
// Paths are the exception: a path is the host's own (the bytes Linux gives, UTF-8 on Windows,
// where the file layer turns it into UTF-16), never converted; a message that names one shows it
// through forDisplay.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

namespace cp1250 {
// Unicode code points of the bytes 0x80..0xFF. The five bytes Windows-1250 leaves unassigned
// map to the C1 control with the same number, as Windows itself does, so every byte round-trips.
inline constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// The byte for a code point, or -1 when Windows-1250 has none.
constexpr int byteFor(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns 0xFFFFFFFF for a malformed one.
constexpr char32_t decodeUtf8(const char* s, std::size_t n, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= n + (extra == 0 ? 1 : 0)) {
    ++i;
    return 0xFFFFFFFF;
  }
  char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      i += static_cast<std::size_t>(k);
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}
}  // namespace cp1250

// Lower case of one Windows-1250 byte (ASCII and the accented letters), as Windows folds names.
constexpr char foldCase(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  switch (b) {
    case 0x8A:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F: return static_cast<char>(b + 0x10);
    case 0xA3: return static_cast<char>(0xB3);
    case 0xA5: return static_cast<char>(0xB9);
    case 0xAA: return static_cast<char>(0xBA);
    case 0xAF: return static_cast<char>(0xBF);
    case 0xBC: return static_cast<char>(0xBE);
    default: break;
  }
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 0x20);
  return c;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

// Windows-1250 bytes to UTF-8.
std::string toUtf8(std::string_view cp1250Text);

// UTF-8 to Windows-1250. On a character Windows-1250 lacks (or malformed UTF-8) returns nothing
// and, when given, sets *badOffset to the byte offset of the fault.
std::optional<std::string> fromUtf8(std::string_view utf8Text, std::size_t* badOffset = nullptr);

// A host text (a path, a system's reason) as a Windows-1250 message shows it: each character
// Windows-1250 lacks, and each byte that is no UTF-8, becomes "?". Only for showing: a path
// converted this way names no file.
std::string forDisplay(std::string_view hostText);

// Appends the UTF-8 form of a code point (U+FFFD for one that is none, such as a lone surrogate).
void appendUtf8(std::string& out, char32_t cp);

// Whether two host names (UTF-8) are one name as Windows compares names: the letters
// Windows-1250 knows in either case, every other character exactly, and bytes that are no UTF-8
// byte for byte.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// Czech literals: "Ukončit"_cz is the Windows-1250 text, converted while compiling (a character
// Windows-1250 lacks does not compile).
template <std::size_t N>
struct Utf8Literal {
  char bytes[N]{};
  consteval Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) bytes[i] = s[i];
  }
};

template <std::size_t N>
struct Cp1250Literal {
  char bytes[N]{};
  constexpr const char* c_str() const { return bytes; }
  constexpr std::size_t size() const { return N - 1; }
  constexpr operator std::string_view() const { return {bytes, N - 1}; }
  std::string str() const { return std::string(bytes, N - 1); }
};

namespace cp1250 {
consteval std::size_t convertedLength(const char* s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n;) {
    char32_t cp = decodeUtf8(s, n, i);
    if (cp == 0xFFFFFFFF || byteFor(cp) < 0) throw "text has a character Windows-1250 lacks";
    ++count;
  }
  return count;  // includes the terminating NUL
}
}  // namespace cp1250

template <Utf8Literal S>
consteval auto operator""_cz() {
  constexpr std::size_t n = cp1250::convertedLength(S.bytes, sizeof(S.bytes));
  Cp1250Literal<n> out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < sizeof(S.bytes);)
    out.bytes[k++] = static_cast<char>(cp1250::byteFor(cp1250::decodeUtf8(S.bytes, sizeof(S.bytes), i)));
  return out;
}

}  // namespace platform
