// brevanta-dc6: sprites <-> PNG for the package's art and the demo game.
//   info FILE.dc6
//   topng FILE.dc6 OUT.png [--palette FILE.dat | --builtin] [--image K]
//   frompng IN.png [IN2.png ...] OUT.dc6 --palette FILE.dat | --builtin [--quantize]
//   text FONT.dc6 FONT.tbl "TEXT" OUT.png [--palette FILE.dat | --builtin]
// A file named "-" is standard input or output. Exit 0, or 1 with "error: <operation> status
// <code>" on stderr and a line naming the file and the reason, or 2 (with one line of usage)
// for a command line it does not understand.
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "dc6write.h"
#include "platform/args.h"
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
  // Returns 1, the exit code for a failure, so a command can end with `return fail(...)`.
  std::fprintf(stderr, "error: %s status %d\n%s\n", operation, status, fileAndReason.c_str());
  return 1;
}
// For callers that hold the file and the reason apart. Errors from readPng and writePng already
// begin with the path, so they go straight to the three-argument form; here the file would be
// named twice.
int fail(const char* operation, int status, const std::string& file, const std::string& reason) {
  return fail(operation, status, file + ": " + reason);
}

// What a sprite's status means.
const char* meaning(int status) {
  switch (status) {
    case skin::dc6status::kOutOfMemory: return "out of memory";
    case skin::dc6status::kNoData: return "the file is empty";
    case skin::dc6status::kNotDc6:
      return "not a DC6 sprite (wrong version or terminator, or a header outside the bytes)";
    case skin::dc6status::kNoImage: return "an image is missing";
    case skin::dc6status::kOverrun: return "the picture codes run past their image or their data";
    default: return "failed";
  }
}

constexpr const char* kProgram = "brevanta-dc6";
constexpr const char* kSynopsis = "usage: brevanta-dc6 info|topng|frompng|text ... (brevanta-dc6 --help)";
constexpr const char* kUsage =
    "usage: brevanta-dc6 info FILE.dc6\n"
    "       brevanta-dc6 topng FILE.dc6 OUT.png [--palette FILE.dat | --builtin] [--image K]\n"
    "       brevanta-dc6 frompng IN.png [IN2.png ...] OUT.dc6 --palette FILE.dat | --builtin [--quantize]\n"
    "       brevanta-dc6 text FONT.dc6 FONT.tbl TEXT OUT.png [--palette FILE.dat | --builtin]\n"
    "topng without --image writes all images side by side; frompng tells how many pixels the\n"
    "palette changed and refuses partly transparent pixels unless --quantize. A file named -\n"
    "is standard input or output.\n";

// A command line it does not understand: what is wrong, and exit 2 (as the other tools do).
int usage(const std::string& error) { return platform::args::usageError(kProgram, error, kSynopsis); }

// A whole file; nothing, with the system's reason, when it cannot be read. "-": standard input.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string& reason) {
  const bool stdio = platform::args::isStdio(path);
  std::FILE* in = stdio ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    reason = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 at the end and on an error alike; ferror tells them apart, and must be asked
  // before fclose ends the stream.
  const bool ok = !std::ferror(in);
  if (!ok) reason = std::strerror(errno);
  if (!stdio) std::fclose(in);
  if (!ok) return std::nullopt;
  return bytes;
}

// Writes a whole file; false with the system's reason, and no partial file left, when it fails.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& reason) {
  const bool stdio = platform::args::isStdio(path);
  std::FILE* out = stdio ? stdout : std::fopen(path.c_str(), "wb");
  if (!out) {
    reason = std::strerror(errno);
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (!ok) reason = std::strerror(errno);
  // Buffered bytes may fail only here, for instance on a full disk. The flush or close stands
  // first in the condition so that it runs even after a failed write, and `ok` then keeps the
  // first reason. Standard output is flushed but left open.
  if ((stdio ? std::fflush(out) : std::fclose(out)) != 0 && ok) {
    reason = std::strerror(errno);
    ok = false;
  }
  if (!ok && !stdio) std::remove(path.c_str());
  return ok;
}

// Positional arguments and the options of the commands.
struct Arguments {
  std::vector<std::string> positional;
  std::optional<std::string> paletteFile;
  bool builtin = false;
  // Kept as text; topng turns it into a number once the count of images is known.
  std::optional<std::string> image;
  bool quantize = false;
};

constexpr platform::args::Option kOptions[] = {
    {"--palette", nullptr, true}, {"--builtin"}, {"--image", nullptr, true}, {"--quantize"}};

