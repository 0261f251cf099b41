/*
 * Converts text between Windows-1250 bytes and UTF-8, and compares UTF-8 names without regard to
 * case. The decoding loops share decodeUtf8, which moves the index forward itself, even past
 * malformed bytes; that is why they have no increment and still end.
 */
#include "platform/text.h"

namespace platform {

std::string toUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // Byte 0x8A, for example, is U+0160 in the table and is appended as the two bytes C5 A0.
    appendUtf8(out, b < 0x80 ? b : cp1250::kHigh[b - 0x80]);
  }
  return out;
}

std::optional<std::string> fromUtf8(std::string_view text, std::size_t* badOffset) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The decoder moves i, so the start of the sequence is kept for badOffset.
    std::size_t at = i;
    char32_t cp = cp1250::decodeUtf8(text.data(), text.size(), i);
    int b = cp == 0xFFFFFFFF ? -1 : cp1250::byteFor(cp);
    if (b < 0) {
      if (badOffset) *badOffset = at;
      return std::nullopt;
    }
    out.push_back(static_cast<char>(b));
  }
  return out;
}

std::string forDisplay(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = cp1250::decodeUtf8(text.data(), text.size(), i);
    const int b = cp == 0xFFFFFFFF ? -1 : cp1250::byteFor(cp);
    out.push_back(static_cast<char>(b < 0 ? '?' : b));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::size_t i0 = i, j0 = j;
    const char32_t x = cp1250::decodeUtf8(a.data(), a.size(), i);
    const char32_t y = cp1250::decodeUtf8(b.data(), b.size(), j);
    if (x == 0xFFFFFFFF || y == 0xFFFFFFFF) {
      // Not UTF-8: the bytes themselves.
      if (a.substr(i0, i - i0) != b.substr(j0, j - j0)) return false;
      continue;
    }
    if (x == y) continue;
    const int bx = cp1250::byteFor(x), by = cp1250::byteFor(y);
    // Case is folded only through Windows-1250: U+0160 and U+0161 are bytes 0x8A and 0x9A, both
    // fold to 0x9A and match. Two different characters do not match when either has no byte there.
    if (bx < 0 || by < 0 || foldCase(static_cast<char>(bx)) != foldCase(static_cast<char>(by))) return false;
  }
  // Both names must be used up: "ab" against "abc" leaves a character over and differs.
  return i == a.size() && j == b.size();
}

}  // namespace platform
