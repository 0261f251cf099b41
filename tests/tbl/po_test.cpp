// Gettext PO files of the tables: what the reader takes from files the gettext tools and PO
// editors write, what it refuses (with the line), and messages of table pairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tbl/po.h"

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
// value. A failed parse is recorded and the caller goes on with whatever the catalog holds, so
// check the size with ASSERT before indexing messages.
po::Catalog parsed(const std::string& text) {
  po::Catalog c;
  std::size_t line = 0;
  std::string error;
  EXPECT_TRUE(po::parse(text, c, line, error)) << "line " << line << ": " << error;
  return c;
}

const std::string kHeader =
    "msgid \"\"\nmsgstr \"\"\n\"Language: cs\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";

TEST(PoRead, TakesWhatTheGettextToolsWrite) {
  // Strings wrapped over lines, references on one line among a source file's, flags, an obsolete
  // message, a previous text, translator comments, CR LF line ends and a byte-order mark.
  const std::string text =
      "\xEF\xBB\xBF# translator's note\r\n" + kHeader +
      "#. extracted\n#: string.tbl:4 main.c string.tbl:17\n#, fuzzy, c-format\n#| msgid \"old\"\n"
      "msgctxt \"Key\"\nmsgid \"\"\n\"%d of \"\n\"%s\\n\"\n\"next\"\nmsgstr \"%d z %s\"\n\n"
      "#~ msgctxt \"Gone\"\n#~ msgid \"Old\"\n#~ msgstr \"Staré\"\n\n"
      "msgctxt \"A\"\nmsgid \"Tab\\there \\\"quoted\\\" back\\\\slash \\001 \\x7f\"\nmsgstr \"Č\"\n";
  // The header entry and the obsolete "#~" message are not counted, which leaves two.
  const po::Catalog c = parsed(text);
  ASSERT_EQ(c.messages.size(), 2u);
  const po::Message& m = c.messages[0];
  EXPECT_EQ(m.context->utf8, "Key");
  EXPECT_EQ(m.id.utf8, "%d of %s\nnext");
  EXPECT_EQ(m.str.utf8, "%d z %s");
  EXPECT_TRUE(m.fuzzy);
  EXPECT_TRUE(m.cFormat);
  // It has a msgstr, but the fuzzy flag alone makes it count as untranslated.
  EXPECT_FALSE(m.translated());
  // main.c stands on the same line without a number and gives no reference.
  EXPECT_EQ(m.references, (std::vector<po::Reference>{{"string.tbl", 4}, {"string.tbl", 17}}));
  EXPECT_EQ(m.id.lineAt(m.id.utf8.find("next")), 15u);  // the line of the piece holding the byte
  // Octal \001 and hexadecimal \x7f each become one byte. Both are below 0x80; bytes from 0x80 up
  // made by escapes are refused, as the escaped_bytes case below shows.
  EXPECT_EQ(c.messages[1].id.utf8, "Tab\there \"quoted\" back\\slash \x01 \x7f");
  EXPECT_TRUE(c.messages[1].translated());
}