// The options a command takes besides its files, for the one-line complaint about the others.
bool allowed(const platform::args::Parsed& p, std::initializer_list<const char*> names, std::string& error) {
  for (const platform::args::Given& g : p.options) {
    bool ok = false;
    for (const char* n : names) ok = ok || g.name == n;
    if (!ok) {
      error = g.name + " does not go with this command";
      return false;
    }
    if (p.count(g.name) > 1) {
      error = g.name + " given twice";
      return false;
    }
  }
  if (p.has("--palette") && p.has("--builtin")) {
    error = "--palette and --builtin name two palettes";
    return false;
  }
  return true;
}

// Needs at least one positional: the first is the command name and is skipped. main checks that
// before calling.
Arguments argumentsOf(const platform::args::Parsed& p) {
  Arguments a;
  a.positional.assign(p.positional.begin() + 1, p.positional.end());
  a.paletteFile = p.value("--palette");
  a.builtin = p.has("--builtin");
  a.image = p.value("--image");
  a.quantize = p.has("--quantize");
  return a;
}

// The palette the options name; the built-in one when none is named.
int loadPalette(const Arguments& a, skin::LogPalette& palette) {
  skin::DC6 holder(nullptr, 0);  // only receives the palette's status
  // `builtin` is not looked at: allowed() has refused it together with --palette, so without a
  // file the built-in palette is the only choice left. Only frompng insists that one of the two be
  // given.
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
  // Null is returned only when the file cannot be read, with `rc` as the exit code. A sprite that
  // does not decode is returned all the same, with its `status` set, and each caller must check
  // that.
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

// Copies image `k`, which must be below `imageCount`. An image without stored pixels becomes a
// picture of its size filled with index 0, so callers need no null check.
dc6write::Picture imageOf(const skin::DC6& sprite, std::uint32_t k) {
  dc6write::Picture p{sprite.widths[k], sprite.heights[k], {}};
  if (sprite.pixels[k])
    p.pixels.assign(sprite.pixels[k].get(), sprite.pixels[k].get() + std::size_t{p.width} * p.height);
  else
    p.pixels.assign(std::size_t{p.width} * p.height, 0);
  return p;
}

// Prints the status and the sizes first and checks the status last, so a sprite that fails to
// decode still shows what is known of it before the error and exit code 1.
int info(const Arguments& a) {
  if (a.positional.size() != 1) return usage("info takes one sprite");
  int rc = 0;
  auto sprite = loadSprite(a.positional[0], rc);
  if (!sprite) return rc;
  std::printf("status %d\nimages %u\n", sprite->status, sprite->imageCount);
  for (std::uint32_t k = 0; k < sprite->imageCount; ++k)
    std::printf("image %u: %u x %u\n", k, sprite->widths[k], sprite->heights[k]);
  if (sprite->status != 0) return fail("decode", sprite->status, a.positional[0], meaning(sprite->status));
  return 0;
}

// Decodes the sprite, lays the chosen images on one sheet of palette indices, and only then turns
// the sheet into RGBA for writePng. The output is opened last, so a failure on the way leaves an
// existing PNG untouched.
int topng(const Arguments& a) {
  if (a.positional.size() != 2) return usage("topng takes a sprite and the PNG file to write");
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
    // strtoul must have used the whole text, so "2x" is refused. The empty text needs its own
    // test, as it would parse as 0. "-1" wraps to a huge number and fails the range check.
    if (a.image->empty() || *end != 0 || k >= sprite->imageCount)
      return fail("choose image", skin::dc6status::kNoImage, a.positional[0],
                  "no image " + *a.image + " (it has " + std::to_string(sprite->imageCount) + ")");
    chosen.push_back(static_cast<std::uint32_t>(k));
  } else {
    // A sprite without images leaves the list empty; the sheet is then 0 x 0 and writePng refuses
    // it.
    for (std::uint32_t k = 0; k < sprite->imageCount; ++k) chosen.push_back(k);
  }

  // All images side by side, tops aligned; what no image covers is transparent.
  std::uint64_t width = 0, height = 0;
  // Widths add up and the tallest image sets the height: 10 x 20 and 30 x 5 give a sheet of 40 x
  // 20. The 64-bit sums keep the total from wrapping at 32 bits.
  for (std::uint32_t k : chosen) {
    width += sprite->widths[k];
    height = std::max<std::uint64_t>(height, sprite->heights[k]);
  }
  if (width * height > platform::Bitmap8::kMaxPixels)
    return fail("draw", kCannotWrite, a.positional[0], "its pictures side by side are too large");
  dc6write::Picture sheet{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          std::vector<std::uint8_t>(width * height, 0)};
  // Left edge of the next image. With the sizes above, the second image starts at x = 10 and its
  // row 2 begins at 2 * 40 + 10 = 90 in the sheet.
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

// The last name is the output, and each earlier one becomes one image, in order. Every input is
// read and fitted before the output is opened, so one bad picture leaves an existing sprite as it
// was.
int frompng(const Arguments& a) {
  if (a.positional.size() < 2) return usage("frompng takes one or more PNG files and the sprite to write");
  // topng and text fall back to the built-in palette; here the palette must be named, as it
  // decides which indices the sprite stores.
  if (!a.paletteFile && !a.builtin) return usage("frompng needs --palette FILE.dat or --builtin");
  skin::LogPalette palette;
  if (int rc = loadPalette(a, palette)) return rc;
  std::vector<dc6write::Picture> pictures;
  for (std::size_t i = 0; i + 1 < a.positional.size(); ++i) {
    const std::string& name = a.positional[i];
    dc6write::RgbaImage rgba;
    std::string error;
    if (!dc6write::readPng(name, rgba, error)) return fail("read", kBadInput, error);
    dc6write::QuantizeReport report;
    pictures.push_back(dc6write::quantize(rgba, palette, &report));
    // A sprite's pixel is a palette colour or transparent: what the picture loses on the way is
    // told, and half-transparent pixels, whose look is lost whole, only when asked for.
    if (report.partlyTransparent != 0 && !a.quantize)
      return fail("fit", kBadInput, name,
                  std::to_string(report.partlyTransparent) +
                      " pixels are partly transparent, which a sprite cannot hold (--quantize makes those below "
                      "half opaque transparent and the others opaque)");
    // Notices go to stderr, since standard output may be carrying the sprite itself.
    if (report.recoloured != 0)
      std::fprintf(stderr, "%s: %llu of %llu pixels changed colour to fit the palette\n", name.c_str(),
                   static_cast<unsigned long long>(report.recoloured), static_cast<unsigned long long>(report.pixels));
    if (report.partlyTransparent != 0)
      std::fprintf(stderr, "%s: %llu partly transparent pixels made transparent or opaque\n", name.c_str(),
                   static_cast<unsigned long long>(report.partlyTransparent));
  }
  std::string reason;
  if (!writeFile(a.positional.back(), dc6write::writeDc6(pictures), reason))
    return fail("write", kCannotWrite, a.positional.back(), reason);
  return 0;
}

// Decodes the font sprite, gives it the metric table, and lets it draw the converted text into a
// bitmap, which is saved as PNG. Decoding, metrics and drawing all report through the font's one
// `status` field, so it is checked after each of them, before the next can change it.
int text(const Arguments& a) {
  if (a.positional.size() != 4) return usage("text takes a font, its metric table, the text and the PNG file to write");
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
  // A missing bitmap counts as a failure even when the status is 0.
  if (font->status != 0 || !bitmap) return fail("render", font->status, a.positional[2], meaning(font->status));
  std::string error;
  if (!dc6write::writePng(a.positional[3], dc6write::toRgba(*bitmap), error)) return fail("write", kCannotWrite, error);
  return 0;
}

}  // namespace

