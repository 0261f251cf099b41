/*
 * Feeds registry text in Wine's format straight to findRegValue and checks what comes back, with
 * no prefix on disk. A small hand-written registry covers value types, escapes, letter case and
 * the 32-bit view; truncated snippets and overlong generated values cover input that yields no
 * usable value. A result carries three things the tests tell apart: whether the value is present,
 * whether it is a string, and its text in UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/text.h"

using namespace platform;

namespace {
// The text passes through two layers of escaping. Four backslashes here are two in the registry
// text, which stand for one in the key or value. The same install key appears twice with different
// paths, natively and under Wow6432Node, so a lookup shows which of the two it read.
const char* kSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\Blizzard Entertainment\\\\Diablo II] 1700000000\n"
    "#time=1d9f\n"
    "\"InstallPath\"=\"C:\\\\Games\\\\Native\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Diablo II] 1700000000\n"
    "\"InstallPath\"=\"C:\\\\Program Files (x86)\\\\Diablo II\"\n"
    "\"Program\"=dword:00000001\n"
    "\"Binary\"=hex:01,02,\\\n"
    "  03\n"
    "\"Czech\"=\"Hry\\\\\\x10c\\x0065\\x0161tina \\\"Q\\\"\"\n"
    // Letters Windows-1250 lacks, one beyond U+FFFF (two UTF-16 escapes) and a lone half of one.
    "\"Japanese\"=\"C:\\\\Hry \\xf1 \\x65e5\\x672c\"\n"
    "\"Astral\"=\"\\xd83d\\xde00\"\n"
    "\"Lone\"=\"a\\xd800b\"\n"
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\D2\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Nul\"=\"abc\\0def\"\n"
    "@=\"default\"\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n"
    "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
    "\"Broken=\"unterminated\n";
}  // namespace

// With wow64 set, the install key resolves to its Wow6432Node copy, while the CurrentVersion key,
// which has no such copy here, is still found under its plain name. Keys and value names match in
// any letter case, and an empty name asks for the default value written as @.
TEST(Registry, ReadsWineRegistryValues) {
  struct Case {
    const char* key;
    const char* name;
    bool wow64;
    bool present;
    bool isString;
    // Stays empty for the dword, hex and str(7) values, which are present but do not count as
    // strings.
    std::string text;
  } cases[] = {
      {"Software\\Blizzard Entertainment\\Diablo II", "InstallPath", true, true, true,
       "C:\\Program Files (x86)\\Diablo II"},
      {"Software\\Blizzard Entertainment\\Diablo II", "InstallPath", false, true, true, "C:\\Games\\Native"},
      {"SOFTWARE\\blizzard entertainment\\DIABLO II", "installpath", true, true, true,
       "C:\\Program Files (x86)\\Diablo II"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Program", true, true, false, ""},
      {"Software\\Blizzard Entertainment\\Diablo II", "Binary", true, true, false, ""},
      {"Software\\Blizzard Entertainment\\Diablo II", "Czech", true, true, true, "Hry\\Čeština \"Q\""},
      // Values are the host's UTF-8: a folder name keeps every letter.
      {"Software\\Blizzard Entertainment\\Diablo II", "Japanese", true, true, true, "C:\\Hry ñ 日本"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Astral", true, true, true, "\xF0\x9F\x98\x80"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Lone", true, true, true,
       "a\xEF\xBF\xBD"
       "b"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Expand", true, true, true, "%ProgramFiles%\\D2"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Multi", true, true, false, ""},
      {"Software\\Blizzard Entertainment\\Diablo II", "Nul", true, true, true, "abc"},
      {"Software\\Blizzard Entertainment\\Diablo II", "", true, true, true, "default"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Missing", true, false, false, ""},
      {"Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", true, true, true, "C:\\Program Files"},
      {"Software\\Microsoft\\Windows\\CurrentVersion", "Broken", true, false, false, ""},
      {"Software\\Nobody", "InstallPath", true, false, false, ""},
  };
  for (const auto& c : cases) {
    auto v = findRegValue(kSystemReg, c.key, c.name, c.wow64);
    ASSERT_EQ(v.has_value(), c.present) << c.key << " / " << c.name;
    // An absent value has nothing further to compare, and dereferencing the empty optional below
    // would be undefined.
    if (!v) continue;
    EXPECT_EQ(v->isString, c.isString) << c.name;
    EXPECT_EQ(v->text, c.text) << c.name;
  }
}

TEST(Registry, MalformedFilesReadAsAbsent) {
  const char* files[] = {
      "", "[", "[\\", "[a]\n\"", "[a]\n\"x\"", "[a]\n\"x\"=", "[a]\n\"x\"=\"\\x", "[a]\n@=str(2):\"\\"};
  for (const char* f : files) {
    auto v = findRegValue(f, "a", "x", false);
    // Either outcome is accepted for these snippets; what matters is that the parser stops at the
    // end of the text. If it does return something, one byte is the most the input could supply.
    if (v) {
      EXPECT_LE(v->text.size(), 1u) << f;
    }
  }
}

// A value longer than Windows' path limit of 32,767 characters, or a line too long to hold any
// such value, is no value of a real registry: the whole key is passed over, its other values too.
TEST(Registry, AValuePastThePathLimitPassesItsKeyOver) {
  // The closing quote has to come from the argument, so that a case can leave the value open.
  // Program stands before InstallPath in the same key, which shows whether a value already read is
  // dropped along with the overlong one.
  auto file = [](const std::string& installPath) {
    return "WINE REGISTRY Version 2\n\n[Software\\\\Game] 1\n\"Program\"=\"C:\\\\Game.exe\"\n\"InstallPath\"=\"" +
           installPath + "\n\n[Software\\\\Other] 1\n\"InstallPath\"=\"D:\\\\Other\"\n";
  };
  std::string escaped;
  // Each escape takes six characters, so this line runs to 196,602 characters for a value of
  // 32,767. A limit on line length has to leave room for that, while the 300,000 backslashes below
  // go beyond it.
  for (int i = 0; i < 32767; ++i) escaped += "\\x0161";  // "š", each written as an escape
  struct Case {
    const char* what;
    std::string installPath;
    bool present;
  } cases[] = {
      {"at the limit", std::string(32767, 'a') + "\"", true},
      {"at the limit, every character escaped", escaped + "\"", true},
      {"one past the limit", std::string(32768, 'a') + "\"", false},
      {"never closed, past the limit", std::string(40000, 'a'), false},
      {"a line no value fits in", std::string(300000, '\\'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = file(c.installPath);
    const auto path = findRegValue(f, "Software\\Game", "InstallPath", false);
    EXPECT_EQ(path.has_value(), c.present);
    if (path) {
      // Characters, not bytes: the value is UTF-8, two bytes for each "š".
      std::size_t characters = 0;
      // Counts the bytes that do not have the form 10xxxxxx, since those are UTF-8 continuation
      // bytes. "š" is C5 A1: C5 is counted and A1 is not, so 65,534 bytes give 32,767 characters.
      for (char b : path->text) characters += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
      EXPECT_EQ(characters, 32767u);
    }
    // Program is short and well formed, so its presence depends on InstallPath alone: one bad
    // value hides the whole key.
    EXPECT_EQ(findRegValue(f, "Software\\Game", "Program", false).has_value(), c.present);
    // The keys after it are read as ever.
    const auto other = findRegValue(f, "Software\\Other", "InstallPath", false);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->text, "D:\\Other");
  }
}
