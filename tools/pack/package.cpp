/*
 * Gathers, checks and writes the archives an installer works from, and joins a finished package to
 * the installer program. collectPackage reads the source tree into a PackageContents in memory:
 * signature, string tables, file list, font recipes and dictionaries first, then the rendered
 * fonts, pictures and sounds. writeArchive or writeLoose puts those files into an archive or a
 * folder, and appendPackage places a written archive behind the installer and fills in the
 * installer's seal record. Subtitle archives are made by collectSubtitles with writeArchive, or by
 * buildSubtitles alone. A failure comes back as false with a Fault: a path, a line (0 where no
 * single line applies) and a reason.
 */
#include "package.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "art.h"
#include "install/choices.h"
#include "install/dictionary.h"
#include "mpq/digest.h"
#include "mpq/tmpq.h"
#include "seal_mark.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sounds.h"
#include "state/setup.h"
#include "tbl/po.h"
#include "tbl/tbl_text.h"
#include "translations_po.h"

namespace pack {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Walks the files in order and returns the first whose name matches under the archive's own
// comparison, or null. The pointer leads into the vector, so adding a file afterwards can leave it
// dangling.
const ArchiveFile* findIn(const std::vector<ArchiveFile>& files, const std::string& name) {
  for (const ArchiveFile& f : files)
    if (mpqbuild::sameArchiveName(f.name, name)) return &f;
  return nullptr;
}

// Takes the name and bytes by value so that callers can move large images in without a copy. The
// order of the calls is the order in which writeArchive later adds the files.
void addFile(PackageContents& out, std::string name, Bytes bytes, bool ascii,
             mpqbuild::Storage storage = mpqbuild::Storage::imploded) {
  out.files.push_back({std::move(name), std::move(bytes), storage, ascii});
}

// ---- signature -------------------------------------------------------------------------------

bool readSignature(const std::string& path, std::string& text, Fault& fault) {
  std::string source;
  if (!readSource(path, source, fault)) return false;
  // The text is split while still in its source encoding; just the first line is converted, and
  // the lines after it are tested for being empty further down.
  auto lines = splitLines(source);
  if (lines.empty() || lines[0].empty()) {
    fault = {path, 1, "the signature line is empty"};
    return false;
  }
  auto cp = toCp1250(lines[0]);
  if (!cp) {
    fault = {path, 1, "the signature has a character Windows-1250 lacks"};
    return false;
  }
  // The limit is tested after the conversion, so it counts Windows-1250 bytes: one per character,
  // where UTF-8 would spend two on a letter such as "č". Exactly 127 passes.
  if (cp->size() > 127) {
    fault = {path, 1, "the signature is longer than 127 characters"};
    return false;
  }
  // Empty lines after the signature are accepted, so a line end at the end of the file does no
  // harm. Index i is line i + 1 in the report.
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty()) {
      fault = {path, i + 1, "the signature is one line; nothing may follow it"};
      return false;
    }
  text = *cp;
  return true;
}

// ---- fonts -----------------------------------------------------------------------------------

bool fontRecipesOf(const std::string& path, std::map<std::string, FontRecipe>& out, Fault& fault) {
  // The callback fills in the fault itself before it returns false, so after a failed read there
  // is nothing to add. The field count is tested first because the later checks index f[0] to
  // f[3].
  const bool read = readRecipeLines(path, fault, [&](std::size_t line, const std::vector<std::string>& f) {
    long size = 0, cell = 0;
    if (f.size() != 4) {
      fault = {path, line, "expected: NAME FACE PIXEL-SIZE CELL-HEIGHT"};
      return false;
    }
    if (f[0] != "font16" && f[0] != "font42") {
      fault = {path, line, "unknown font " + f[0] + " (font16 or font42)"};
      return false;
    }
    if (!parseNumber(f[2], 6, 120, size) || !parseNumber(f[3], 8, 200, cell)) {
      fault = {path, line, "the pixel size (6-120) or the cell height (8-200) is not a number in range"};
      return false;
    }
    if (out.count(f[0])) {
      fault = {path, line, f[0] + " is given twice"};
      return false;
    }
    // The casts to int lose nothing, as parseNumber has bounded both values. The line number is
    // kept in the recipe because rendering happens much later in collectPackage and its errors
    // still have to point here.
    out[f[0]] = FontRecipe{f[0], f[1], static_cast<int>(size), static_cast<int>(cell), line};
    return true;
  });
  if (!read) return false;
  // Other names were refused above, so after this loop the map holds exactly font16 and font42.
  // collectPackage relies on that when it treats whatever is not font16 as the large font.
  for (const char* name : {"font16", "font42"})
    if (!out.count(name)) {
      fault = {path, 0, std::string("no line for ") + name};
      return false;
    }
  return true;
}

// ---- string tables ---------------------------------------------------------------------------

// The printf conversions of a text, in order: the same rule the PO files mark c-format by.
std::string conversions(const std::string& text) { return po::conversions(text); }

std::size_t lineOfEntry(const tbltext::Table& t, std::size_t entry) {
  return entry < t.indexed.size() ? entry + 1 : t.indexed.size() + 2 + (entry - t.indexed.size());
}

