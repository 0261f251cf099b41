// The package as the installer sees it: built from assets/package, then every resource read
// back through the archive engine and the installer's own decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "demostrings.h"
#include "install/dictionary.h"
#include "install/tbl.h"
#include "mpq/tmpq.h"
#include "package.h"
#include "skin/dc6.h"
#include "skin/palette.h"
#include "sounds.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One package for the whole suite: building it renders fonts and paints pictures.
class PackageTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the suite's first test. The order is fixed: the contents
  // are collected, written to path_, and only then opened from there, so what the tests read has
  // been through a real file.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    pack::PackageContents contents;
    pack::Fault fault;
    ASSERT_TRUE(pack::collectPackage(std::string(PACK_ASSETS) + "/package", {}, contents, fault)) << fault.message();
    path_ = *dir_ / "zorvakin.mpq";
    ASSERT_TRUE(pack::writeArchive(contents, path_, fault)) << fault.message();
    // No host file is given here, as the package stands alone. The last argument is 0 for an
    // archive that is only read; the template test passes 1 because it goes on to add files.
    archive_ = new mpq::TMPQ(path_.c_str(), nullptr, 0);
  }
  // Undoes the set-up in reverse: the archive object goes before the directory object whose folder
  // holds its file.
  static void TearDownTestSuite() {
    delete archive_;
    delete dir_;
  }

  // ReadFile with a null target leaves the file in the archive's fileData, which the next read may
  // replace, so the bytes are copied out. A failed read is recorded without ending the test and
  // gives an empty vector.
  static Bytes read(const std::string& name) {
    archive_->ReadFile(name.c_str(), nullptr);
    EXPECT_EQ(archive_->status, 0) << name;
    if (archive_->status != 0) return {};
    return Bytes(archive_->fileData, archive_->fileData + archive_->fileLength);
  }
  // FindFile answers with a block number counted from 1 and keeps 0 for a name it does not find,
  // hence the minus one. A missing name gives flags of 0, which fails the bit checks made on the
  // result.
  static std::uint32_t flagsOf(const std::string& name) {
    std::uint32_t block = archive_->FindFile(name.c_str());
    return block ? archive_->blockTable[block - 1].flags : 0;
  }
  // The byte vector ends with this function, so callers rely on the sprite holding its own decoded
  // pixels. Decoding errors are not reported here: the caller looks at the sprite's status.
  static std::unique_ptr<skin::DC6> sprite(const std::string& name) {
    Bytes b = read(name);
    return std::make_unique<skin::DC6>(b.data(), static_cast<std::uint32_t>(b.size()));
  }

  // Static, because GoogleTest makes a new fixture object for every test while the package has to
  // outlive them all.
  static testsupport::TempDir* dir_;
  static std::string path_;
  static mpq::TMPQ* archive_;
};

testsupport::TempDir* PackageTest::dir_ = nullptr;
std::string PackageTest::path_;
mpq::TMPQ* PackageTest::archive_ = nullptr;

// Names inside the archive are separated by backslashes, doubled here for the C++ literal.
const std::string kImages = "installer\\images\\";
const std::string kFonts = "installer\\fonts\\";
const std::string kPalette = "installer\\palette\\";
const std::string kFiles = "installer\\files\\";

// The Czech letters of Windows-1250, capitals and small.
const char kCzechLetters[] =
    "\xC1\xC8\xCF\xC9\xCC\xCD\xD2\xD3\xD8\x8A\x8D\xDA\xD9\xDD\x8E"
    "\xE1\xE8\xEF\xE9\xEC\xED\xF2\xF3\xF8\x9A\x9D\xFA\xF9\xFD\x9E";

