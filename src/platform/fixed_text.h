// Fixed-width, NUL-terminated text fields: the installer's records keep their names and
// messages in buffers of declared widths. Every write is bounded and truncates.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

template <std::size_t N>
class FixedText {
  static_assert(N >= 1);

 public:
  static constexpr std::size_t kCapacity = N;  // bytes, terminator included

  FixedText() = default;
  FixedText(std::string_view text) { assign(text); }  // NOLINT: implicit on purpose

  void assign(std::string_view text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n) std::memcpy(buf_, text.data(), n);  // an empty view may carry no pointer
    std::memset(buf_ + n, 0, N - n);
  }
  FixedText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  void append(std::string_view text) {
    std::size_t used = size();
    std::size_t room = N - 1 - used;
    std::size_t n = text.size() < room ? text.size() : room;
    if (n) std::memcpy(buf_ + used, text.data(), n);
    buf_[used + n] = 0;
  }

  // printf into the field; returns the length the whole text would have had (as snprintf).
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  int format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int r = std::vsnprintf(buf_, N, fmt, args);
    va_end(args);
    if (r < 0) buf_[0] = 0;
    return r;
  }

  void clear() { std::memset(buf_, 0, N); }
  const char* c_str() const { return buf_; }
  char* data() { return buf_; }
  std::size_t size() const { return strnlen(buf_, N); }
  static constexpr std::size_t capacity() { return N - 1; }  // the longest text it holds whole
  bool empty() const { return buf_[0] == 0; }
  std::string_view view() const { return {buf_, size()}; }
  std::string str() const { return std::string(view()); }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  char buf_[N] = {};
};

}  // namespace platform