// A Czech table and its English reference: entry for entry the same keys, and every Czech text
// keeps the English text's printf conversions (the game fills them in; a changed one would
// print garbage or crash it).
bool checkPair(const std::string& czPath, const tbltext::Table& cz, const std::string& enPath, const tbltext::Table& en,
               Fault& fault) {
  // Both counts must match before the loop, which uses one index for both tables: with unequal
  // counts it would read past the end of the shorter one or pair an indexed entry with a keyed
  // one.
  if (cz.indexed.size() != en.indexed.size() || cz.others.size() != en.others.size()) {
    fault = {czPath, 0,
             "has " + std::to_string(cz.indexed.size()) + "+" + std::to_string(cz.others.size()) + " entries, " +
                 enPath + " has " + std::to_string(en.indexed.size()) + "+" + std::to_string(en.others.size())};
    return false;
  }
  // Lets one index run through both lists, the indexed entries first and then the others. With 10
  // indexed entries, index 12 is others[2].
  auto entry = [](const tbltext::Table& t, std::size_t i) -> const tbltext::Entry& {
    return i < t.indexed.size() ? t.indexed[i] : t.others[i - t.indexed.size()];
  };
  for (std::size_t i = 0; i < cz.indexed.size() + cz.others.size(); ++i) {
    const auto& c = entry(cz, i);
    const auto& e = entry(en, i);
    if (c.key != e.key) {
      fault = {czPath, lineOfEntry(cz, i),
               "the key differs from line " + std::to_string(lineOfEntry(en, i)) + " of " + enPath};
      return false;
    }
    if (c.value.has_value() != e.value.has_value()) {
      fault = {czPath, lineOfEntry(cz, i), "has a text where the English has none, or none where it has one"};
      return false;
    }
    // Reading e.value here is sound because the check before it has made sure that both entries
    // have a text or neither has. Entries without a text have nothing to compare.
    if (c.value && conversions(*c.value) != conversions(*e.value)) {
      fault = {czPath, lineOfEntry(cz, i),
               "the printf conversions \"" + conversions(*c.value) + "\" differ from the English \"" +
                   conversions(*e.value) + "\""};
      return false;
    }
  }
  return true;
}

// Works in two steps, each with its own status: the parsed text becomes a table in memory, and the
// table becomes the bytes of the file. Either can fail, and the image is meant for use when the
// result is true.
bool tableImage(const std::string& path, const tbltext::Table& t, Bytes& image, Fault& fault) {
  auto table = tbltext::makeTable(t);
  if (table->status != 0) {
    fault = {path, 0, "cannot be made into a table (status " + std::to_string(table->status) + ")"};
    return false;
  }
  if (std::int32_t s = tbltext::writeImage(*table, image); s != 0) {
    fault = {path, 0, "cannot be written as a table (status " + std::to_string(s) + ")"};
    return false;
  }
  return true;
}

// ---- file list -------------------------------------------------------------------------------

struct FileRecipe {
  std::string name;  // Windows-1250
  // The recipe without its name: fields[0] is the kind and the arguments follow. The line "a.dc6
  // captions font16 Ano Ne" gives the name a.dc6 and the fields captions, font16, Ano, Ne.
  std::vector<std::string> fields;
  std::size_t line = 0;
};

// The archive names a dictionary redirect may take a file from. checkDictionaryLine compares them
// with sameArchiveName, not byte for byte.
const std::vector<std::string>& gameArchives() {
  static const std::vector<std::string> names = {"D2data.mpq",   "D2exp.mpq",    "Patch_D2.mpq", "D2char.mpq",
                                                 "D2speech.mpq", "D2sfx.mpq",    "D2video.mpq",  "D2music.mpq",
                                                 "D2xmusic.mpq", "D2xvideo.mpq", "D2xtalk.mpq"};
  return names;
}

using state::layout::installedNames;

bool readFileRecipes(const std::string& path, std::vector<FileRecipe>& out, Fault& fault) {
  const bool read = readRecipeLines(path, fault, [&](std::size_t line, const std::vector<std::string>& f) {
    // At least two fields means that every stored recipe has a kind, so checkRecipe and
    // makeListedFile can read fields[0] without a test of their own.
    if (f.size() < 2) {
      fault = {path, line, "expected: NAME KIND ARGUMENTS"};
      return false;
    }
    auto name = toCp1250(f[0]);
    // The length is that of the Windows-1250 name. Blanks and line breaks are refused because
    // collectPackage writes each name as one line of the directory list, where a line break inside
    // a name would make two entries of it.
    if (!name || name->size() > state::layout::kFileListNameLimit ||
        name->find_first_of(" \t\r\n") != std::string::npos) {
      fault = {path, line,
               "the name is not a file name of at most " + std::to_string(state::layout::kFileListNameLimit) +
                   " characters"};
      return false;
    }
    // Compares with the recipes accepted so far, so the later of two equal names is the one
    // reported, together with the line of the earlier. Equality is the archive's, since both would
    // claim the same place there.
    for (const FileRecipe& r : out)
      if (mpqbuild::sameArchiveName(r.name, *name)) {
        fault = {path, line, "the name is listed already on line " + std::to_string(r.line)};
        return false;
      }
    for (const std::string& taken : installedNames())
      if (mpqbuild::sameArchiveName(taken, *name)) {
        fault = {path, line, "the installation writes this name itself"};
        return false;
      }
    out.push_back({*name, std::vector<std::string>(f.begin() + 1, f.end()), line});
    return true;
  });
  if (!read) return false;
  // A file with nothing but comments or blank lines would read without error, so an empty list has
  // to be refused separately.
  if (out.empty()) {
    fault = {path, 0, "lists no file"};
    return false;
  }
  return true;
}

// Caption `k` (its field; the first caption is field 2) of a "captions FONT TEXT..." recipe, in
// Windows-1250.
bool recipeCaption(const std::string& path, const FileRecipe& r, std::size_t k, std::string& text, Fault& fault) {
  auto cp = toCp1250(r.fields[k]);
  if (!cp || cp->empty()) {
    // Captions are counted from 1 for the reader: the first one is field 2, hence k - 1.
    fault = {path, r.line, "caption " + std::to_string(k - 1) + " is empty or not in Windows-1250"};
    return false;
  }
  text = std::move(*cp);
  return true;
}

// The file of a "text FILE" recipe, from the "files" folder of the source tree, in Windows-1250.
bool recipeText(const std::string& sourceDir, const std::string& path, const FileRecipe& r, std::string& text,
                Fault& fault) {
  std::string source, sourcePath, why;
  // The path is resolved within the "files" folder by treePath, which gives its own reason when it
  // refuses the name.
  if (!treePath(joinPath(sourceDir, "files"), r.fields[1], sourcePath, why)) {
    fault = {path, r.line, why};
    return false;
  }
  // A fault of its own catches the read error, so that the report names the recipe's line in the
  // file list and carries the inner message as its reason.
  Fault inner;
  if (!readSource(sourcePath, source, inner)) {
    fault = {path, r.line, inner.message()};
    return false;
  }
  auto cp = toCp1250(source);
  if (!cp) {
    fault = {path, r.line, r.fields[1] + " has a character Windows-1250 lacks"};
    return false;
  }
  text = std::move(*cp);
  return true;
}