TEST_F(PackageTest, OpensAndHoldsEveryNameOfTheLayout) {
  ASSERT_EQ(archive_->status, 0);
  const std::vector<std::string> names = {"installer\\signature",
                                          kFonts + "font16.dc6",
                                          kFonts + "font16.tbl",
                                          kFonts + "font42.dc6",
                                          kFonts + "font42.tbl",
                                          kImages + "clickbox.dc6",
                                          kImages + "background.dc6",
                                          kImages + "backgroundE.dc6",
                                          kImages + "blankbckg2.dc6",
                                          kImages + "PopUpOKCancel2.dc6",
                                          kPalette + "back.dat",
                                          kPalette + "backE.dat",
                                          kPalette + "f42yellow.dat",
                                          kPalette + "f42red.dat",
                                          kPalette + "f16red.dat",
                                          "installer\\audio\\ClickItem.wav",
                                          "installer\\audio\\HoverItem.wav",
                                          "installer\\audio\\StartSetup.wav",
                                          kFiles + "v2azadi.vur",
                                          kFiles + "strcz.tbl",
                                          kFiles + "stren.tbl",
                                          kFiles + "expcz.tbl",
                                          kFiles + "expen.tbl",
                                          kFiles + "patchcz.tbl",
                                          kFiles + "patchen.tbl",
                                          kFiles + "dirlist"};
  // EXPECT rather than ASSERT, so that one run reports all the names that are missing.
  for (const std::string& n : names) EXPECT_NE(archive_->FindFile(n.c_str()), 0u) << n;
  for (const std::string& d : pack::dictionaryNames())
    EXPECT_NE(archive_->FindFile(("installer\\dict\\" + d).c_str()), 0u) << d;
}

TEST_F(PackageTest, SoundsUseTheWaveCompressionAndEverythingElseIsImploded) {
  // Goes through the raw hash table instead of a list of names, so a file that no test mentions is
  // checked as well.
  for (std::uint32_t i = 0; i < archive_->header.hashTableCount; ++i) {
    const mpq::HashEntry& e = archive_->hashTable[i];
    // A slot with both hash words free belongs to no file, and its block index must not be used to
    // look into the block table.
    if (e.nameHashA == mpq::kFreeWord && e.nameHashB == mpq::kFreeWord) continue;
    std::uint32_t flags = archive_->blockTable[e.blockIndex].flags;
    // Either bit passes here, whatever the file. The named checks after the loop settle which of
    // the two a sound, a font and the file list must have.
    EXPECT_TRUE((flags & 0x100) || (flags & 0x200)) << "block " << e.blockIndex << " is stored uncompressed";
  }
  for (const char* s : {"ClickItem.wav", "HoverItem.wav", "StartSetup.wav"})
    EXPECT_EQ(flagsOf(std::string("installer\\audio\\") + s) & 0x200, 0x200u) << s;
  EXPECT_EQ(flagsOf(kFonts + "font16.dc6") & 0x100, 0x100u);
  EXPECT_EQ(flagsOf(kFiles + "dirlist") & 0x100, 0x100u);
}

TEST_F(PackageTest, SignatureParsesToANonzeroNumber) {
  Bytes b = read("installer\\signature");
  std::string text(b.begin(), b.end());
  // The check number is the build number after ".b" in the version the signature names.
  const std::size_t build = text.find(".b");
  ASSERT_NE(build, std::string::npos) << text;
  // Skips the two characters of ".b"; atoi then stops at the first character that is no digit.
  // From "2.1.0.b5 FINAL 2026" it gets 5.
  const int expected = std::atoi(text.c_str() + build + 2);
  // atoi also gives 0 when no digits follow, so without this check two parsers that both found
  // nothing would agree below.
  EXPECT_NE(expected, 0) << text;
  EXPECT_EQ(pack::signatureNumber(text), expected) << text;
}

