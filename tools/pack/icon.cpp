/*
 * Encodes the square RGBA paintings that programIcon returns into three forms: an .ico file, a
 * tree of PNG files for an icon theme, and a C++ source holding the raw pixels. The encoders build
 * everything in memory and signal failure with an empty vector, which the writers turn into a
 * Fault. Finished bytes reach the disk through writeBytes, so a failed encoding leaves its target
 * file untouched.
 */
#include "icon.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "art.h"

namespace pack {

namespace {

// Appends the low 16 bits, low byte first on any host, and drops the rest: 0x12345678 adds 78 56.
// put32 relies on this order to give 78 56 34 12.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A 32-bit bitmap as an icon image: the header with the doubled height (colour rows, then the
// mask rows), colour rows bottom-up in BGRA, then the AND mask (1 = transparent) bottom-up.
std::vector<std::uint8_t> bitmapImage(const std::vector<std::uint8_t>& rgba, int size) {
  // One bit per pixel, with each row padded to a multiple of four bytes: 16 pixels take 4 bytes,
  // 48 take 8.
  const std::uint32_t maskRow = static_cast<std::uint32_t>((size + 31) / 32 * 4);
  std::vector<std::uint8_t> b;
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(size));
  put32(b, static_cast<std::uint32_t>(size * 2));
  put16(b, 1);
  put16(b, 32);
  put32(b, 0);  // BI_RGB
  put32(b, static_cast<std::uint32_t>(size * size * 4) + maskRow * static_cast<std::uint32_t>(size));
  // Resolution and colour counts, left zero; these 16 bytes complete the 40 announced in the first
  // field.
  for (int i = 0; i < 4; ++i) put32(b, 0);
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      b.insert(b.end(), {p[2], p[1], p[0], p[3]});
    }
  for (int y = size - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(maskRow, 0);
    // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1. Only alpha 0 is masked
    // out; partly transparent pixels keep their blending.
    for (int x = 0; x < size; ++x)
      if (rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0)
        row[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

std::vector<std::uint8_t> pngImage(const std::vector<std::uint8_t>& rgba, int size) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  // With no buffer, libpng only reports the size needed; the second call does the writing and
  // updates the count, to which the vector is then trimmed.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr)) return {};
  std::vector<std::uint8_t> out(bytes);
  if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr)) return {};
  out.resize(bytes);
  return out;
}

bool writeBytes(const std::string& path, const void* data, std::size_t length, Fault& fault) {
  return writeWholeFile(path, data, length, fault);
}

}  // namespace

std::vector<std::uint8_t> iconFile() {
  std::vector<std::vector<std::uint8_t>> images;
  for (int size : kIconSizes) {
    auto rgba = programIcon(size);
    images.push_back(size >= 256 ? pngImage(rgba, size) : bitmapImage(rgba, size));
    if (images.back().empty()) return {};
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);  // an icon
  put16(out, static_cast<std::uint32_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image. Four images put the
  // first at 70; its 1128 bytes (40 + 1024 + 64) put the second at 1198.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = kIconSizes[i];
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 stands for 256
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  // Must follow the order of the entries, since their offsets were summed that way.
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bool writeIcon(const std::string& path, Fault& fault) {
  auto bytes = iconFile();
  if (bytes.empty()) {
    fault = {path, 0, "cannot encode the icon"};
    return false;
  }
  return writeBytes(path, bytes.data(), bytes.size(), fault);
}

// Stops at the first failure; sizes already written stay on disk. Folders that already exist are
// no error.
bool writeIconTheme(const std::string& dir, Fault& fault) {
  for (int size : kThemeIconSizes) {
    const auto png = pngImage(programIcon(size), size);
    const std::string folder = joinPath(dir, "hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      fault = {folder, 0, ec.message()};
      return false;
    }
    if (png.empty()) {
      fault = {folder, 0, "cannot encode the icon"};
      return false;
    }
    if (!writeBytes(joinPath(folder, "brevanta.png"), png.data(), png.size(), fault)) return false;
  }
  return true;
}

bool writeIconSource(const std::string& path, Fault& fault) {
  auto rgba = programIcon(kWindowIconSize);
  std::string text =
      "// Made by brevanta-pack --icon-source: the program's icon for its windows (RGBA).\n"
      "#include \"platform/icon.h\"\n\n"
      "namespace platform {\n\n"
      "namespace {\n"
      "const std::uint8_t kPixels[] = {";
  char number[16];
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // Breaks the line after 24 values, that is six pixels. The longest piece, a line break, four
    // spaces, three digits and a comma, needs 10 bytes with its terminator.
    std::snprintf(number, sizeof number, "%s%u,", i % 24 == 0 ? "\n    " : "", rgba[i]);
    text += number;
  }
  text += "\n};\n}  // namespace\n\n";
  text += "const IconImage kProgramIcon = {" + std::to_string(kWindowIconSize) + ", " +
          std::to_string(kWindowIconSize) + ", kPixels};\n\n}  // namespace platform\n";
  return writeBytes(path, text.data(), text.size(), fault);
}

}  // namespace pack
