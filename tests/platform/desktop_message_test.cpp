// The desktop's dialog programs as the start-up message's last way to the player: tried in
// order, each given the text as one argument of its own, never through a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/desktop_message.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace {

using platform::foldToAscii;
using platform::showDesktopMessage;
using platform::operator""_cz;

// A stand-in for a dialog program: records its arguments (NUL-separated) in `<name>.args` and
// ends with `status`.
void fakeProgram(const std::filesystem::path& dir, const std::string& name, int status) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args\"\nexit " << status << "\n";
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> argumentsOf(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream in(dir / (name + ".args"), std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// PATH holds only the fakes while a test runs.
class OnlyOnPath {
 public:
  explicit OnlyOnPath(const std::filesystem::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~OnlyOnPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(DesktopMessage, TheFirstProgramThatShowsItWins) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> present;  // program and its exit status
    std::string shown;
  } cases[] = {
      {"the GTK dialog first", {{"zenity", 0}, {"kdialog", 0}, {"xmessage", 0}}, "zenity"},
      {"closed with the window's box still counts", {{"zenity", 1}, {"xmessage", 0}}, "zenity"},
      {"a dialog that could not start is passed over", {{"zenity", 255}, {"kdialog", 0}, {"xmessage", 0}}, "kdialog"},
      {"only xmessage", {{"xmessage", 0}}, "xmessage"},
      {"nothing installed", {}, ""},
      {"everything fails", {{"zenity", 255}, {"kdialog", 2}, {"xmessage", 127}}, ""},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    for (const auto& [name, status] : c.present) fakeProgram(dir.path(), name, status);
    OnlyOnPath path(dir.path());
    EXPECT_EQ(showDesktopMessage("Brevanta", "text"), c.shown) << c.what;
  }
}

TEST(DesktopMessage, TheTextReachesTheProgramAsOneArgumentUntouched) {
  testsupport::TempDir dir;
  fakeProgram(dir.path(), "zenity", 0);
  fakeProgram(dir.path(), "xmessage", 0);
  // Czech letters, a line break and everything a shell would act on.
  const std::string text = "Hra není korektně nainstalována!\n$(touch x) `id` \"a b\" 'c' ; | & * ~"_cz.str();
  {
    OnlyOnPath path(dir.path());
    ASSERT_EQ(showDesktopMessage("Brevanta", text), "zenity");
  }
  const std::vector<std::string> expected{"--info",   "--no-markup", "--title",
                                          "Brevanta", "--text",      platform::toUtf8(text)};
  EXPECT_EQ(argumentsOf(dir.path(), "zenity"), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

TEST(DesktopMessage, XmessageGetsTheTextWithoutAccents) {
  testsupport::TempDir dir;
  fakeProgram(dir.path(), "xmessage", 0);
  {
    OnlyOnPath path(dir.path());
    ASSERT_EQ(showDesktopMessage("Vlastní instalace"_cz.str(), "Soubor D2data.mpq nenalezen! Chyba -11."_cz.str()),
              "xmessage");
  }
  const std::vector<std::string> args = argumentsOf(dir.path(), "xmessage");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), "Soubor D2data.mpq nenalezen! Chyba -11.");
  EXPECT_EQ(args[2], "Vlastni instalace");
}

TEST(DesktopMessage, FoldingKeepsCzechReadable) {
  EXPECT_EQ(foldToAscii("Příliš žluťoučký kůň úpěl ďábelské ódy"_cz.str()), "Prilis zlutoucky kun upel dabelske ody");
  EXPECT_EQ(foldToAscii("ŠČŘŽÝÁÍÉÚŮĎŤŇĚ"_cz.str()), "SCRZYAIEUUDTNE");
  EXPECT_EQ(foldToAscii("„uvozovky“ – pomlčka…"_cz.str()), "\"uvozovky\" - pomlcka...");
  EXPECT_EQ(foldToAscii(std::string(1, '\x81')), "?");  // a byte Windows-1250 leaves unassigned
}

}  // namespace