TEST_F(PackageTest, FontsDecodeWithMetricsAndEveryCzechLetter) {
  for (const char* font : {"font16", "font42"}) {
    SCOPED_TRACE(font);
    auto f = sprite(kFonts + font + ".dc6");
    ASSERT_EQ(f->status, 0);
    // One image for each value a byte can have. The loops below index by glyph up to 255, so a
    // smaller count has to stop the test here.
    ASSERT_EQ(f->imageCount, 256u);
    Bytes table = read(kFonts + font + ".tbl");
    f->loadMetrics(table.data(), static_cast<std::uint32_t>(table.size()));
    ASSERT_EQ(f->status, 0);
    // The height of glyph 65 serves as the measure for the whole font; the loop below holds all
    // 256 glyphs to it.
    const std::uint32_t cell = f->heights['A'];
    EXPECT_EQ(cell, std::string(font) == "font16" ? 16u : 42u);
    for (std::uint32_t g = 0; g < 256; ++g) {
      EXPECT_EQ(f->heights[g], cell) << "glyph " << g;
      EXPECT_EQ(f->advances[g], f->widths[g]) << "glyph " << g;  // advance = image width: no reads past a glyph
    }
    // Thirty accented letters and six plain characters, as Windows-1250 codes. They are not glyph
    // numbers: each goes through kCharacterMap first.
    std::string letters = std::string(kCzechLetters) + "AZaz09";
    for (char ch : letters) {
      // Plain char may be signed, and code 0xC1 would then be the index -63. The cast makes it
      // 193.
      std::uint8_t g = skin::kCharacterMap[static_cast<unsigned char>(ch)];
      ASSERT_GT(f->widths[g], 0u) << "code " << int(static_cast<unsigned char>(ch));
      const std::uint8_t* px = f->pixels[g].get();
      bool inked = false;
      // Pixels are one byte each, and index 0 counts as empty. A single other value among width
      // times height is enough for the glyph to count as drawn.
      for (std::uint32_t i = 0; i < f->widths[g] * f->heights[g]; ++i) inked |= px[i] != 0;
      EXPECT_TRUE(inked) << "code " << int(static_cast<unsigned char>(ch)) << " draws nothing";
    }
    // Accented letters differ from their plain ones: the accent is drawn.
    auto image = [&](char ch) {
      // Copies the glyph's pixels into a vector, so that != compares lengths as well as contents:
      // two glyphs of unequal width already differ.
      std::uint8_t g = skin::kCharacterMap[static_cast<unsigned char>(ch)];
      return Bytes(f->pixels[g].get(), f->pixels[g].get() + f->widths[g] * f->heights[g]);
    };
    EXPECT_NE(image('\xC8'), image('C'));  // Č
    EXPECT_NE(image('\xF8'), image('r'));  // ř
    // The renderer turns a Czech text into one picture as high as the cell.
    platform::Bitmap8* text = f->renderText("P\xF8\xED\x6C\x69\x9A \x9Elu\x9Do\x75\xE8k\xFD k\xF9\xF2", nullptr);
    // renderText reports failure through the font's status, which is therefore checked before the
    // bitmap is used.
    ASSERT_EQ(f->status, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(text->height()), cell);
  }
}

// Every label fits the image control the window draws it into (a wider one would be cut off).
TEST_F(PackageTest, LabelsFitTheirControls) {
  auto f16 = sprite(kFonts + "font16.dc6");
  auto f42 = sprite(kFonts + "font42.dc6");
  auto box = sprite(kImages + "clickbox.dc6");
  for (auto* f : {f16.get(), f42.get()}) {
    Bytes t = read(kFonts + (f == f16.get() ? "font16.tbl" : "font42.tbl"));
    // Both fonts get their metric tables before any label is rendered, as the widths measured
    // below depend on how far each glyph advances.
    f->loadMetrics(t.data(), static_cast<std::uint32_t>(t.size()));
  }
  // Some plain letters are written as hex escapes too, because an escape runs on through every hex
  // digit after it: "\xF8" followed by a bare e would be read as the single number F8E. Keep this
  // in mind when editing a label.
  const struct {
    bool large;
    const char* text;  // Windows-1250
    int width;         // of the control
  } labels[] = {
      {true, "Instalovat", 273},
      {true, "P\xF8\x65instalovat", 273},
      {true, "Odinstalovat", 257},
      {true, "Opravit instalaci", 345},
      {true, "Info", 73},
      {true, "Ukon\xE8it", 145},
      {true, "Opravit", 249},
      {true, "Zru\x9Ait", 129},
      {true, "Ano", 97},
      {true, "Ne", 97},
      {false, "Vyber co p\xF8\x65lo\x9Eit:", 185},
      {false, "Vybrat v\x9A\x65", 113},
      {false, "Verze: 1.11 NoCD CZ MOD", 209},
      {false, "Instalovan\xE1 verze hry m\xE1", 249},
      {false, "Chce\x9A i p\xF8\x65sto pokra\xE8ovat??", 249},
  };
  for (const auto& l : labels) {
    skin::DC6& f = l.large ? *f42 : *f16;
    platform::Bitmap8* b = f.renderText(l.text, nullptr);
    // A label exactly as wide as its control still fits, so equality passes.
    EXPECT_LE(b->width(), l.width) << l.text;
  }
  // The choice lines carry the check box in front: 161 wide on the left, 169 on the right.
  const char* choices[] = {"M\xECstsk\xE9 dialogy",
                           "N\xE1zvy lokac\xED",
                           "Texty \xFAkol\xF9",
                           "N\xE1zvy p\xF8\x65\x64m\xEC\x74\xF9",
                           "Popisy p\xF8\x65\x64m\xEC\x74\xF9",
                           "Menu hry",
                           "Texty BattleNetu",
                           "Chybov\xE1 hl\xE1\x9A\x65n\xED",
                           "Strom dovednost\xED",
                           "Titulky k film\xF9m"};
  // The order of the choices matters: entries 0 to 4 are measured against the left column's 161,
  // entries 5 to 9 against the right column's 169.
  for (int k = 0; k < 10; ++k) {
    platform::Bitmap8* b = f16->renderTextWithIcon(choices[k], nullptr, box.get(), 1);
    EXPECT_LE(b->width(), k < 5 ? 161 : 169) << choices[k];
    EXPECT_LE(b->height(), 17) << choices[k];
  }
}

