/*
 * Builds a small demo game folder out of generated pictures, a tone, string tables and made-up
 * executables. buildGame checks the options, asks tablePlacements which version of each table goes
 * into which archive, fills archive builders in memory, writes them, and last writes the
 * executables and the library. Failures are told through `error` and stop the build. Archives are
 * written only once their contents have been added, but old optional ones are deleted earlier, and
 * files already written stay after a failure.
 */
#include "demogame.h"

#include <cmath>
#include <cstdint>
#include <filesystem>

#include "dc6write.h"
#include "mpqbuild.h"
#include "pe_writer.h"
#include "state/language_library_layout.h"

namespace demogame {

namespace {

namespace fs = std::filesystem;

// Which tables the patch archive of each version carries: the patch table always, the main
// table from 1.09 on, the expansion's table from 1.10 on. The disc archives keep the tables the
// game first shipped with; without a patch archive they hold the version's own tables.
bool patchCarries(TableId id, const std::string& version) {
  // Comparing as text is enough because the known versions share the form "1.xx": "1.09" sorts
  // before "1.10", so 1.09 carries the main table but not the expansion's.
  switch (id) {
    case TableId::patch: return true;
    case TableId::string: return version >= "1.09";
    case TableId::expansion: return version >= "1.10";
  }
  return false;
}

// Loads one table's text, builds the table and serializes it to .tbl bytes. An empty result means
// failure, and buildGame tests for just that.
std::vector<std::uint8_t> imageOf(const std::string& stringsDir, TableId id, const std::string& version, bool fullSize,
                                  std::string& error) {
  tbltext::Table text;
  if (!demoTable(stringsDir, {id, version, fullSize}, text, error)) return {};
  auto table = tbltext::makeTable(text);
  std::vector<std::uint8_t> image;
  if (table->status != 0 || tbltext::writeImage(*table, image) != 0) {
    error =
        std::string("cannot write ") + tableName(id) + ".tbl " + version + ", status " + std::to_string(table->status);
    return {};
  }
  return image;
}

// A dark, game-like picture: a ring of embers turning around a dim centre, frame by frame.
dc6write::Picture emberRing(std::uint32_t w, std::uint32_t h, int frame, int frames, std::uint8_t base) {
  dc6write::Picture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(static_cast<std::size_t>(w) * h);
  const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.36;
  // One full turn over the sequence, so with 8 frames each step is 45 degrees and the last frame
  // leads back to the first. `frames` must not be 0.
  const double turn = 6.283185307179586 * frame / frames;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
      const double ring = std::exp(-std::pow((d - r) / (r * 0.12), 2.0));
      const double spokes = 0.5 + 0.5 * std::cos(5.0 * (std::atan2(dy, dx) - turn));
      // On the ring, at the middle of a spoke, this reaches about 1.02, so the shade would be 24
      // and is capped at 23 below. At the centre only the last term counts, 0.15, which gives
      // shade 3.
      const double glow = ring * (0.35 + 0.65 * spokes) + 0.15 * std::exp(-d / (r * 0.5));
      // Index 0 stays the empty background; the glow runs through 24 shades from `base` on.
      const int shade = static_cast<int>(glow * 24.0);
      // Lit pixels get `base` + 1 to `base` + 23, so `base` must not exceed 232.
      p.pixels[static_cast<std::size_t>(y) * w + x] =
          shade <= 0 ? 0 : static_cast<std::uint8_t>(base + std::min(shade, 23));
    }
  return p;
}

// Eight positions of the ring, each stored as an image of its own. `variant` changes only the
// palette range: 0 uses the shades above 130, anything else those above 100.
std::vector<std::uint8_t> loadingScreen(int variant) {
  std::vector<dc6write::Picture> frames;
  const int count = 8;
  for (int f = 0; f < count; ++f)
    frames.push_back(emberRing(160, 120, f, count, static_cast<std::uint8_t>(variant ? 100 : 130)));
  return dc6write::writeDc6(frames);
}

// 16-bit mono PCM, a short falling tone: the music archives only need a playable sound.
std::vector<std::uint8_t> toneWave() {
  // A quarter of a second: 22050 / 4 is cut to 5512 samples, 11024 bytes of sound.
  const std::uint32_t rate = 22050, samples = rate / 4;
  std::vector<std::uint8_t> w;
  // Lowest byte first, as RIFF wants: 22050 is 0x5622 and goes out as 22 56 00 00.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    w.push_back(static_cast<std::uint8_t>(v));
    w.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
  tag("RIFF");
  // The size of what follows this field: 4 bytes for WAVE, 24 for the format chunk, 8 for the data
  // chunk's header, then the samples; here 36 + 11024 = 11060.
  put32(36 + samples * 2);
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  tag("data");
  put32(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The pitch is the phase's rate of change, 220 - 160 t, so it falls from 220 to 180 Hz while
    // the volume fades from 12000 to about 4400.
    const double v = std::sin(6.283185307179586 * (220.0 - 80.0 * t) * t) * std::exp(-4.0 * t) * 12000.0;
    // Goes by way of a signed 16-bit value, because converting a negative double straight to an
    // unsigned type is undefined.
    put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return w;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> palette() {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 256; ++i) {
    // Blue, green, red, as the game's palette files order them: dark earth tones into fire.
    p.push_back(static_cast<std::uint8_t>(i / 4));
    p.push_back(static_cast<std::uint8_t>(i * 3 / 5));
    // Red reaches its limit at index 204, where 204 * 5 / 4 is 255; blue ends at 63 and green at
    // 153.
    p.push_back(static_cast<std::uint8_t>(std::min(255, i * 5 / 4)));
  }
  return p;
}

// An archive being filled: `builder` gathers the files, and `name` is both its file name in the
// game folder and the prefix of error messages.
struct Archive {
  std::string name;
  mpqbuild::ArchiveBuilder builder;
};

bool addTable(Archive& a, const std::vector<std::uint8_t>& image, TableId id, bool encrypt, std::string& error) {
  mpqbuild::FileOptions opt;
  opt.encrypt = encrypt;
  opt.adjust = encrypt;
  if (!a.builder.add(std::string(kTableFolder) + tableName(id) + ".tbl", image, mpqbuild::Storage::imploded, opt)) {
    error = a.name + ": " + a.builder.error();
    return false;
  }
  return true;
}

bool add(Archive& a, const std::string& name, std::vector<std::uint8_t> bytes, mpqbuild::Storage storage,
         const mpqbuild::FileOptions& opt, std::string& error) {
  if (!a.builder.add(name, std::move(bytes), storage, opt)) {
    error = a.name + ": " + a.builder.error();
    return false;
  }
  return true;
}

bool writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (!tbltext::writeFile(path.string(), bytes)) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Expects a known version: substr(2) of "1.09" is "09", which stoi reads as 9, and text that is no
// number there would throw.
pe::VersionFields versionFields(const std::string& version, const std::string& description, bool dll) {
  pe::VersionFields v;
  const int minor = std::stoi(version.substr(2));
  const std::string text = fileVersionText(version);
  // The numbers of the text: "1, 0, 11, 1" or "1.0.9.22".
  int n[4] = {1, 0, minor, 0};
  std::sscanf(text.c_str(), "%d%*[,. ]%d%*[,. ]%d%*[,. ]%d", &n[0], &n[1], &n[2], &n[3]);
  for (int i = 0; i < 4; ++i) v.fileVersion[i] = v.productVersion[i] = static_cast<std::uint16_t>(n[i]);
  v.isDll = dll;
  v.strings = {{"CompanyName", "Brevanta demo"}, {"FileDescription", description},       {"FileVersion", text},
               {"InternalName", description},    {"ProductName", "Diablo II demo game"}, {"ProductVersion", text}};
  return v;
}

}  // namespace

std::string fileVersionText(const std::string& version) {
  // Patch 1.09 wrote its numbers with points; the others with commas, as the game's files do.
  if (version == "1.00") return "1, 0, 0, 1";
  if (version == "1.09") return "1.0.9.22";
  if (version == "1.10") return "1, 0, 10, 39";
  if (version == "1.11") return "1, 0, 11, 1";
  if (version == "1.13") return "1, 0, 13, 60";
  return "1, 0, 0, 0";
}

std::vector<std::uint8_t> languageData() {
  using namespace state::langlib;
  std::vector<std::uint8_t> d;
  // The length is passed because the strings hold zero bytes, at which strlen would stop.
  auto text = [&](const char* s, std::size_t n) { d.insert(d.end(), s, s + n); };
  auto word = [&](const char(&w)[kWordBytes]) { text(w, kWordBytes); };
  text("D2Lang demo language table\0\0", 28);
  // The language the game reports itself in, on its own.
  word(kUsa);
  for (int i = 0; i < 12; ++i) d.push_back(static_cast<std::uint8_t>(0x10 + i));
  // The table of language codes; "RUS", "POL", "CHI" stand together as in the game's library.
  text("ENG\0ESP\0DEU\0FRA\0POR\0ITA\0JPN\0KOR\0SIN\0", 36);
  word(kRus);
  word(kPol);
  word(kChi);
  text("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  return d;
}

// With a patch, the disc archives hold older tables and the patch archive the chosen version's.
// For 1.10 with both options: the main table as 1.00 in D2data.mpq, the expansion and patch tables
// as 1.09 in D2exp.mpq, and all three as 1.10 in Patch_D2.mpq.
std::vector<TablePlacement> tablePlacements(const GameOptions& o) {
  std::vector<TablePlacement> p;
  const std::string disc = o.patch ? "1.00" : o.version;
  const std::string discExp = o.patch ? "1.09" : o.version;
  p.push_back({TableId::string, "D2data.mpq", disc});
  if (o.expansion) {
    p.push_back({TableId::expansion, "D2exp.mpq", discExp});
    p.push_back({TableId::patch, "D2exp.mpq", discExp});
  }
  if (o.patch)
    for (TableId id : {TableId::string, TableId::expansion, TableId::patch})
      if (patchCarries(id, o.version)) p.push_back({id, "Patch_D2.mpq", o.version});
  return p;
}

// Takes the options by value because it may switch the expansion off for 1.00. That goes into
// `notes` and the build goes on; the option checks that fail return before anything is created on
// disk.
bool buildGame(const std::string& outDir, GameOptions o, std::string& error, std::vector<std::string>& notes) {
  if (!isKnownVersion(o.version)) {
    error = "unknown version " + o.version + " (1.00, 1.09, 1.10, 1.11 or 1.13)";
    return false;
  }
  if (o.version == "1.00" && o.expansion) {
    o.expansion = false;
    notes.push_back("version 1.00 has no expansion: D2exp.mpq and D2xmusic.mpq are not written");
  }
  if (o.forcedLanguage && !o.patch) {
    error = "--forced-language needs the patch archive";
    return false;
  }
  if (o.forcedLanguage && (*o.forcedLanguage < 0 || *o.forcedLanguage > 255)) {
    error = "the forced language is one byte, 0 to 255";
    return false;
  }

  const fs::path dir = fs::path(outDir) / kGameFolder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string() + ": " + ec.message();
    return false;
  }
  // A folder built before with other options must not keep archives this game does not have.
  for (const char* stale : {"D2exp.mpq", "D2xmusic.mpq", "D2music.mpq", "Patch_D2.mpq", "v2azadi.vur"})
    fs::remove(dir / stale, ec);

  // These three exist whatever the options; those not wanted stay unwritten, since only the list
  // `archives` further down is saved.
  Archive data{"D2data.mpq", mpqbuild::ArchiveBuilder(mpqbuild::Settings{})};
  Archive exp{"D2exp.mpq", mpqbuild::ArchiveBuilder(mpqbuild::Settings{})};
  Archive patch{"Patch_D2.mpq", mpqbuild::ArchiveBuilder(mpqbuild::Settings{})};
  // A name other than the first two falls to the patch archive, so a new archive in
  // tablePlacements needs a branch here.
  auto archiveFor = [&](const std::string& name) -> Archive& {
    return name == "D2data.mpq" ? data : name == "D2exp.mpq" ? exp : patch;
  };
  for (const TablePlacement& t : tablePlacements(o)) {
    auto image = imageOf(o.stringsDir, t.id, t.version, o.fullSize, error);
    if (image.empty()) return false;
    // The patch archive enciphers its tables with the position-adjusted key, as later patches do.
    if (!addTable(archiveFor(t.archive), image, t.id, t.archive == "Patch_D2.mpq", error)) return false;
  }

  const mpqbuild::FileOptions binary;
  mpqbuild::FileOptions text;
  text.ascii = true;
  using mpqbuild::Storage;
  if (!add(data, kLoadingScreen, loadingScreen(0), Storage::imploded, binary, error) ||
      !add(data, "data\\global\\palette\\act1\\pal.dat", palette(), Storage::plain, binary, error) ||
      !add(data, "data\\global\\excel\\difficulty.txt",
           bytesOf("Name\tResistPenalty\r\nNormal\t0\r\nVeteran\t-40\r\nTorment\t-100\r\n"), Storage::imploded, text,
           error))
    return false;
  if (o.expansion && !add(exp, kExpScreen, loadingScreen(1), Storage::imploded, binary, error)) return false;
  if (o.patch) {
    // Same name as the picture in D2data.mpq but in the other range of shades, so the two copies
    // can be told apart.
    if (!add(patch, kLoadingScreen, loadingScreen(1), Storage::imploded, binary, error)) return false;
    if (o.version >= "1.11" && !add(patch, kExpScreen, loadingScreen(0), Storage::imploded, binary, error))
      return false;
    if (o.forcedLanguage &&
        !add(patch, kLanguageFile, {static_cast<std::uint8_t>(*o.forcedLanguage)}, Storage::plain, binary, error))
      return false;
  }

  Archive chars{"D2char.mpq", mpqbuild::ArchiveBuilder(mpqbuild::Settings{})};
  if (!add(chars, "data\\global\\chars\\hero\\portrait.dc6", dc6write::writeDc6({emberRing(64, 64, 0, 1, 60)}),
           Storage::imploded, binary, error))
    return false;
  Archive music{o.expansion ? "D2xmusic.mpq" : "D2music.mpq", mpqbuild::ArchiveBuilder(mpqbuild::Settings{})};
  mpqbuild::FileOptions wave;
  wave.channels = 1;
  if (!add(music, "data\\global\\music\\Act1\\town1.wav", toneWave(),
           mpqbuild::ArchiveBuilder::canCompress() ? Storage::wave : Storage::plain, wave, error))
    return false;

  std::vector<Archive*> archives = {&data, &chars, &music};
  if (o.expansion) archives.push_back(&exp);
  if (o.patch) archives.push_back(&patch);
  for (Archive* a : archives)
    if (!a->builder.write((dir / a->name).string())) {
      error = "cannot write " + a->name + ": " + a->builder.error();
      return false;
    }

  // The layouts below are given the addresses of these, so they must outlive the buildImage calls.
  const pe::VersionFields gameVersion = versionFields(o.version, "Game", false);
  const pe::VersionFields launcherVersion = versionFields(o.version, "Diablo II", false);
  const pe::VersionFields langVersion = versionFields(o.version, "D2Lang", true);
  pe::ImageLayout game{false, bytesOf("Diablo II demo game executable"), &gameVersion};
  pe::ImageLayout launcher{false, bytesOf("Diablo II demo launcher"), &launcherVersion};
  pe::ImageLayout lang{true, languageData(), &langVersion};
  return writeBytes(dir / "Game.exe", pe::buildImage(game), error) &&
         writeBytes(dir / "Diablo II.exe", pe::buildImage(launcher), error) &&
         writeBytes(dir / "d2lang.dll", pe::buildImage(lang), error);
}

}  // namespace demogame