// Checks a recipe before anything is rendered, so that a bad line is reported at once.
bool checkRecipe(const std::string& sourceDir, const std::string& path, const FileRecipe& r, Fault& fault) {
  const std::string& kind = r.fields[0];
  auto isFont = [](const std::string& n) { return n == "font16" || n == "font42"; };
  // The number of fields is part of each match. A known kind with a wrong count or font, such as
  // "font font42 extra", matches none of the branches and ends at the fault below, which lists the
  // accepted forms.
  if ((kind == "font" || kind == "metrics") && r.fields.size() == 2 && isFont(r.fields[1])) return true;
  if (kind == "absent" && r.fields.size() == 1) return true;
  if (kind == "captions" && r.fields.size() >= 3 && isFont(r.fields[1])) {
    std::string text;
    for (std::size_t k = 2; k < r.fields.size(); ++k)
      if (!recipeCaption(path, r, k, text, fault)) return false;
    return true;
  }
  if (kind == "text" && r.fields.size() == 2) {
    // The text is read and converted just to find errors, then dropped; makeListedFile reads it
    // again when the file is made.
    std::string text;
    return recipeText(sourceDir, path, r, text, fault);
  }
  fault = {path, r.line,
           "unknown recipe: font FONT | metrics FONT | captions FONT \"TEXT\"... | text FILE | absent (FONT: font16, "
           "font42)"};
  return false;
}

// Makes the contents of one listed file. It needs the built fonts, so it runs after renderFont,
// and it has no branch for "absent": collectPackage handles that kind before calling.
bool makeListedFile(const std::string& sourceDir, const std::string& path, const FileRecipe& r,
                    const std::map<std::string, BuiltFont>& fonts, ArchiveFile& file, Fault& fault) {
  const std::string& kind = r.fields[0];
  // Gives null for a font that was not built, which sends the recipe on to the fault at the end
  // instead of dereferencing nothing.
  auto fontNamed = [&](const std::string& name) -> const BuiltFont* {
    auto it = fonts.find(name);
    return it == fonts.end() ? nullptr : &it->second;
  };
  file.name = std::string(kDirFiles) + r.name;
  if ((kind == "font" || kind == "metrics") && r.fields.size() == 2 && fontNamed(r.fields[1])) {
    const BuiltFont* f = fontNamed(r.fields[1]);
    // The bytes are copied, not moved, since several recipes may ask for the same font and its
    // captions may still be drawn from it.
    file.bytes = kind == "font" ? f->dc6 : f->metrics;
    return true;
  }
  if (kind == "captions" && r.fields.size() >= 3 && fontNamed(r.fields[1])) {
    std::vector<dc6write::Picture> frames;
    std::string text;
    // Each caption becomes one frame, in the order of the fields: "captions font16 Ano Ne" gives a
    // picture file with Ano as frame 0 and Ne as frame 1.
    for (std::size_t k = 2; k < r.fields.size(); ++k) {
      if (!recipeCaption(path, r, k, text, fault)) return false;
      frames.push_back(caption(*fontNamed(r.fields[1]), text));
    }
    file.bytes = dc6write::writeDc6(frames);
    return true;
  }
  if (kind == "text" && r.fields.size() == 2) {
    std::string text;
    if (!recipeText(sourceDir, path, r, text, fault)) return false;
    file.bytes = bytesOf(text);
    file.ascii = true;
    return true;
  }
  fault = {path, r.line, "unknown recipe: font FONT | metrics FONT | captions FONT \"TEXT\"... | text FILE"};
  return false;
}

// ---- dictionaries ----------------------------------------------------------------------------

// What the installer's own reader makes of one dictionary line.
struct DictionaryLine : install::DictionaryHandler {
  // Both counts at zero after a parse mean that the reader recognised nothing in the line. The
  // other members hold what the last call delivered.
  int ranges = 0, redirects = 0;
  char pair = 0;
  int first = 0, last = 0;
  std::string archive, source, target;
  void range(char p, int f, int l) override {
    ++ranges;
    pair = p;
    first = f;
    last = l;
  }
  // The reader hands over plain character pointers; storing them in strings keeps the values for
  // the checks that run after the parse has returned.
  void redirect(const char* a, const char* s, const char* t) override {
    ++redirects;
    archive = a;
    source = s;
    target = t;
  }
};

// Checks one dictionary line by the installer's own reader: an entry range, a single entry, a
// file redirect, a comment or nothing. A line the installer would pass over silently is refused
// here, since it would be a part that quietly fails to revert; so are ranges and redirects the
// installer reads but that lead nowhere in this package.
bool checkDictionaryLine(const std::string& line, const std::map<char, std::size_t>& tableSizes,
                         const std::vector<FileRecipe>& listed, std::string& why) {
  if (line.empty()) return true;
  if (line[0] == '#') return true;
  // A line that does not fit Windows-1250 is parsed as it stands. It does not slip through, since
  // collectPackage converts the whole dictionary afterwards and refuses it there. The line end is
  // put back because splitting removed it and the reader expects one after a range.
  const std::string text = toCp1250(line).value_or(line) + "\n";  // the bytes the installer reads
  DictionaryLine read;
  install::parseDictionary(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), read);
  if (read.ranges == 0 && read.redirects == 0) {
    why =
        "the installer passes this line over: neither an entry range (S12, S120-S135) with its end not before its "
        "beginning, nor a file line (ARCHIVE.mpq:SOURCE:TARGET), or a field longer than " +
        std::to_string(install::kDictionaryFieldLimit) + " characters";
    return false;
  }
  if (read.ranges != 0) {
    // The installer reads the letter of the first end; both must agree, and a single entry's
    // number must not have been cut at four digits.
    std::size_t at = 1;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '0' && text[at] <= '9'))) ++at;
    // The scan above has passed the first number and any blanks. In "S120-S135" it stops at index
    // 4, the dash; the search from there finds the second letter at index 5, which must equal the
    // letter the reader reported. "S120-X135" is refused here.
    if (at < text.size() && (text[at] == '-' || text[at] == 'S' || text[at] == 'X' || text[at] == 'P')) {
      const std::size_t second = text.find_first_of("SXP", at);
      if (second == std::string::npos || text[second] != read.pair) {
        why = "both ends of a range must name the same table";
        return false;
      }
    } else if (text.find_first_not_of(" \r\n", at) != std::string::npos || line.size() - 1 > 6) {
      why = "a single entry is a letter and a number of at most four digits";
      return false;
    }
    // The map must hold an entry for each letter the reader can report, since at() throws on a
    // missing key. collectPackage fills in S, X and P before it reads a dictionary.
    const std::size_t size = tableSizes.at(read.pair);
    // The table size is a count, so the last valid entry is size - 1: in a table of 100 entries
    // S99 passes and S100 does not. Testing first against zero and last against the size covers
    // the range, as the reader takes no range that ends before it begins.
    if (read.first < 0 || static_cast<std::size_t>(read.last) >= size) {
      why = std::string("the range leaves the ") + read.pair + " table of " + std::to_string(size) + " indexed entries";
      return false;
    }
    return true;
  }
  const bool known = std::any_of(gameArchives().begin(), gameArchives().end(),
                                 [&](const std::string& a) { return mpqbuild::sameArchiveName(a, read.archive); });
  if (!known) {
    why = "\"" + read.archive + "\" is not one of the game's archives";
    return false;
  }
  // Compares the target with a copy stripped of trailing blanks. The two differ exactly when there
  // were some, and that gets a clearer message than a name missing from the list would.
  std::string t = read.target;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (t != read.target) {
    why = "the target name ends in blanks";
    return false;
  }
  // The target has to be listed, because the file list is where the names come from that the
  // installer goes through; a name marked "absent" counts as listed.
  const bool inList = std::any_of(listed.begin(), listed.end(),
                                  [&](const FileRecipe& r) { return mpqbuild::sameArchiveName(r.name, t); });
  if (!inList) {
    why = "the target \"" + t + "\" is not in the file list";
    return false;
  }
  return true;
}

}  // namespace