TEST_F(PackageTest, GlyphsUseOnlyTheirPalettesIndices) {
  // The two iterators come from separate calls, so smallFontRamp must return the same container
  // each time and not a fresh copy.
  std::set<std::uint8_t> small(pack::smallFontRamp().begin(), pack::smallFontRamp().end());
  // Besides the ramp, a small glyph may hold only the empty index 0 and the shadow index. Any
  // other value would take a colour not meant for the text.
  small.insert(0);
  small.insert(pack::kSmallShadowIndex);
  auto f16 = sprite(kFonts + "font16.dc6");
  auto f42 = sprite(kFonts + "font42.dc6");
  for (std::uint32_t g = 0; g < 256; ++g) {
    for (std::uint32_t i = 0; i < f16->widths[g] * f16->heights[g]; ++i)
      ASSERT_TRUE(small.count(f16->pixels[g][i])) << "font16 glyph " << g;
    // The large font's indices form one unbroken range from 0 up to the outline index, so a single
    // upper bound is enough and no set is needed.
    for (std::uint32_t i = 0; i < f42->widths[g] * f42->heights[g]; ++i)
      ASSERT_LE(f42->pixels[g][i], pack::kLargeOutlineIndex) << "font42 glyph " << g;
  }
}

TEST_F(PackageTest, PalettesAreWholeAndColourTheTextAsIntended) {
  // 768 bytes are 256 colours of three bytes each. The lookups below count on that full size.
  for (const char* name : {"back.dat", "backE.dat", "f42yellow.dat", "f42red.dat", "f16red.dat"})
    EXPECT_EQ(read(kPalette + name).size(), 768u) << name;
  // Colour k starts at byte 3k, in the order red, green, blue: entry 210 is bytes 630, 631 and
  // 632.
  auto rgb = [](const Bytes& pal, int k) { return std::array<int, 3>{pal[3 * k], pal[3 * k + 1], pal[3 * k + 2]}; };
  Bytes yellow = read(kPalette + "f42yellow.dat"), red = read(kPalette + "f42red.dat"),
        red16 = read(kPalette + "f16red.dat");
  // The multiplication comes first on purpose. With 16 levels, 16 * 2 / 3 is 10 in whole numbers,
  // whereas 2 / 3 taken first would be 0 and pick the background entry.
  auto top = rgb(yellow, pack::kLargeLevels), mid = rgb(yellow, pack::kLargeLevels * 2 / 3);
  EXPECT_GT(mid[0], mid[2] + 60);  // gold: red and green well above blue
  EXPECT_GT(mid[1], mid[2] + 40);
  // The sum of the three channels stands for brightness: the highest level must be lighter than
  // the one two thirds of the way up.
  EXPECT_GT(top[0] + top[1] + top[2], mid[0] + mid[1] + mid[2]);
  auto redMid = rgb(red, pack::kLargeLevels * 2 / 3);
  EXPECT_GT(redMid[0], 2 * redMid[1]);
  // The small font: light in the built-in palette, red in f16red; the progress bar red too.
  std::uint8_t full = pack::smallFontRamp().back();
  int lightness =
      skin::kBuiltinPalette[3 * full] + skin::kBuiltinPalette[3 * full + 1] + skin::kBuiltinPalette[3 * full + 2];
  // The channels must average more than 180, a sum above 540 out of a possible 765.
  EXPECT_GT(lightness, 3 * 180);
  auto f16top = rgb(red16, full), bar = rgb(red16, 210);
  EXPECT_GT(f16top[0], 2 * f16top[1]);
  EXPECT_GT(bar[0], 2 * bar[1]);
}