// One file the reader must refuse. `name` becomes the end of the test's name, so it must be unique
// and made of letters, digits and underscores.
struct Refused {
  const char* name;
  const char* text;  // after the header
  std::size_t line;  // counted in the whole file (the header takes 5)
  const char* reason;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Refused.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class PoRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(PoRefuses, NamesTheLine) {
  const Refused r = GetParam();
  po::Catalog c;
  std::size_t line = 0;
  std::string error;
  EXPECT_FALSE(po::parse(kHeader + r.text, c, line, error));
  // The line must match exactly, the reason only as a part of the message, so the wording around
  // it may change.
  EXPECT_EQ(line, r.line);
  EXPECT_NE(error.find(r.reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PoRefuses,
    ::testing::Values(
        Refused{"unterminated", "msgid \"a\nmsgstr \"b\"\n", 6, "no closing quote"},
        Refused{"unknown_escape", "msgid \"a\\q\"\nmsgstr \"b\"\n", 6, "unknown escape"},
        Refused{"zero_byte", "msgid \"a\"\nmsgstr \"b\\0c\"\n", 7, "zero byte"},
        Refused{"after_quote", "msgid \"a\" x\nmsgstr \"b\"\n", 6, "follows the closing quote"},
        Refused{"plural", "msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\n", 7, "plural"},
        Refused{"no_msgstr", "msgctxt \"k\"\nmsgid \"a\"\n\n", 6, "without msgstr"},
        Refused{"msgstr_first", "msgstr \"b\"\n", 6, "msgstr without msgid"},
        Refused{"stray_string", "\"a\"\n", 6, "follows no"}, Refused{"not_po", "hello\n", 6, "not a line"},
        Refused{"duplicate", "msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgctxt \"k\"\nmsgid \"a\"\nmsgstr \"c\"\n",
                10, "message on line 6"},
        // Strict UTF-8: what a decoder would quietly turn into another character is refused.
        Refused{"overlong_two_bytes", "msgid \"a\"\nmsgstr \"\xC0\xAF\"\n", 7, "overlong"},
        Refused{"overlong_three_bytes", "msgid \"a\"\nmsgstr \"\xE0\x80\xAF\"\n", 7, "overlong"},
        Refused{"surrogate", "msgid \"a\xED\xA0\x80\"\nmsgstr \"b\"\n", 6, "surrogate"},
        Refused{"past_unicode", "msgid \"a\"\nmsgstr \"\xF4\x90\x80\x80\"\n", 7, "past U+10FFFF"},
        Refused{"cut_short", "msgid \"a\"\nmsgstr \"b\xC3\"\n", 7, "cut short"},
        Refused{"stray_continuation", "# \x80\nmsgid \"a\"\nmsgstr \"b\"\n", 6, "continuation"},
        Refused{"escaped_bytes", "msgid \"a\"\nmsgstr \"\"\n\"b\"\n\"\\xC3\\xA9 \\x8f\"\n", 9, "made by an escape"},
        Refused{"cut_at_the_end", "msgid \"a\"\nmsgstr \"b\"\n# \xE2\x82", 8, "cut short"},
        Refused{"second_header", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-2\\n\"\n", 6,
                "the same msgctxt and msgid"}),
    [](const auto& p) { return std::string(p.param.name); });

// LF, CR LF and a lone CR end lines alike: the same messages, on the same lines.
TEST(PoRead, EveryLineEndReadsTheSame) {
  const std::string lf = kHeader +
                         "# note\n#: string.tbl:1\nmsgctxt \"k\"\nmsgid \"\"\n\"two \"\n\"lines\"\nmsgstr \"dva\"\n\n"
                         "msgctxt \"x\"\nmsgid \"b\"\nmsgstr \"c\"\n";
  // Rewrites real line ends only. The \n escapes inside the PO strings are a backslash and a
  // letter, so they stay as they are.
  auto with = [&](const std::string& end) {
    std::string out;
    for (char c : lf) out += c == '\n' ? end : std::string(1, c);
    return out;
  };
  const po::Catalog reference = parsed(lf);
  // The loop below reads both messages of the reference by index, so it must not go on without
  // them.
  ASSERT_EQ(reference.messages.size(), 2u);
  for (const std::string end : {"\r\n", "\r"}) {
    const po::Catalog c = parsed(with(end));
    ASSERT_EQ(c.messages.size(), 2u) << (end == "\r" ? "CR" : "CR LF");
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(c.messages[i].id.utf8, reference.messages[i].id.utf8);
      EXPECT_EQ(c.messages[i].str.utf8, reference.messages[i].str.utf8);
      // A reader that counted CR LF as two line ends would get the same texts but fail here.
      EXPECT_EQ(c.messages[i].line, reference.messages[i].line);
      EXPECT_EQ(c.messages[i].comments, reference.messages[i].comments);
    }
    EXPECT_EQ(c.messages[0].id.lineAt(4), reference.messages[0].id.lineAt(4));
  }
}

// A file past the limit is refused before it is parsed, with a reason and no exception.
TEST(PoRead, RefusesAFilePastTheLimit) {
  std::string text = kHeader;
  // Repeating one message also makes the file full of duplicates. Those would be refused with a
  // line of their own, so the zero line and the "larger than" reason show that the size is checked
  // first.
  const std::string message = "msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"b\"\n\n";
  while (text.size() <= po::kPoLimit) text += message;
  po::Catalog c;
  // A value the parser must overwrite; starting from 0 would let an untouched `line` pass.
  std::size_t line = 99;
  std::string error;
  EXPECT_FALSE(po::parse(text, c, line, error));
  EXPECT_EQ(line, 0u);
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  EXPECT_TRUE(c.messages.empty());
}

// Translator comments and notes stay with their message, and are written back as they were read.
TEST(PoWrite, CommentsComeBackAsTheyWere) {
  // The lines stand in the order the writer uses: comments, extracted notes, references, flags,
  // msgctxt, msgid, msgstr and a blank line. Another order here would still be read but would not
  // compare equal when written.
  const std::string message =
      "# Reviewer: check the tone\n#\n#. part 1 town dialogues; string.tbl\n#: string.tbl:3\n"
      "#, fuzzy, c-format\nmsgctxt \"k\"\nmsgid \"%d apples\"\nmsgstr \"%d jablek\"\n\n";
  const po::Catalog c = parsed(kHeader + message);
  ASSERT_EQ(c.messages.size(), 1u);
  // A comment is kept as what follows the "#", its leading space included, and a bare "#" as an
  // empty string; that is what lets both come back unchanged.
  EXPECT_EQ(c.messages[0].comments, (std::vector<std::string>{" Reviewer: check the tone", ""}));
  EXPECT_EQ(po::formatMessage(c.messages[0]), message);
}

TEST(PoRead, RefusesAFileInAnotherCharset) {
  po::Catalog c;
  std::size_t line = 0;
  std::string error;
  // This text brings its own header instead of kHeader, since the charset is what is being tested.
  EXPECT_FALSE(
      po::parse("# a\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=ISO-8859-2\\n\"\n", c, line, error));
  EXPECT_EQ(line, 1u);
  EXPECT_NE(error.find("ISO-8859-2"), std::string::npos) << error;
}

TEST(PoWrite, EveryTableByteComesBack) {
  // Windows-1250 texts with what a PO string must escape: quotes, backslashes, line ends inside
  // and at the end, tabs, control bytes, the colour code byte 0xFF and the Czech letters.
  const std::vector<std::string> texts = {"Stay a while\nand listen",
                                          "\"quoted\" back\\slash\ttab\r",
                                          "\x01\x1B\x7F",
                                          "\xFF"
                                          "c1\xC8"
                                          "esk\xFD\n",
                                          "100%% sure, %d of %s",
                                          "\x81\x83\x88\x90\x98"};
  std::vector<po::Message> messages;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each text serves once as msgid and once as msgstr: text i is paired with text 5 - i. The
    // numbered keys keep the contexts apart, so no two messages are duplicates.
    messages.push_back(po::messageOf("k" + std::to_string(i), texts[i], texts[texts.size() - 1 - i]));
    messages.back().references.push_back({"string.tbl", static_cast<std::uint32_t>(i)});
  }
  const po::Catalog c = parsed(po::format("Brevanta", "2026-12-16 01:20+0000", messages));
  ASSERT_EQ(c.messages.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::size_t line = 0;
    std::string error;
    // The way back to table bytes must be exact even for the last text, whose five bytes have no
    // character assigned in Windows-1250.
    EXPECT_EQ(po::toTable(c.messages[i].id, line, error), texts[i]);
    EXPECT_EQ(po::toTable(c.messages[i].str, line, error), texts[texts.size() - 1 - i]);
    EXPECT_EQ(c.messages[i].references, messages[i].references);
    // The flag follows the msgid alone. Text 4 has the conversions; message 1 has the same text as
    // its msgstr and still gets no flag.
    EXPECT_EQ(c.messages[i].cFormat, i == 4);
  }
}

TEST(PoText, RefusesACharacterTheTablesCannotHoldWithItsLine) {
  // Parsing succeeds, as the arrow is valid UTF-8. It is the conversion to table bytes that
  // refuses it.
  const po::Catalog c =
      parsed(kHeader + "msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"\"\n\"Příliš žluťoučký\\n\"\n\"kůň → les\"\n");
  std::size_t line = 0;
  std::string error;
  EXPECT_FALSE(po::toTable(c.messages[0].str, line, error));
  EXPECT_EQ(line, 10u);
  EXPECT_NE(error.find("U+2192"), std::string::npos) << error;
}

TEST(PoText, CFormatOnlyForTextsOfValidConversions) {
  struct Case {
    const char* text;
    bool cFormat;
    const char* conversions;
  };
  // Flags, width, precision and length are dropped, so "%-3ld" gives "d", and "%%" adds nothing. A
  // percent sign at the end or before an unknown letter spoils the text: "50%!" still lists "!"
  // but is no C format.
  for (const Case& c :
       {Case{"%d of %s", true, "ds"}, Case{"%5.2f%%", true, "f"}, Case{"%-3ld", true, "d"}, Case{"100%", false, ""},
        Case{"50%!", false, "!"}, Case{"no percent", false, ""}, Case{"%%", false, ""}}) {
    EXPECT_EQ(po::hasCFormat(c.text), c.cFormat) << c.text;
    EXPECT_EQ(po::conversions(c.text), c.conversions) << c.text;
  }
}

// Each entry is a key and a text, where std::nullopt means there is none, which is not the same as
// an empty string.
tbltext::Table tableOf(std::vector<tbltext::Entry> indexed, std::vector<tbltext::Entry> others = {}) {
  return {std::move(indexed), std::move(others)};
}

TEST(PoTable, StringsOfEqualKeyAndTextsShareAMessage) {
  const auto en = tableOf({{"x", "Hello"}, {"k", std::nullopt}, {"x", "Hello"}, {"y", ""}, {"z", "%d gold"}},
                          {{std::nullopt, std::nullopt}});
  const auto cz = tableOf({{"x", "Ahoj"},
                           {"k", std::nullopt},
                           {"x", "Ahoj"},
                           {"y", ""},
                           {"z",
                            "%d zlat\xFD"
                            "ch"}},
                          {{std::nullopt, std::nullopt}});
  std::vector<po::Message> out;
  std::size_t bad = 0;
  std::string error;
  ASSERT_TRUE(po::messagesOfTable("string.tbl", en, &cz, out, bad, error)) << error;
  // Entries 0 and 2 merge into one message and entry 4 gives the second. "k" has no text, "y" is
  // empty in both tables and the unindexed entry has neither key nor text, so these give none.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].references, (std::vector<po::Reference>{{"string.tbl", 0}, {"string.tbl", 2}}));
  EXPECT_EQ(out[0].str.utf8, "Ahoj");
  EXPECT_TRUE(out[1].cFormat);
  EXPECT_EQ(out[1].str.utf8,
            "%d zlat\xC3\xBD"
            "ch");
}

TEST(PoTable, RefusesAPairAPoFileCannotCarry) {
  struct Case {
    const char* name;
    tbltext::Table cz;
    std::size_t entry;
    const char* reason;
  };
  // Entries 0 and 2 share key and text on purpose, and the unindexed entry counts on after the
  // indexed ones as number 4.
  const auto en = tableOf({{"a", "One"}, {"b", "Two"}, {"a", "One"}, {"c", std::nullopt}}, {{"o", "ther"}});
  // A message has one msgstr for its msgctxt and msgid, so "Jedna" and "Jeden" for the same pair
  // cannot both be carried; the later entry, 2, is reported. An empty msgstr means untranslated in
  // a PO file, so an empty Czech text for an English one is refused too. In "size" the Czech table
  // ends after entry 0, and entry 1 is reported.
  const std::vector<Case> cases = {
      {"key", tableOf({{"a", "Jedna"}, {"B", "Dva"}, {"a", "Jedna"}, {"c", std::nullopt}}, {{"o", "ther"}}), 1,
       "another key"},
      {"same_key_and_text",
       tableOf({{"a", "Jedna"}, {"b", "Dva"}, {"a", "Jeden"}, {"c", std::nullopt}}, {{"o", "ther"}}), 2,
       "cannot tell them apart"},
      {"empty_czech", tableOf({{"a", ""}, {"b", "Dva"}, {"a", ""}, {"c", std::nullopt}}, {{"o", "ther"}}), 0, "empty"},
      {"text_where_none", tableOf({{"a", "Jedna"}, {"b", "Dva"}, {"a", "Jedna"}, {"c", "Tři"}}, {{"o", "ther"}}), 3,
       "none"},
      {"other_entry", tableOf({{"a", "Jedna"}, {"b", "Dva"}, {"a", "Jedna"}, {"c", std::nullopt}}, {{"o", "jiné"}}), 4,
       "not numbered"},
      {"size", tableOf({{"a", "Jedna"}}, {{"o", "ther"}}), 1, "entries"}};
  for (const Case& c : cases) {
    std::vector<po::Message> out;
    std::size_t bad = 99;
    std::string error;
    EXPECT_FALSE(po::messagesOfTable("string.tbl", en, &c.cz, out, bad, error)) << c.name;
    EXPECT_EQ(bad, c.entry) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(PoTable, TranslationsGoWhereTheReferencesPoint) {
  const auto en = tableOf({{"a", "One"}, {"b", "%d of %s"}, {"a", "One"}});
  const std::string body =
      "#: string.tbl:0\n#: string.tbl:2\nmsgctxt \"a\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n\n"
      "#: string.tbl:1\n#, fuzzy, c-format\nmsgctxt \"b\"\nmsgid \"%d of %s\"\nmsgstr \"%d z %s\"\n\n"
      "#: patchstring.tbl:0\nmsgctxt \"p\"\nmsgid \"P\"\nmsgstr \"Q\"\n";
  // Starting from a copy of the English table means a string with no accepted translation keeps
  // its English text.
  tbltext::Table cz = en;
  std::size_t line = 0, taken = 0;
  std::string error;
  // The list names other tables whose references may stand in the file and are passed over. With
  // an empty list such a reference is an error, as the other_table case below shows.
  ASSERT_TRUE(
      po::applyTranslations(parsed(kHeader + body), "string.tbl", {"patchstring.tbl"}, en, cz, line, error, &taken))
      << line << ": " << error;
  // Counts strings, not messages: the one message for "a" fills entries 0 and 2, and the fuzzy one
  // adds none.
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(cz.indexed[0].value, "Jedna");
  EXPECT_EQ(cz.indexed[1].value, "%d of %s");  // fuzzy: not taken
  EXPECT_EQ(cz.indexed[2].value, "Jedna");

  // Without references (msgcat --no-location): the key and English text find every string.
  cz = en;
  ASSERT_TRUE(po::applyTranslations(parsed(kHeader + "msgctxt \"a\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n"), "string.tbl",
                                    {}, en, cz, line, error, &taken))
      << line << ": " << error;
  // Still 2 and not 4, so each call sets the count afresh instead of adding to it.
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(cz.indexed[0].value, "Jedna");
  EXPECT_EQ(cz.indexed[2].value, "Jedna");
}

// A translation one byte longer than a string of a table can hold, on the file's line 9.
const std::string kTooLong = "msgctxt \"a\"\nmsgid \"One\"\nmsgstr \"\"\n\"" + std::string(65535, 'a') + "\"\n";

TEST(PoTable, RefusesATranslationThatDoesNotFit) {
  struct Case {
    const char* name;
    const char* body;
    std::size_t line;
    const char* reason;
  };
  const auto en = tableOf({{"a", "One"}, {"b", "%d of %s"}});
  for (const Case& c :
       {Case{"conversions", "#: string.tbl:1\nmsgctxt \"b\"\nmsgid \"%d of %s\"\nmsgstr \"%s z %d\"\n", 9,
             "printf conversions"},
        Case{"past_end", "#: string.tbl:2\nmsgctxt \"b\"\nmsgid \"x\"\nmsgstr \"y\"\n", 6, "past the 2"},
        Case{"key", "#: string.tbl:0\nmsgctxt \"A\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n", 7, "another key"},
        Case{"english", "#: string.tbl:0\nmsgctxt \"a\"\nmsgid \"one\"\nmsgstr \"Jedna\"\n", 8, "another English text"},
        Case{"other_table", "#: d2.tbl:0\nmsgctxt \"a\"\nmsgid \"One\"\nmsgstr \"Jedna\"\n", 6, "names d2.tbl"},
        Case{"matches_nothing", "msgctxt \"a\"\nmsgid \"Two\"\nmsgstr \"Dva\"\n", 6, "no string of the tables"},
        Case{"too_long", kTooLong.c_str(), 9, "holds at most 65534"},
        Case{"no_key", "#: string.tbl:0\nmsgid \"One\"\nmsgstr \"Jedna\"\n", 6, "no msgctxt"},
        Case{"character", "#: string.tbl:0\nmsgctxt \"a\"\nmsgid \"One\"\nmsgstr \"\"\n\"Jedna\\n\"\n\"→\"\n", 11,
             "U+2192"}}) {
    // A fresh copy for each case, so nothing a refused call may have written reaches the next one.
    tbltext::Table cz = en;
    std::size_t line = 0;
    std::string error;
    EXPECT_FALSE(po::applyTranslations(parsed(kHeader + c.body), "string.tbl", {}, en, cz, line, error)) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
