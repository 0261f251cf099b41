// Game folders, packages and subtitle archives for the installation tests, all made by code:
// the demo game of brevanta-demogame, the shared start-up test package with the installation's
// files added (Czech tables made from the demo strings, dictionaries, file list, template).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "demogame.h"
#include "install/choices.h"
#include "install/merge.h"
#include "install/tbl.h"
#include "state/setup.h"
#include "support/temp_dir.h"
#include "support/test_package.h"

namespace installtest {

// One dictionary line's effect, as the test expects it.
struct Revert {
  char pair;
  int first, last;
};
struct Redirect {
  std::string archive, source, target;
};
struct Dictionary {
  std::string text;
  std::vector<Revert> reverts;
  std::vector<Redirect> redirects;
};

// The nine dictionaries of the test package (parts 1..9; [0] unused).
const std::vector<Dictionary>& dictionaries();

// The package's file list and its files (name -> bytes in "installer\files\").
std::string fileListText();
const std::map<std::string, std::vector<std::uint8_t>>& listedFiles();

inline constexpr const char* kCzechMark = "[cz]";

struct PackageOptions {
  std::string referenceVersion = "1.11";
  bool fullSize = false;
  std::uint32_t templateHashSize = 256;
  int templateFiles = 1;  // small files of its own in the template
  bool templateIsArchive = true;
};

// The Czech table of a pair: the English reference with "[cz]" before every value.
std::unique_ptr<install::TBL> czechOf(const install::TBL& english);

// The demo strings' table of `id` at `version` as a TBL.
std::unique_ptr<install::TBL> demoTbl(demogame::TableId id, const std::string& version, bool fullSize = false);

std::vector<std::uint8_t> tableImage(install::TBL& table);

// Bytes of a video: a pattern that tells videos apart.
std::vector<std::uint8_t> videoBytes(int index, std::uint32_t size);

class Fixture {
 public:
  testsupport::TempDir dir;
  std::string game = dir / "Diablo II";
  std::string installer = dir / "installer.exe";
  testsupport::TestPackage package;
  mpq::Seal seal;  // of the package in `installer`, as writeInstaller wrote it
  demogame::GameOptions gameOptions;

  // The game folder; false (with a gtest failure) when it cannot be built.
  bool makeGame(const demogame::GameOptions& options);
  // Adds the installation's files to `package` and writes the installer with it appended.
  void makePackage(const PackageOptions& options = {});
  void writeInstaller();
  // A subtitle archive with the six videos at `path`; some may be left out, and one may be cut
  // short (its block announces 10000 bytes more than it holds); with `digests` it carries the
  // list of its videos' digests, stored as it is. The six videos of `videoSize` are the
  // release's: their digests go into the package (and the installer is written again when
  // that changes the package).
  void writeSubtitles(const std::string& path, std::uint32_t videoSize, const std::vector<int>& leaveOut = {},
                      int shortVideo = -1, bool digests = false);

  std::unique_ptr<state::SETUP> start();

  std::string delta() const { return game + "/v2azadi.vur"; }
  std::string deltaWork() const { return game + "/v2azadi.vur.tmp"; }
};

// A view that records everything the engine shows.
class RecordingView : public install::InstallView {
 public:
  std::vector<std::int32_t> percents;
  std::vector<std::string> texts;
  std::vector<std::string> messages;
  std::vector<bool> busyChanges;
  int processed = 0;
  int closed = 0;
  int clicks = 0;
  void drawProgress(const char* text, std::int32_t percent) override {
    texts.emplace_back(text);
    percents.push_back(percent);
  }
  void processMessages() override { ++processed; }
  void busyChanged(bool busy) override { busyChanges.push_back(busy); }
  void showMessage(const char* text) override { messages.emplace_back(text); }
  void playClick() override { ++clicks; }
  void close(int result) override { closed = result; }
};

// The merge exactly as the installer's rules describe it, position by position: the reference
// the engine's indexed merge is checked against.
void referenceMerge(install::TBL& cz, install::TBL& en, install::TBL& game);

// Reads `name` out of an archive on disk; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> readFromArchive(const std::string& archive, const std::string& name);

std::string textOf(const std::vector<std::uint8_t>& bytes);

// Makes the n-th merge it is told of (1 = the first) run out of memory, the one way a merge
// fails; 0 never.
class FailingMerge : public install::MergeObserver {
 public:
  explicit FailingMerge(int n) : left_(n) {}
  void reverted(char, std::uint32_t) override {}
  void matched(std::uint32_t, std::uint32_t, install::MatchKind) override {}
  void merging() override {
    if (left_ > 0 && --left_ == 0) throw std::bad_alloc();
  }

 private:
  int left_;
};

}  // namespace installtest