TEST_F(PackageTest, PicturesDecodeAtTheirSizes) {
  const struct {
    const char* name;
    std::uint32_t w, h, images;
  } pictures[] = {{"background.dc6", 600, 439, 1},
                  {"backgroundE.dc6", 600, 439, 1},
                  // the report's plain background and the install dialog's, with its plaque
                  {"blankbckg2.dc6", 373, 373, 2},
                  {"PopUpOKCancel2.dc6", 264, 176, 1}};
  for (const auto& p : pictures) {
    auto s = sprite(kImages + p.name);
    ASSERT_EQ(s->status, 0) << p.name;
    // The loop below indexes widths and heights by image, so a wrong count has to end the test
    // first.
    ASSERT_EQ(s->imageCount, p.images) << p.name;
    for (std::uint32_t k = 0; k < p.images; ++k) {
      EXPECT_EQ(s->widths[k], p.w) << p.name;
      EXPECT_EQ(s->heights[k], p.h) << p.name;
    }
  }
  // The two main backgrounds are different pictures.
  auto a = sprite(kImages + "background.dc6"), b = sprite(kImages + "backgroundE.dc6");
  // Compares 600 * 439 = 263400 bytes, one per pixel. The numbers repeat the sizes in the table
  // above and have to change with them.
  EXPECT_NE(std::memcmp(a->pixels[0].get(), b->pixels[0].get(), 600 * 439), 0);
  auto box = sprite(kImages + "clickbox.dc6");
  ASSERT_EQ(box->status, 0);
  ASSERT_EQ(box->imageCount, 2u);
  EXPECT_EQ(box->widths[0], box->widths[1]);
  EXPECT_LE(box->heights[0], 17u);  // the choice lines are 17 high
  // Two equal images would leave a ticked choice looking like an unticked one.
  EXPECT_NE(std::memcmp(box->pixels[0].get(), box->pixels[1].get(), box->widths[0] * box->heights[0]), 0);
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // Only the top byte needs the cast: a byte is promoted to int, and 0x80 or more shifted by 24
  // would not fit a signed one. The bytes 24 08 00 00 give 0x0824, which is 2084. The caller must
  // make sure that four bytes are there.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST_F(PackageTest, SoundsDecodeToWholeWaveFiles) {
  const struct {
    const char* name;
    Bytes original;
  } sounds[] = {{"ClickItem.wav", pack::clickSound()},
                {"HoverItem.wav", pack::hoverSound()},
                {"StartSetup.wav", pack::startSound()}};
  for (const auto& s : sounds) {
    SCOPED_TRACE(s.name);
    Bytes w = read(std::string("installer\\audio\\") + s.name);
    // The sample loop reads both files at the same positions, so a difference in length must stop
    // the test here.
    ASSERT_EQ(w.size(), s.original.size());
    // The header fills the first 44 bytes, and every fixed position read below lies inside it.
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight-byte start, and the data size further down leaves out
    // the whole header: a file of 2048 bytes says 2040 here and 2004 there.
    EXPECT_EQ(le32(w, 4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(w[20] | w[21] << 8, 1);  // PCM
    EXPECT_EQ(w[22] | w[23] << 8, 1);  // mono
    EXPECT_EQ(le32(w, 24), pack::kSampleRate);
    EXPECT_EQ(w[34] | w[35] << 8, 16);  // bits
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(le32(w, 40), w.size() - 44);
    // The wave compression is lossy but close: the decoded samples follow the originals.
    double err = 0, power = 0;
    for (std::size_t i = 44; i + 1 < w.size(); i += 2) {
      // The cast to 16 bits restores the sign: bytes FF FF join to 65535 and become -1.
      auto a = static_cast<std::int16_t>(w[i] | w[i + 1] << 8);
      auto o = static_cast<std::int16_t>(s.original[i] | s.original[i + 1] << 8);
      // One factor is made a double before multiplying, since a difference can reach 65535 and its
      // square does not fit an int.
      err += (a - o) * double(a - o);
      power += double(o) * o;
    }
    // The summed squared error must stay below a twentieth of the original's own energy. The limit
    // grows with the sound, so loud and quiet ones are judged alike.
    EXPECT_LT(err, power * 0.05);
  }
}

// Callers pass a temporary vector that is gone by the end of the statement and read keys and
// values later, so the table must not depend on these bytes after its construction.
std::unique_ptr<install::TBL> loadTable(const Bytes& b) { return std::make_unique<install::TBL>(b.data(), b.size()); }

// An entry may be null. Two nulls are equal, a null and a text are not, and strcmp is reached only
// when both are present.
bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); }