std::string printfConversions(const std::string& text) { return conversions(text); }

const ArchiveFile* PackageContents::find(const std::string& name) const { return findIn(files, name); }

// The names and the signature test are the installer's own, so that the package and the
// installer cannot drift apart.
bool readFontRecipes(const std::string& path, std::map<std::string, FontRecipe>& out, Fault& fault) {
  return fontRecipesOf(path, out, fault);
}

// Leaves out the first element of the installer's array, so index i here is index i + 1 there.
// Code that pairs the two by number has to allow for that.
const std::vector<std::string>& dictionaryNames() {
  static const std::vector<std::string> names(std::begin(install::kDictionaryNames) + 1,
                                              std::end(install::kDictionaryNames));
  return names;
}

// The order of this list fixes the order of the videos in the subtitle archive and of the lines in
// its digest list, in collectSubtitles, buildSubtitles and subtitleDigests alike.
const std::vector<std::string>& movieNames() {
  static const std::vector<std::string> names(std::begin(state::kMovieNames), std::end(state::kMovieNames));
  return names;
}

// Hands the bytes to the installer's own parser; collectPackage takes 0 as a refusal. The length
// is capped before the cast, so that a size beyond 32 bits cannot wrap to a small number.
std::int32_t signatureNumber(const std::string& bytes) {
  return state::SETUP::signatureNumber(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu)));
}

