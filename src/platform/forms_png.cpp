/*
 * Turns a composed frame into a PNG held in memory and, on request, writes it to disk. encodePng
 * lays the pixels out as scan lines, wraps them in a zlib stream with its own checksum, then
 * passes header, data and end marker through the chunk writer, which adds length and CRC. The CRC
 * table is built once, on first use.
 */
#include "platform/forms_png.h"

#include <array>
#include <cstdio>

#include "platform/files.h"

namespace platform {

namespace {

// Entry n is the CRC-32 step for byte n, worked out bit by bit from the low end. For n = 128,
// seven shifts leave 1 and the eighth gives 0xEDB88320.
const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length counts the data alone, but the CRC covers type and data, so `start` is taken after
// the length is written. `type` must have four characters.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = start; i < out.size(); ++i) crc = crcTable()[(crc ^ out[i]) & 0xFF] ^ (crc >> 8);
  put32(out, crc ^ 0xFFFFFFFFu);
}

}  // namespace

std::vector<std::uint8_t> encodePng(const Frame& frame) {
  // A negative size counts as 0; cast directly it would become a huge unsigned number.
  const std::size_t w = static_cast<std::size_t>(frame.width > 0 ? frame.width : 0);
  const std::size_t h = static_cast<std::size_t>(frame.height > 0 ? frame.height : 0);
  const std::size_t rowBytes = w * 4;

  // Scan lines, each led by filter type 0.
  std::vector<std::uint8_t> raw;
  raw.reserve((rowBytes + 1) * h);
  for (std::size_t y = 0; y < h && frame.rgba.size() >= (y + 1) * rowBytes; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), frame.rgba.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
               frame.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
  }

  // zlib stream: header, stored blocks of at most 65535 bytes, Adler-32.
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::size_t pos = 0;
  // Runs at least once, so empty input still gets the final block the stream needs. 80200 raw
  // bytes make a block of 65535 and a last one of 14665.
  do {
    std::size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    // The block length goes low byte first, unlike put32, and is followed by its complement.
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
             raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(w));
  put32(header, static_cast<std::uint32_t>(h));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

bool writePng(const std::string& path, const Frame& frame) {
  std::vector<std::uint8_t> bytes = encodePng(frame);
  std::FILE* f = openFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write; it can
  // also report a failed flush.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace platform