TEST_F(PackageTest, TablesLoadAndPairUpWithTheReferenceVersion) {
  const struct {
    const char* cz;
    const char* en;
    demogame::TableId id;
  } pairs[] = {{"strcz.tbl", "stren.tbl", demogame::TableId::string},
               {"expcz.tbl", "expen.tbl", demogame::TableId::expansion},
               {"patchcz.tbl", "patchen.tbl", demogame::TableId::patch}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.cz);
    auto cz = loadTable(read(kFiles + p.cz));
    auto en = loadTable(read(kFiles + p.en));
    ASSERT_EQ(cz->status, 0);
    ASSERT_EQ(en->status, 0);
    // Entries are paired by position, so both counts must agree before the loop uses one index for
    // the two tables.
    ASSERT_EQ(cz->entryCount, en->entryCount);
    ASSERT_EQ(cz->elementCount, en->elementCount);
    // The English table is the reference version's, entry for entry.
    demogame::TableRequest request;
    request.id = p.id;
    request.version = "1.11";
    tbltext::Table ref;
    std::string error;
    ASSERT_TRUE(demogame::demoTable(demogame::defaultStringsDir(), request, ref, error)) << error;
    // Ends the test on a different size, because the loop indexes the reference by the English
    // table's count.
    ASSERT_EQ(static_cast<std::size_t>(en->elementCount), ref.indexed.size());
    std::size_t translated = 0, accented = 0;
    for (std::int32_t i = 0; i < en->elementCount; ++i) {
      EXPECT_EQ(std::string(en->keys[i]), *ref.indexed[i].key) << i;
      EXPECT_EQ(std::string(en->values[i]), *ref.indexed[i].value) << i;
      // Keys are not translated: at each position the Czech table must hold the key of the English
      // one.
      EXPECT_TRUE(sameText(cz->keys[i], en->keys[i])) << "entry " << i;
      if (!sameText(cz->values[i], en->values[i])) ++translated;
      if (cz->values[i] && std::strpbrk(cz->values[i], kCzechLetters)) ++accented;
    }
    // Names of runes and dashes stay as they are; nearly everything else is Czech.
    EXPECT_GT(translated * 100, static_cast<std::size_t>(en->elementCount) * 85);
    // Percentages are compared by multiplying, which avoids rounding. Of 200 entries, 101 with a
    // Czech letter pass and 100 do not.
    EXPECT_GT(accented * 100, static_cast<std::size_t>(en->elementCount) * 50);
  }
}

// The text of a file that the installer reads without a terminating zero.
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Takes the first word of each line and ignores the rest: "  a.tbl  x\r\nb.tbl\r\n" gives "a.tbl"
// and "b.tbl". Blank lines after a name are swallowed with its line end, but a blank first line or
// a line of spaces yields an empty name.
std::vector<std::string> dirlistNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < list.size() && list[i] != ' ' && list[i] != '\r' && list[i] != '\n') ++i;
    names.push_back(list.substr(start, i - start));
    while (i < list.size() && list[i] != '\r' && list[i] != '\n') ++i;
    while (i < list.size() && (list[i] == '\r' || list[i] == '\n')) ++i;
  }
  return names;
}

TEST_F(PackageTest, DirlistNamesAreInThePackage) {
  auto names = dirlistNames(textOf(read(kFiles + "dirlist")));
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(names.empty());
  for (const std::string& n : names) {
    // Catches the empty names that dirlistNames makes of stray blank lines.
    EXPECT_FALSE(n.empty());
    EXPECT_NE(archive_->FindFile((kFiles + n).c_str()), 0u) << n;
  }
}

// What the installer's dictionary reader makes of a dictionary.
struct DictionaryRead : install::DictionaryHandler {
  // The table's letter with the first and last entry, both of them included.
  std::vector<std::tuple<char, int, int>> ranges;
  std::vector<std::tuple<std::string, std::string, std::string>> redirects;
  void range(char pair, int first, int last) override { ranges.emplace_back(pair, first, last); }
  // The three texts are copied into strings, so the record does not depend on the parser's buffers
  // once the call is over.
  void redirect(const char* archive, const char* source, const char* target) override {
    redirects.emplace_back(archive, source, target);
  }
};