// Fills the output from scratch, so anything it held before is lost, and after a failure it holds
// whatever had been gathered up to then. The steps depend on each other: tables before
// dictionaries for their sizes, the list before dictionaries for redirect targets, and fonts
// before the listed files that draw with them.
bool collectPackage(const std::string& sourceDir, const PackOptions& options, PackageContents& out, Fault& fault) {
  out = {};
  out.hashTableSize = 256;
  auto src = [&](const std::string& name) { return joinPath(sourceDir, name); };

  // The signature.
  std::string signature;
  if (!readSignature(src("signature.txt"), signature, fault)) return false;
  if (signatureNumber(signature) == 0) {
    fault = {src("signature.txt"), 1,
             "the installer would refuse this signature: it must read NAME MAJOR.MINOR.PATCH.bBUILD RELEASE NUMBER "
             "with a build above 0"};
    return false;
  }
  addFile(out, std::string(kDirInstaller) + state::layout::kSignature, bytesOf(signature), true);

  // String tables: the English reference of each pair, and its Czech made of it with the
  // translations of po/cs.po.
  std::map<char, std::size_t> tableSizes;
  // The position in this array is also the index into the cz, en and enPath members of the loaded
  // strings, so the order S, X, P has to match the order in which loadTreeStrings fills them.
  const struct {
    char letter;
    const char* cz;
    const char* en;
  } pairs[] = {{'S', state::layout::kStrCz, state::layout::kStrEn},
               {'X', state::layout::kExpCz, state::layout::kExpEn},
               {'P', state::layout::kPatchCz, state::layout::kPatchEn}};
  TreeStrings strings;
  if (!loadTreeStrings(sourceDir, strings, fault)) return false;
  for (std::size_t t = 0; t < std::size(pairs); ++t) {
    const auto& p = pairs[t];
    // Made of the English, the pair agrees entry for entry; the conversions were checked when
    // po/cs.po was read, and again here, as the game would crash on a changed one.
    if (!checkPair(strings.poPath, strings.cz[t], strings.enPath[t], strings.en[t], fault)) return false;
    Bytes czImage, enImage;
    if (!tableImage(strings.poPath, strings.cz[t], czImage, fault) ||
        !tableImage(strings.enPath[t], strings.en[t], enImage, fault))
      return false;
    addFile(out, std::string(kDirFiles) + p.cz, std::move(czImage), false);
    addFile(out, std::string(kDirFiles) + p.en, std::move(enImage), false);
    // One size serves both languages, since checkPair has just proved the counts equal. Only
    // indexed entries count, as a dictionary range addresses entries by number.
    tableSizes[p.letter] = strings.en[t].indexed.size();
  }

  // The file list (its files are made once the fonts exist).
  std::vector<FileRecipe> listed;
  const std::string filesPath = src("files.txt");
  if (!readFileRecipes(filesPath, listed, fault)) return false;
  // Every recipe is tried here, before the fonts are rendered, so a mistake on the last line shows
  // up without waiting for the slow part.
  for (const FileRecipe& r : listed)
    if (!checkRecipe(sourceDir, filesPath, r, fault)) return false;
  std::map<std::string, FontRecipe> recipes;
  if (!fontRecipesOf(src("fonts.txt"), recipes, fault)) return false;

  // Dictionaries.
  for (const std::string& name : dictionaryNames()) {
    const std::string path = src("dict/" + name);
    std::string source;
    if (!readSource(path, source, fault)) return false;
    if (!source.empty() && source.back() != '\n') {
      fault = {path, splitLines(source).size(),
               "the last line has no line end (the installer would skip a range there)"};
      return false;
    }
    auto lines = splitLines(source);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string why;
      if (!checkDictionaryLine(lines[i], tableSizes, listed, why)) {
        fault = {path, i + 1, why};
        return false;
      }
    }
    auto text = toCp1250(source);
    if (!text) {
      fault = {path, 0, "has a character Windows-1250 lacks"};
      return false;
    }
    addFile(out, std::string(kDirDict) + name, bytesOf(*text), true);
  }

  // The template of the localization archive: a small file of its own (an archive without any
  // block cannot be opened) and a hash table with room for all that the installation adds.
  std::string readme;
  const std::string readmePath = src("template/brevanta.txt");
  if (!readSource(readmePath, readme, fault)) return false;
  auto readmeText = toCp1250(readme);
  if (!readmeText || readmeText->empty()) {
    fault = {readmePath, 0, "is empty or has a character Windows-1250 lacks"};
    return false;
  }
  // Counts what the finished localization archive will hold: the readme added below, the names the
  // installation writes itself, and the listed files, including those marked "absent", which a
  // redirect may still bring in.
  const std::size_t needed = 1 + installedNames().size() + listed.size();
  // Keeps a quarter of the slots free. Names in an MPQ hash table are found by stepping from slot
  // to slot, and the search for a missing name stops at a free slot, so a full table would make it
  // walk through everything.
  if (needed > kTemplateHashSize * 3 / 4) {
    fault = {filesPath, 0, "lists too many files for the template's hash table"};
    return false;
  }
  mpqbuild::ArchiveBuilder templ(mpqbuild::Settings{kTemplateHashSize, 3, false});
  mpqbuild::FileOptions text;
  text.ascii = true;
  Bytes templateBytes;
  // The second call runs only if the first succeeded, so the error text read below belongs to the
  // step that failed.
  if (!templ.add("data\\local\\brevanta.txt", bytesOf(*readmeText), mpqbuild::Storage::imploded, text) ||
      !templ.build(templateBytes)) {
    fault = {readmePath, 0, "the template cannot be built: " + templ.error()};
    return false;
  }
  addFile(out, std::string(kDirFiles) + kTemplateName, std::move(templateBytes), false);

  // What takes time comes last: every source has been checked by now.
  // Fonts and their palettes.
  std::map<std::string, BuiltFont> fonts;
  // fonts[name] creates an empty entry that renderFont fills in. The map still holds it when
  // makeListedFile looks the font up, which is why its images are copied into the package and not
  // moved.
  for (auto& [name, recipe] : recipes) {
    std::string why;
    if (!renderFont(recipe, options.fontDir, name == "font16" ? FontStyle::small : FontStyle::large, fonts[name],
                    why)) {
      fault = {src("fonts.txt"), recipe.line, why};
      return false;
    }
    const bool small = name == "font16";
    addFile(out, std::string(kDirFonts) + (small ? state::layout::kFont16Dc6 : state::layout::kFont42Dc6),
            fonts[name].dc6, false);
    addFile(out, std::string(kDirFonts) + (small ? state::layout::kFont16Tbl : state::layout::kFont42Tbl),
            fonts[name].metrics, false);
  }
  addFile(out, std::string(kDirPalette) + state::layout::kF42Yellow, largeFontPalette(false), false);
  addFile(out, std::string(kDirPalette) + state::layout::kF42Red, largeFontPalette(true), false);
  addFile(out, std::string(kDirPalette) + state::layout::kF16Red, smallFontRedPalette(), false);

  // Pictures.
  for (bool expansion : {false, true}) {
    PalettedPicture bg;
    std::string why;
    if (!mainBackground(expansion, options.fontDir, bg, why)) {
      fault = {options.fontDir, 0, why};
      return false;
    }
    addFile(out, std::string(kDirImages) + (expansion ? state::layout::kBackgroundExp : state::layout::kBackground),
            dc6write::writeDc6({bg.picture}), false);
    addFile(out, std::string(kDirPalette) + (expansion ? state::layout::kBackPaletteExp : state::layout::kBackPalette),
            bg.palette, false);
  }
  // One file with two frames: the picture for false is frame 0 and the one for true is frame 1.
  // Code that shows it picks by that number, so the order matters.
  addFile(out, std::string(kDirImages) + state::layout::kChoiceBackground,
          dc6write::writeDc6({choiceDialogBackground(false), choiceDialogBackground(true)}), false);
  addFile(out, std::string(kDirImages) + state::layout::kQuestionBackground,
          dc6write::writeDc6({questionDialogBackground()}), false);
  addFile(out, std::string(kDirImages) + state::layout::kClickBox, dc6write::writeDc6(clickBoxImages()), false);

  // Sounds, in the wave compression.
  addFile(out, std::string(kDirAudio) + state::layout::kClickSound, clickSound(), false, mpqbuild::Storage::wave);
  addFile(out, std::string(kDirAudio) + state::layout::kHoverSound, hoverSound(), false, mpqbuild::Storage::wave);
  addFile(out, std::string(kDirAudio) + state::layout::kStartSound, startSound(), false, mpqbuild::Storage::wave);

  // The listed files.
  std::string dirlist;
  for (const FileRecipe& r : listed) {
    // Listed but not carried: the installer skips the name unless a dictionary's redirect takes
    // it from a game archive. Allowed, and said, since a name written by mistake looks the same.
    if (r.fields[0] == "absent") {
      out.warnings.push_back(
          Fault{filesPath, r.line, "the list names " + platform::toUtf8(r.name) + ", which the package does not carry"}
              .message());
      dirlist += r.name + "\r\n";
      continue;
    }
    ArchiveFile f;
    if (!makeListedFile(sourceDir, filesPath, r, fonts, f, fault)) return false;
    out.files.push_back(std::move(f));
    dirlist += r.name + "\r\n";
  }
  // Added after the loop, when every listed name is in it: one name per line without its folder,
  // in the order of the file list, each ended by CR LF.
  addFile(out, std::string(kDirFiles) + state::layout::kDirList, bytesOf(dirlist), true);

  // Optional: without a subtitle archive the package simply has no digest list for it. With one, a
  // movie missing from that archive fails the whole package.
  if (!options.subtitleArchive.empty()) {
    std::vector<std::uint8_t> list;
    if (!subtitleDigests(options.subtitleArchive, list, fault)) return false;
    addFile(out, state::kSubtitleDigestsName, std::move(list), true);
  }

  // Tested at the end, when the number of files is final. With 256 slots, 192 files pass and 193
  // do not.
  if (out.files.size() > out.hashTableSize * 3 / 4) {
    fault = {filesPath, 0, "the package holds too many files for its hash table"};
    return false;
  }
  return true;
}

