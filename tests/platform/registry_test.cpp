#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/text.h"

using namespace platform;

namespace {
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
    "\"Expand\"=str(2):\"%ProgramFiles%\\\\D2\"\n"
    "\"Multi\"=str(7):\"a\\0b\\0\"\n"
    "\"Nul\"=\"abc\\0def\"\n"
    "@=\"default\"\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n"
    "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
    "\"Broken=\"unterminated\n";
}  // namespace

TEST(Registry, ReadsWineRegistryValues) {
  struct Case {
    const char* key;
    const char* name;
    bool wow64;
    bool present;
    bool isString;
    std::string text;
  } cases[] = {
      {"Software\\Blizzard Entertainment\\Diablo II", "InstallPath", true, true, true, "C:\\Program Files (x86)\\Diablo II"},
      {"Software\\Blizzard Entertainment\\Diablo II", "InstallPath", false, true, true, "C:\\Games\\Native"},
      {"SOFTWARE\\blizzard entertainment\\DIABLO II", "installpath", true, true, true, "C:\\Program Files (x86)\\Diablo II"},
      {"Software\\Blizzard Entertainment\\Diablo II", "Program", true, true, false, ""},
      {"Software\\Blizzard Entertainment\\Diablo II", "Binary", true, true, false, ""},
      {"Software\\Blizzard Entertainment\\Diablo II", "Czech", true, true, true, std::string("Hry\\Čeština \"Q\""_cz)},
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
    if (!v) continue;
    EXPECT_EQ(v->isString, c.isString) << c.name;
    EXPECT_EQ(v->text, c.text) << c.name;
  }
}

TEST(Registry, MalformedFilesReadAsAbsent) {
  const char* files[] = {"", "[", "[\\", "[a]\n\"", "[a]\n\"x\"", "[a]\n\"x\"=", "[a]\n\"x\"=\"\\x", "[a]\n@=str(2):\"\\"};
  for (const char* f : files) {
    auto v = findRegValue(f, "a", "x", false);
    if (v) {
      EXPECT_LE(v->text.size(), 1u) << f;
    }
  }
}
