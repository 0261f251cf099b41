// brevanta-dc6: sprites <-> PNG for the package's art and the demo game.
//   info FILE.dc6
//   topng FILE.dc6 OUT.png [--palette FILE.dat | --builtin] [--image K]
//   frompng IN.png [IN2.png ...] OUT.dc6 --palette FILE.dat | --builtin
//   text FONT.dc6 FONT.tbl "TEXT" OUT.png [--palette FILE.dat | --builtin]
// Exit 0, or 1 with "error: <operation> status <code>" on stderr and a line naming the file and
// the reason, or 2 (with the usage) for a command line it does not understand.
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dc6write.h"
#include "platform/text.h"
#include "png_io.h"
#include "skin/dc6.h"
#include "skin/palette.h"

namespace {

// Codes of failures that are not a sprite's own status.
constexpr int kCannotRead = -2;
constexpr int kBadInput = -3;
constexpr int kCannotWrite = -4;

// The two error lines; `fileAndReason` is "<file>: <reason>".
int fail(const char* operation, int status, const std::string& fileAndReason) {
  std::fprintf(stderr, "error: %s status %d\n%s\n", operation, status, fileAndReason.c_str());
  return 1;
}
int fail(const char* operation, int status, const std::string& file, const std::string& reason) {
  return fail(operation, status, file + ": " + reason);
}

// What a sprite's status means.
const char* meaning(int status) {
  switch (status) {
    case skin::dc6status::kOutOfMemory: return "out of memory";
    case skin::dc6status::kNoData: return "the file is empty";
    case skin::dc6status::kNotDc6: return "not a DC6 sprite (wrong version or terminator, or a header outside the bytes)";
    case skin::dc6status::kNoImage: return "an image is missing";
    case skin::dc6status::kOverrun: return "the picture codes run past their image or their data";
    default: return "failed";
  }
}

// A command line it does not understand: how one looks, and exit 2 (as the other tools do).
int usage() {
  std::fputs(
      "usage: brevanta-dc6 info FILE.dc6\n"
      "       brevanta-dc6 topng FILE.dc6 OUT.png [--palette FILE.dat | --builtin] [--image K]\n"
      "       brevanta-dc6 frompng IN.png [IN2.png ...] OUT.dc6 --palette FILE.dat | --builtin\n"
      "       brevanta-dc6 text FONT.dc6 FONT.tbl TEXT OUT.png [--palette FILE.dat | --builtin]\n",
      stderr);
  return 2;
}

// A whole file; nothing, with the system's reason, when it cannot be read.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string& reason) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  const bool ok = !std::ferror(in);
  if (!ok) reason = std::strerror(errno);
  std::fclose(in);
  if (!ok) return std::nullopt;
  return bytes;
}

// Writes a whole file; false with the system's reason, and no partial file left, when it fails.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& reason) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    reason = std::strerror(errno);
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (!ok) reason = std::strerror(errno);
  if (std::fclose(out) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (!ok) std::remove(path.c_str());
  return ok;
}

// Positional arguments and the options every command shares.
struct Arguments {
  std::vector<std::string> positional;
  std::optional<std::string> paletteFile;
  bool builtin = false;
  std::optional<std::string> image;
  bool bad = false;
};