// Writes to a ".part" file beside the target and renames it when complete, so a failure on the way
// leaves an existing archive at the target path as it was.
bool writeArchive(const PackageContents& contents, const std::string& outPath, Fault& fault) {
  mpqbuild::ArchiveBuilder builder(mpqbuild::Settings{contents.hashTableSize, 3, false});
  for (const ArchiveFile& f : contents.files) {
    mpqbuild::FileOptions o;
    // The ascii flag comes from the file; channels and level are the same for all. buildSubtitles
    // uses the same values and has to follow any change here, or the two ways of making a subtitle
    // archive stop giving the same bytes.
    o.ascii = f.ascii;
    o.channels = 1;
    o.waveLevel = 5;
    if (!builder.add(f.name, f.bytes, f.storage, o)) {
      fault = {outPath, 0, "cannot add " + f.name + ": " + builder.error()};
      return false;
    }
  }
  const std::string temporary = outPath + ".part";
  if (!builder.write(temporary)) {
    platform::deleteFile(temporary);
    fault = {outPath, 0, "cannot be written: " + builder.error()};
    return false;
  }
  if (!platform::renameFile(temporary, outPath)) {
    // The reason is fetched before the temporary file is deleted, because the deletion is a system
    // call too and could replace the error that matters.
    const std::string why = systemReason();
    platform::deleteFile(temporary);
    fault = {outPath, 0, "cannot be written: " + why};
    return false;
  }
  return true;
}

// The archive is written only if everything was collected, so an error in the sources leaves the
// output path untouched.
bool buildPackage(const std::string& sourceDir, const std::string& outPath, const PackOptions& options, Fault& fault) {
  PackageContents contents;
  return collectPackage(sourceDir, options, contents, fault) && writeArchive(contents, outPath, fault);
}

// Reads each movie from a finished subtitle archive and lists its SHA-256 under its full archive
// name. The list is assigned after the loop, so the caller gets digests of all the movies or no
// new list at all.
bool subtitleDigests(const std::string& archivePath, std::vector<std::uint8_t>& list, Fault& fault) {
  mpq::TMPQ archive(archivePath.c_str(), nullptr, 0);
  if (archive.status != 0) {
    fault = {archivePath, 0, "not an archive (status " + std::to_string(archive.status) + ")"};
    return false;
  }
  std::vector<mpq::DigestEntry> entries;
  for (const std::string& movie : movieNames()) {
    const std::string name = std::string(kDirMovies) + movie + ".bik";
    // The read reports through archive.status and leaves the contents in archive.fileData and
    // archive.fileLength, so the status has to be checked before the digest is taken.
    archive.ReadFile(name.c_str(), nullptr);
    if (archive.status != 0) {
      fault = {archivePath, 0, "cannot read " + name + " (status " + std::to_string(archive.status) + ")"};
      return false;
    }
    entries.push_back({name, mpq::sha256(archive.fileData, archive.fileLength)});
  }
  list = bytesOf(mpq::formatDigestList(entries));
  return true;
}

// Builds the contents of a subtitle archive in memory: the signature, one generated video for each
// movie name, and the list of their digests. All videos are held at once, so memory grows with
// their size; buildSubtitles avoids that.
bool collectSubtitles(const std::string& sourceDir, std::uint32_t videoSize, PackageContents& out, Fault& fault) {
  out = {};
  out.hashTableSize = 32;
  std::string signature;
  if (!readSignature(joinPath(sourceDir, "signature.txt"), signature, fault)) return false;
  addFile(out, std::string(kDirMovies) + state::layout::kSignature, bytesOf(signature), true);
  // The first 8 bytes are the header, and videoSize - 8 is computed unsigned below: without a
  // lower limit a small size would wrap to a huge one and the header would be written past the end
  // of the buffer.
  if (videoSize < 16) {
    fault = {"--video-size", 0, "a video needs at least 16 bytes"};
    return false;
  }
  // A fixed start value makes the output the same on every run. The state is carried from one
  // video to the next, so the videos differ although their size is equal. It must not be zero,
  // because shifts and exclusive-ors would then give nothing but zeros.
  std::uint32_t seed = 0x2545F491u;
  std::vector<mpq::DigestEntry> videoDigests;
  for (const std::string& movie : movieNames()) {
    // A stand-in of the given size with the header of the game's video files; the installer copies it byte for
    // byte and never plays it.
    Bytes v(videoSize);
    const char magic[4] = {'B', 'I', 'K', 'i'};
    std::copy(magic, magic + 4, v.begin());
    // Stores the size without the 8 header bytes, lowest byte first. For a size of 1000 that is
    // 992, or 0x3E0, written as E0 03 00 00.
    for (int b = 0; b < 4; ++b) v[4 + b] = static_cast<std::uint8_t>((videoSize - 8) >> (8 * b));
    for (std::size_t i = 8; i < v.size(); ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      v[i] = static_cast<std::uint8_t>(seed);
    }
    // The digest has to be taken before the next statement, which moves the bytes out of v.
    videoDigests.push_back({std::string(kDirMovies) + movie + ".bik", mpq::sha256(v.data(), v.size())});
    addFile(out, std::string(kDirMovies) + movie + ".bik", std::move(v), false, mpqbuild::Storage::plain);
  }
  // The installer checks each video by its digest as it copies it.
  addFile(out, mpq::kDigestListName, bytesOf(mpq::formatDigestList(videoDigests)), true);
  return true;
}

