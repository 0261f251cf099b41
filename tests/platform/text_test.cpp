/*
 * Checks the conversions between the host's UTF-8 and the program's Windows-1250 text, and the
 * fixed-size buffer that holds such text. Strict conversion with fromUtf8 fails and reports where,
 * whereas forDisplay puts a question mark in place of what it can't convert. Name comparison works
 * on UTF-8 directly, and FixedText cuts whatever exceeds its capacity.
 */
#include <gtest/gtest.h>

#include "platform/fixed_text.h"
#include "platform/text.h"

using namespace platform;

TEST(Text, CzechLiteralIsWindows1250) {
  constexpr auto t = "Příliš žluťoučký kůň úpěl ďábelské ódy"_cz;
  // The literal is split where a letter such as b or d follows a hex escape; otherwise the
  // compiler would read that letter as another hex digit.
  EXPECT_EQ(std::string_view(t), std::string_view("P\xF8\xEDli\x9A \x9Elu\x9Do"
                                                  "u\xE8k\xFD k\xF9\xF2 \xFAp\xECl \xEF\xE1"
                                                  "belsk\xE9 \xF3"
                                                  "dy"));
  EXPECT_EQ(toUtf8(t), "Příliš žluťoučký kůň úpěl ďábelské ódy");
  EXPECT_EQ(std::string_view("Ukončit"_cz), "Ukon\xE8it");
  // One byte per character: the same text takes 22 bytes in UTF-8, because Á needs two there.
  EXPECT_EQ(std::string_view("NEAUTORIZOVANÁ VERZE!"_cz).size(), 21u);
}

TEST(Text, EveryByteRoundTrips) {
  std::string all;
  // Includes the byte values to which Windows-1250 assigns no character; they must survive the
  // trip too. Zero is left out.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  auto back = fromUtf8(toUtf8(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(Text, RejectsWhatWindows1250Lacks) {
  struct Case {
    const char* utf8;
    std::size_t bad;
  } cases[] = {
      {"ok \xE2\x82\xAC then \xE4\xB8\xAD", 12},  // euro is fine, a CJK character is not
      {"abc\xC3", 3},                             // cut sequence
      {"\xFF", 0},                                // not UTF-8 at all
  };
  for (const auto& c : cases) {
    // A start value that matches no expected offset, so a call that fails without reporting a
    // position is caught. Offsets count UTF-8 bytes: "ok " is 3, the euro 3 and " then " 6, which
    // puts the bad character at 12.
    std::size_t at = 999;
    EXPECT_FALSE(fromUtf8(c.utf8, &at).has_value()) << c.utf8;
    EXPECT_EQ(at, c.bad) << c.utf8;
  }
}

TEST(Text, HostTextsShowWithAVisibleMarkForWhatWindows1250Lacks) {
  struct Case {
    const char* host;
    std::string shown;
  } cases[] = {
      {"/home/hráč/Hry", std::string("/home/hráč/Hry"_cz)},
      {"/home/a/Hry ñ 日本/Diablo II",
       "/home/a/Hry ? ?"
       "?/Diablo II"},  // ñ is no letter of Windows-1250
      {"a\xF0\x9F\x98\x80"
       "b",
       "a?b"},                             // one mark for one character
      {"bad \xFF\xC3 end", "bad ?? end"},  // bytes that are no UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(forDisplay(c.host), c.shown) << c.host;
}

TEST(Text, HostNamesCompareAsWindowsComparesThem) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Diablo II", "DIABLO ii", true}, {"Čeština.txt", "čEŠTINA.TXT", true},
      {"Łódź", "łÓDŹ", true},           {"日本", "日本", true},
      {"日本", "日木", false},          {"ñ", "Ñ", false},  // letters Windows-1250 lacks compare exactly
      {"\xC4\x8C", "\xC4\x8D", true},                       // Č and č: bytes that differ in UTF-8
      {"\xC4\x8C", "\xC5\x8C", false},                      // the same continuation byte is not the same letter
      {"\xFF", "\xFF", true},                               // no UTF-8: byte for byte
      {"\xFF", "\xFE", false},          {"abc", "abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameNameIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FixedText, TruncatesEveryWrite) {
  // Eight bytes of storage hold seven characters of text.
  FixedText<8> t("Instalovat");
  EXPECT_EQ(t.view(), "Instalo");
  t.assign("ab");
  t.append("cdefghij");
  EXPECT_EQ(t.view(), "abcdefg");
  // As with snprintf, the result is the length the full text would have had: "Chyba 12345!" is 12
  // characters, of which 7 are kept.
  int would = t.format("%s %d!", "Chyba", 12345);
  EXPECT_EQ(would, 12);
  EXPECT_EQ(t.view(), "Chyba 1");
  t.clear();
  EXPECT_TRUE(t.empty());
}

TEST(FixedText, EmptyViewsWithoutStorage) {
  FixedText<8> t("abc");
  // A default string_view has a null data pointer, so the buffer must cope with a null source of
  // length zero. Assigning it still has to drop the old "abc".
  t.assign(std::string_view());
  EXPECT_TRUE(t.empty());
  t.append(std::string_view());
  EXPECT_TRUE(t.empty());
}