TEST_F(PackageTest, DictionariesParseByTheInstallersLineFormats) {
  auto names = dirlistNames(textOf(read(kFiles + "dirlist")));
  // Keyed by the letter a range uses for its table: S for string, X for expansion, P for patch.
  // The English tables give the sizes.
  std::map<char, std::uint32_t> sizes;
  sizes['S'] = loadTable(read(kFiles + "stren.tbl"))->elementCount;
  sizes['X'] = loadTable(read(kFiles + "expen.tbl"))->elementCount;
  sizes['P'] = loadTable(read(kFiles + "patchen.tbl"))->elementCount;
  // Sets, so that an entry named by two ranges or two dictionaries counts once towards the
  // coverage checked at the end.
  std::map<char, std::set<int>> reverted;
  int redirects = 0;
  for (const std::string& dict : pack::dictionaryNames()) {
    SCOPED_TRACE(dict);
    const Bytes bytes = read("installer\\dict\\" + dict);
    // Every line that is not empty or a comment is one range or one redirect to the installer:
    // none is passed over.
    std::size_t lines = 0;
    std::istringstream text(textOf(bytes));
    for (std::string line; std::getline(text, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') ++lines;
    }
    DictionaryRead got;
    install::parseDictionary(bytes.data(), bytes.size(), got);
    EXPECT_EQ(got.ranges.size() + got.redirects.size(), lines);
    for (const auto& [pair, first, last] : got.ranges) {
      // Must come before sizes[pair] is used: for an unknown letter, operator[] would quietly add
      // a size of 0.
      ASSERT_EQ(sizes.count(pair), 1u) << pair;
      EXPECT_LE(0, first) << pair << first;
      EXPECT_LE(first, last) << pair << first;
      // The last entry belongs to the range, so it must be strictly below the size: S0-S46 needs a
      // table of at least 47 entries.
      EXPECT_LT(static_cast<std::uint32_t>(last), sizes[pair]) << pair << last;
      for (int i = first; i <= last; ++i) reverted[pair].insert(i);
    }
    for (const auto& [archive, source, target] : got.redirects) {
      // A name of four characters or fewer gets an empty ending, so ".mpq" with nothing before it
      // is refused too.
      std::string ending = archive.size() > 4 ? archive.substr(archive.size() - 4) : std::string();
      for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(ending, ".mpq") << archive;
      // A redirect may only lead to a name in the file list.
      EXPECT_NE(std::find(names.begin(), names.end(), target), names.end()) << target;
      ++redirects;
    }
  }
  EXPECT_GT(redirects, 0);
  // Between them the nine parts name nearly every string of the three tables.
  for (char t : {'S', 'X', 'P'}) EXPECT_GT(reverted[t].size() * 100, sizes[t] * 90u) << t;
}

TEST_F(PackageTest, TemplateHasRoomForEverythingTheInstallationAdds) {
  testsupport::TempDir dir;
  const std::string target = dir / "v2azadi.vur";
  // Given a target path, ReadFile writes the file to disk, where it can be opened as an archive of
  // its own.
  archive_->ReadFile((kFiles + "v2azadi.vur").c_str(), target.c_str());
  ASSERT_EQ(archive_->status, 0);
  auto t = std::make_unique<mpq::TMPQ>(target.c_str(), nullptr, 1);
  ASSERT_EQ(t->status, 0);
  EXPECT_GE(t->CountFiles(), 1u);
  // Fixed names first, then a file for each video and one for each name in the file list. A name
  // the installation newly adds belongs here too, or its room goes untested.
  std::vector<std::string> added = {"data\\version",
                                    "installed",
                                    "data\\patch",
                                    "data\\local\\ui\\loadingscreen.dc6",
                                    "data\\local\\lng\\usa\\string.tbl",
                                    "data\\local\\lng\\usa\\expansionstring.tbl",
                                    "data\\local\\lng\\usa\\patchstring.tbl"};
  for (const std::string& m : pack::movieNames()) added.push_back("data\\local\\video\\USA\\" + m + ".bik");
  for (const std::string& n : dirlistNames(textOf(read(kFiles + "dirlist")))) added.push_back(n);
  for (const std::string& name : added) {
    // A fresh buffer for each file: the test never frees it after handing it to GiveFileData. Four
    // bytes will do, since the number of entries is tested and not the amount of data.
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(4));
    std::memcpy(bytes, "data", 4);
    t->GiveFileData(bytes, 4);
    t->AddFile(name.c_str(), 1);
    // Checked after each addition, so the message names the first file that found no room.
    ASSERT_EQ(t->status, 0) << name;
  }
}

}  // namespace