// The same archive as collectSubtitles and writeArchive make, written as it is made: each video
// is generated, digested and stored a piece at a time, so the memory stays that of one piece
// whatever the videos' size.
bool buildSubtitles(const std::string& sourceDir, const std::string& outPath, std::uint32_t videoSize, Fault& fault) {
  std::string signature;
  if (!readSignature(joinPath(sourceDir, "signature.txt"), signature, fault)) return false;
  if (videoSize < 16) {
    fault = {"--video-size", 0, "a video needs at least 16 bytes"};
    return false;
  }
  const std::string temporary = outPath + ".part";
  std::FILE* f = platform::createNewFile(temporary);
  if (!f) {
    fault = {outPath, 0, "cannot be written: " + systemReason()};
    return false;
  }
  // The stream uses this buffer until it is closed, so it must live that long; being static, it
  // also keeps a megabyte off the stack. It is shared between calls, so one call at a time may
  // run.
  static char buffer[1u << 20];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  mpqbuild::ArchiveWriter writer(f, mpqbuild::Settings{32, 3, false});
  mpqbuild::FileOptions text;
  text.ascii = true;
  text.channels = 1;
  text.waveLevel = 5;
  mpqbuild::FileOptions binary = text;
  binary.ascii = false;
  bool ok = writer.add(std::string(kDirMovies) + state::layout::kSignature, bytesOf(signature),
                       mpqbuild::Storage::imploded, text);
  std::uint32_t seed = 0x2545F491u;
  std::vector<mpq::DigestEntry> videoDigests;
  for (const std::string& movie : movieNames()) {
    if (!ok) break;
    // A stand-in of the given size with the header of the game's video files, as collectSubtitles makes it.
    mpq::Sha256 digest;
    // Position within the current video. It lives outside the callback because the writer asks for
    // the video in pieces, and a piece may begin anywhere, even inside the header.
    std::uint64_t at = 0;
    // Produces the next n bytes and feeds them to the digest in the same pass. Both the generator
    // and the digest move on with each call, so the writer has to take the bytes once and in
    // order; a second pass would yield different data.
    auto next = [&](std::uint8_t* to, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, ++at) {
        if (at < 4) {
          to[i] = static_cast<std::uint8_t>("BIKi"[at]);
        } else if (at < 8) {
          to[i] = static_cast<std::uint8_t>((videoSize - 8) >> (8 * (at - 4)));
        } else {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          to[i] = static_cast<std::uint8_t>(seed);
        }
      }
      digest.update(to, n);
      return true;
    };
    const std::string name = std::string(kDirMovies) + movie + ".bik";
    ok = writer.add(name, next, videoSize, mpqbuild::Storage::plain, binary);
    // The digest is complete only now that add has drawn the whole video. If add failed, this
    // entry covers a part at most, but the loop then ends and the list is not written.
    videoDigests.push_back({name, digest.finish()});
  }
  ok = ok && writer.add(mpq::kDigestListName, bytesOf(mpq::formatDigestList(videoDigests)), mpqbuild::Storage::imploded,
                        text);
  ok = ok && writer.finish();
  // The reason is settled before the file is closed, since closing may change the system's last
  // error. An error on the file is described by the system, any other by the writer.
  std::string why = ok ? std::string() : (writer.failedOnFile() ? systemReason() : writer.error());
  // Closing comes first in the condition so that it happens whether or not the writing succeeded.
  // It also flushes the last buffered bytes, so a full disk may show up only here and has to count
  // as a failure.
  if (std::fclose(f) != 0 && ok) {
    why = systemReason();
    ok = false;
  }
  // The rename is tried only after a complete write. If ok is still true inside the branch, it was
  // the rename that failed, and its reason is fetched before the deletion.
  if (!ok || !platform::renameFile(temporary, outPath)) {
    if (ok) why = systemReason();
    platform::deleteFile(temporary);
    fault = {outPath, 0, "cannot be written: " + why};
    return false;
  }
  return true;
}

// Gives the place of the package behind an installer of this size: at least 512 KiB, then the next
// multiple of 64 KiB. 400000 bytes give 524288, 600000 give 655360, and exactly 524288 stays as it
// is. The result is not below the size, so the padding in appendPackage cannot be negative, and it
// is a multiple of 512, the step at which MPQ headers are searched.
std::uint64_t appendOffset(std::uint64_t installerSize) {
  constexpr std::uint64_t kFirst = 512 * 1024, kStep = 64 * 1024;
  if (installerSize < kFirst) return kFirst;
  return (installerSize + kStep - 1) / kStep * kStep;
}

// Walks the headers of a Windows program to its certificate table and tells whether that has a
// size. Anything that is not a well-formed program, or is cut short on the way, counts as carrying
// no signature.
bool carriesSignature(const std::string& program) {
  auto u16 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    // The position is compared with the size first, since the subtraction would otherwise wrap
    // around for a position past the end and let the read through.
    if (at > program.size() || program.size() - at < 2) return std::nullopt;
    return platform::loadU16(reinterpret_cast<const std::uint8_t*>(program.data()) + at);
  };
  auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    if (at > program.size() || program.size() - at < 4) return std::nullopt;
    return platform::loadU32(reinterpret_cast<const std::uint8_t*>(program.data()) + at);
  };
  if (program.size() < 0x40 || program.compare(0, 2, "MZ") != 0) return false;
  const std::optional<std::uint32_t> pe = u32(0x3C);
  // The bounds test has to precede compare, which throws for a position past the end. The explicit
  // length of 4 is needed because a string made from the literal alone would stop at its first
  // zero byte.
  if (!pe || *pe > program.size() || program.compare(*pe, 4, std::string("PE\0\0", 4)) != 0) return false;
  // The 24 bytes are the 4 of the PE mark and the 20 of the file header; the optional header
  // begins after them.
  const std::size_t optional = static_cast<std::size_t>(*pe) + 24;
  const std::optional<std::uint32_t> magic = u16(optional);
  if (!magic || (*magic != 0x10B && *magic != 0x20B)) return false;
  // The number of directories sits at offset 92 in a 32-bit optional header (0x10B) and at 108 in
  // a 64-bit one (0x20B), whose address fields are wider.
  const std::size_t countAt = optional + (*magic == 0x20B ? 108 : 92);
  const std::optional<std::uint32_t> count = u32(countAt);
  constexpr std::uint32_t kSecurityDirectory = 4;  // the certificate table: file offset and size
  if (!count || *count <= kSecurityDirectory) return false;
  // Directories of 8 bytes follow the 4-byte count, each an offset and then a size. For a 32-bit
  // program with its PE mark at 0x80, the optional header is at 152, the count at 244 and the
  // certificate size at 244 + 4 + 32 + 4 = 284.
  const std::optional<std::uint32_t> size = u32(countAt + 4 + 8 * kSecurityDirectory + 4);
  return size && *size != 0;
}