// Parses once, answers errors, --help and --version, then looks the command up in a table and runs
// it. A parse error wins over --help. The command's return value is the exit code.
int main(int argc, char** argv) {
  const platform::args::Parsed p = platform::args::parse(argc, argv, 1, kOptions);
  if (!p.error.empty()) return usage(p.error);
  if (p.help) return platform::args::printHelp(kUsage);
  if (p.version) return platform::args::printVersion(kProgram);
  if (p.positional.empty()) return usage("no command");
  const std::string& command = p.positional[0];
  std::string error;
  // One command: its name, the options it accepts, and the function that does the work. A new
  // command needs a row here, and any new option an entry in kOptions too.
  struct Row {
    const char* name;
    std::initializer_list<const char*> options;
    int (*run)(const Arguments&);
  };
  const Row rows[] = {{"info", {}, info},
                      {"topng", {"--palette", "--builtin", "--image"}, topng},
                      {"frompng", {"--palette", "--builtin", "--quantize"}, frompng},
                      {"text", {"--palette", "--builtin"}, text}};
  for (const Row& r : rows) {
    if (command != r.name) continue;
    // Options are checked before the command runs, so a wrong one stops it before any file is
    // touched.
    if (!allowed(p, r.options, error)) return usage(error);
    return r.run(argumentsOf(p));
  }
  return usage("unknown command " + command);
}