Arguments parse(int argc, char** argv, int from) {
  Arguments a;
  for (int i = from; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--palette" && i + 1 < argc && !a.paletteFile && !a.builtin) {
      a.paletteFile = argv[++i];
    } else if (arg == "--builtin" && !a.paletteFile) {
      a.builtin = true;
    } else if (arg == "--image" && i + 1 < argc && !a.image) {
      a.image = argv[++i];
    } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
      a.bad = true;
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// The palette the options name; the built-in one when none is named.
int loadPalette(const Arguments& a, skin::LogPalette& palette) {
  skin::DC6 holder(nullptr, 0);  // only receives the palette's status
  if (!a.paletteFile) {
    holder.loadPalette(palette, skin::kBuiltinPalette.data(), skin::kPaletteFileBytes, skin::kOrderBgr);
    return holder.status;
  }
  std::string reason;
  auto bytes = readFile(*a.paletteFile, reason);
  if (!bytes) return fail("read", kCannotRead, *a.paletteFile, reason);
  holder.loadPalette(palette, bytes->data(), static_cast<std::uint32_t>(bytes->size()), skin::kOrderRgb);
  if (holder.status != 0) return fail("palette", holder.status, *a.paletteFile, "shorter than 768 bytes");
  return 0;
}

// Reads and decodes a sprite; prints the error itself.
std::unique_ptr<skin::DC6> loadSprite(const std::string& path, int& rc) {
  std::string reason;
  auto bytes = readFile(path, reason);
  if (!bytes) {
    rc = fail("read", kCannotRead, path, reason);
    return nullptr;
  }
  auto sprite = std::make_unique<skin::DC6>(bytes->data(), static_cast<std::uint32_t>(bytes->size()));
  rc = 0;
  return sprite;
}

dc6write::Picture imageOf(const skin::DC6& sprite, std::uint32_t k) {
  dc6write::Picture p{sprite.widths[k], sprite.heights[k], {}};
  if (sprite.pixels[k]) p.pixels.assign(sprite.pixels[k].get(), sprite.pixels[k].get() + std::size_t{p.width} * p.height);
  else p.pixels.assign(std::size_t{p.width} * p.height, 0);
  return p;
}

int info(const Arguments& a) {
  if (a.positional.size() != 1 || a.bad || a.paletteFile || a.builtin || a.image) return usage();
  int rc = 0;
  auto sprite = loadSprite(a.positional[0], rc);
  if (!sprite) return rc;
  std::printf("status %d\nimages %u\n", sprite->status, sprite->imageCount);
  for (std::uint32_t k = 0; k < sprite->imageCount; ++k)
    std::printf("image %u: %u x %u\n", k, sprite->widths[k], sprite->heights[k]);
  if (sprite->status != 0) return fail("decode", sprite->status, a.positional[0], meaning(sprite->status));
  return 0;
}

int topng(const Arguments& a) {
  if (a.positional.size() != 2 || a.bad) return usage();
  skin::LogPalette palette;
  if (int rc = loadPalette(a, palette)) return rc;
  int rc = 0;
  auto sprite = loadSprite(a.positional[0], rc);
  if (!sprite) return rc;
  if (sprite->status != 0) return fail("decode", sprite->status, a.positional[0], meaning(sprite->status));

  std::vector<std::uint32_t> chosen;
  if (a.image) {
    char* end = nullptr;
    unsigned long k = std::strtoul(a.image->c_str(), &end, 10);
    if (a.image->empty() || *end != 0 || k >= sprite->imageCount)
      return fail("choose image", skin::dc6status::kNoImage, a.positional[0],
                  "no image " + *a.image + " (it has " + std::to_string(sprite->imageCount) + ")");
    chosen.push_back(static_cast<std::uint32_t>(k));
  } else {
    for (std::uint32_t k = 0; k < sprite->imageCount; ++k) chosen.push_back(k);
  }

  // All images side by side, tops aligned; what no image covers is transparent.
  std::uint64_t width = 0, height = 0;
  for (std::uint32_t k : chosen) {
    width += sprite->widths[k];
    height = std::max<std::uint64_t>(height, sprite->heights[k]);
  }
  if (width * height > platform::Bitmap8::kMaxPixels)
    return fail("draw", kCannotWrite, a.positional[0], "its pictures side by side are too large");
  dc6write::Picture sheet{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          std::vector<std::uint8_t>(width * height, 0)};
  std::uint64_t x = 0;
  for (std::uint32_t k : chosen) {
    dc6write::Picture p = imageOf(*sprite, k);
    for (std::uint32_t r = 0; r < p.height; ++r)
      std::copy_n(p.pixels.begin() + std::size_t{r} * p.width, p.width, sheet.pixels.begin() + r * width + x);
    x += p.width;
  }
  std::string error;
  if (!dc6write::writePng(a.positional[1], dc6write::toRgba(sheet, palette), error))
    return fail("write", kCannotWrite, error);
  return 0;
}

int frompng(const Arguments& a) {
  if (a.positional.size() < 2 || a.bad || a.image || (!a.paletteFile && !a.builtin)) return usage();
  skin::LogPalette palette;
  if (int rc = loadPalette(a, palette)) return rc;
  std::vector<dc6write::Picture> pictures;
  for (std::size_t i = 0; i + 1 < a.positional.size(); ++i) {
    dc6write::RgbaImage rgba;
    std::string error;
    if (!dc6write::readPng(a.positional[i], rgba, error)) return fail("read", kBadInput, error);
    pictures.push_back(dc6write::quantize(rgba, palette));
  }
  std::string reason;
  if (!writeFile(a.positional.back(), dc6write::writeDc6(pictures), reason))
    return fail("write", kCannotWrite, a.positional.back(), reason);
  return 0;
}

int text(const Arguments& a) {
  if (a.positional.size() != 4 || a.bad || a.image) return usage();
  skin::LogPalette palette;
  if (int rc = loadPalette(a, palette)) return rc;
  int rc = 0;
  auto font = loadSprite(a.positional[0], rc);
  if (!font) return rc;
  if (font->status != 0) return fail("decode", font->status, a.positional[0], meaning(font->status));
  std::string reason;
  auto table = readFile(a.positional[1], reason);
  if (!table) return fail("read", kCannotRead, a.positional[1], reason);
  font->loadMetrics(table->data(), static_cast<std::uint32_t>(table->size()));
  if (font->status != 0) return fail("metrics", font->status, a.positional[1], "not a metric table for this font");
  auto converted = platform::fromUtf8(a.positional[2]);
  if (!converted) return fail("text", kBadInput, a.positional[2], "a character Windows-1250 lacks");
  platform::Bitmap8* bitmap = font->renderText(converted->c_str(), &palette);
  if (font->status != 0 || !bitmap) return fail("render", font->status, a.positional[2], meaning(font->status));
  std::string error;
  if (!dc6write::writePng(a.positional[3], dc6write::toRgba(*bitmap), error)) return fail("write", kCannotWrite, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  Arguments a = parse(argc, argv, 2);
  if (command == "info") return info(a);
  if (command == "topng") return topng(a);
  if (command == "frompng") return frompng(a);
  if (command == "text") return text(a);
  return usage();
}