// Writes installer, zero padding and package as one file, then opens the result to prove that the
// package is found. The offset and the seal are handed out before the file is written, so a caller
// may use them only when the result is true.
bool appendPackage(const std::string& installerPath, const std::string& packagePath, const std::string& outPath,
                   std::uint64_t& offset, Fault& fault, mpq::Seal* sealOut) {
  std::string installer, package;
  if (!readSource(installerPath, installer, fault) || !readSource(packagePath, package, fault)) return false;
  // An MPQ header of the first format is 32 bytes long, so a shorter file cannot be an archive.
  if (package.size() < 32 || package.compare(0, 4, "MPQ\x1A") != 0) {
    fault = {packagePath, 0, "is not an MPQ archive"};
    return false;
  }
  // Anything behind a signed program's signature breaks it (and the seal written below changes
  // the signed bytes): a release is signed after its package is appended, never before.
  if (carriesSignature(installer)) {
    fault = {installerPath, 0,
             "carries an Authenticode signature: append the package to the unsigned program, then sign"};
    return false;
  }
  offset = appendOffset(installer.size());
  // The installer checks its package against the record at start-up: without one, a download
  // damaged on the way would install as if it were whole.
  const std::optional<std::size_t> record = mpqbuild::findSealRecord(installer);
  if (!record) {
    fault = {installerPath, 0, "holds no record for the package's digest, or more than one"};
    return false;
  }
  mpq::Seal seal;
  seal.offset = offset;
  seal.length = package.size();
  seal.digest = mpq::sha256(package.data(), package.size());
  // Overwrites the record inside the copy in memory, so the installer's size, and with it the
  // offset computed above, stays valid. It has to happen before the installer is written out.
  mpq::writeSeal(seal, reinterpret_cast<std::uint8_t*>(&installer[*record]));
  if (sealOut) *sealOut = seal;
  const std::string temporary = outPath + ".part";
  std::FILE* f = platform::openFile(temporary, "wb");
  if (!f) {
    fault = {outPath, 0, "cannot be written: " + systemReason()};
    return false;
  }
  // Fills the gap up to the offset: an installer of 600000 bytes gets 55360 zeros. It is empty
  // when the size already lies on the boundary, and the write of no bytes still compares equal.
  std::string padding(offset - installer.size(), '\0');
  bool ok = std::fwrite(installer.data(), 1, installer.size(), f) == installer.size() &&
            std::fwrite(padding.data(), 1, padding.size(), f) == padding.size() &&
            std::fwrite(package.data(), 1, package.size(), f) == package.size();
  std::string why = ok ? std::string() : systemReason();
  if (std::fclose(f) != 0 && ok) {
    why = systemReason();
    ok = false;
  }
  if (!ok) {
    platform::deleteFile(temporary);
    fault = {outPath, 0, "cannot be written: " + why};
    return false;
  }
  // The installer reads its package where the seal says; the toolkit opens the installer as an
  // archive by searching it for the first plausible header: make sure both find the package.
  {
    auto archive = std::make_unique<mpq::TMPQ>(nullptr, temporary.c_str(), 0);
    bool found = archive->status == 0 && archive->archiveOffset == offset;
    // The position and the status are copied out because the messages below need them after the
    // archive object is gone.
    std::uint32_t at = archive->archiveOffset;
    std::int32_t status = archive->status;
    // Releases the file before it is deleted or renamed below, as Windows can refuse both while a
    // handle to it is open.
    archive.reset();
    if (!found) {
      platform::deleteFile(temporary);
      fault = {outPath, 0,
               status == 0 ? "the archive engine finds a header at " + std::to_string(at) + ", not the package at " +
                                 std::to_string(offset)
                           : "the archive engine cannot open the package behind the installer (status " +
                                 std::to_string(status) + ")"};
      return false;
    }
  }
  if (!platform::renameFile(temporary, outPath)) {
    why = systemReason();
    platform::deleteFile(temporary);
    fault = {outPath, 0, "cannot be written: " + why};
    return false;
  }
  return true;
}

bool writeDigestFile(const std::string& archivePath, Fault& fault) {
  const std::optional<mpq::Digest> digest = mpq::digestOfPath(archivePath);
  if (!digest) {
    fault = {archivePath, 0, "cannot be read: " + systemReason()};
    return false;
  }
  // The list names the file without its folder, so the digest file still fits after both have been
  // moved elsewhere together.
  const std::string name = std::filesystem::path(archivePath).filename().string();
  const std::string line = mpq::formatDigestList({{name, *digest}});
  return writeWholeFile(archivePath + mpq::kDigestFileSuffix, line.data(), line.size(), fault);
}

bool writeLoose(const PackageContents& contents, const std::string& dir, Fault& fault) {
  namespace fs = std::filesystem;
  // Writes each file into a folder tree shaped like the archive, uncompressed, so the contents can
  // be looked at directly. It stops at the first failure and leaves the files written so far.
  for (const ArchiveFile& f : contents.files) {
    std::string rel = f.name;
    // Archive names separate folders with backslashes; turned into slashes they work as paths on
    // every platform.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    fs::path p = fs::path(dir) / rel;
    std::error_code ec;
    // The error code is not examined here: if the folder could not be made, writing the file into
    // it fails next and reports the fault.
    fs::create_directories(p.parent_path(), ec);
    if (!writeWholeFile(p.string(), f.bytes.data(), f.bytes.size(), fault)) return false;
  }
  return true;
}

}  // namespace pack
