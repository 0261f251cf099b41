#include "platform/text.h"

namespace platform {

std::string toUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b < 0x80 ? b : cp1250::kHigh[b - 0x80];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::optional<std::string> fromUtf8(std::string_view text, std::size_t* badOffset) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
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

}  // namespace platform
