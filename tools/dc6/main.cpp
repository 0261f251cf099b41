// brevanta-dc6: sprites <-> PNG for the package's art and the demo game.
//   info FILE.dc6
//   topng FILE.dc6 OUT.png [--palette FILE.dat | --builtin] [--image K]
//   frompng IN.png [IN2.png ...] OUT.dc6 --palette FILE.dat | --builtin
//   text FONT.dc6 FONT.tbl "TEXT" OUT.png [--palette FILE.dat | --builtin]
// Exit 0, or 1 with "error: <what> status <code>" on stderr, or 2 (with the usage) for a command
// line it does not understand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

int fail(const std::string& what, int status) {
  std::fprintf(stderr, "error: %s status %d\n", what.c_str(), status);
  return 1;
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

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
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
  auto bytes = readFile(*a.paletteFile);
  if (!bytes) return fail("cannot read " + *a.paletteFile, kCannotRead);
  holder.loadPalette(palette, bytes->data(), static_cast<std::uint32_t>(bytes->size()), skin::kOrderRgb);
  if (holder.status != 0) return fail("palette " + *a.paletteFile + " is shorter than 768 bytes", holder.status);
  return 0;
}

// Reads and decodes a sprite; prints the error itself.
std::unique_ptr<skin::DC6> loadSprite(const std::string& path, int& rc) {
  auto bytes = readFile(path);
  if (!bytes) {
    rc = fail("cannot read " + path, kCannotRead);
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
  if (sprite->status != 0) return fail("cannot decode " + a.positional[0], sprite->status);
  return 0;
}

int topng(const Arguments& a) {
  if (a.positional.size() != 2 || a.bad) return usage();
  skin::LogPalette palette;
  if (int rc = loadPalette(a, palette)) return rc;
  int rc = 0;
  auto sprite = loadSprite(a.positional[0], rc);
  if (!sprite) return rc;
  if (sprite->status != 0) return fail("cannot decode " + a.positional[0], sprite->status);

  std::vector<std::uint32_t> chosen;
  if (a.image) {
    char* end = nullptr;
    unsigned long k = std::strtoul(a.image->c_str(), &end, 10);
    if (a.image->empty() || *end != 0 || k >= sprite->imageCount)
      return fail("no image " + *a.image + " in " + a.positional[0], skin::dc6status::kNoImage);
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
    return fail("pictures of " + a.positional[0] + " are too large", kCannotWrite);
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
  if (!dc6write::writePng(a.positional[1], dc6write::toRgba(sheet, palette), error)) return fail(error, kCannotWrite);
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
    if (!dc6write::readPng(a.positional[i], rgba, error)) return fail(error, kBadInput);
    pictures.push_back(dc6write::quantize(rgba, palette));
  }
  if (!writeFile(a.positional.back(), dc6write::writeDc6(pictures)))
    return fail("cannot write " + a.positional.back(), kCannotWrite);
  return 0;
}

int text(const Arguments& a) {
  if (a.positional.size() != 4 || a.bad || a.image) return usage();
  skin::LogPalette palette;
  if (int rc = loadPalette(a, palette)) return rc;
  int rc = 0;
  auto font = loadSprite(a.positional[0], rc);
  if (!font) return rc;
  if (font->status != 0) return fail("cannot decode " + a.positional[0], font->status);
  auto table = readFile(a.positional[1]);
  if (!table) return fail("cannot read " + a.positional[1], kCannotRead);
  font->loadMetrics(table->data(), static_cast<std::uint32_t>(table->size()));
  if (font->status != 0) return fail("bad metric table " + a.positional[1], font->status);
  auto converted = platform::fromUtf8(a.positional[2]);
  if (!converted) return fail("text has a character Windows-1250 lacks", kBadInput);
  platform::Bitmap8* bitmap = font->renderText(converted->c_str(), &palette);
  if (font->status != 0 || !bitmap) return fail("cannot render the text", font->status);
  std::string error;
  if (!dc6write::writePng(a.positional[3], dc6write::toRgba(*bitmap), error)) return fail(error, kCannotWrite);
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
