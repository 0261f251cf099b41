// The installation from a terminal (`brevanta install [--parts LIST]`, and the installation
// that `brevanta repair` runs): the install button with given choices, progress on stderr and
// the message boxes as UTF-8 lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "install/choices.h"

namespace state {
class SETUP;
}

namespace install {

// "1-9", "1,2,5,10", "3", "1-3,7": the chosen parts 1..10 (numbered as optionChosen), or
// nothing for a list that is not one (an empty item, a number outside 1..10, a backwards range).
std::optional<std::array<std::uint8_t, 17>> parsePartsList(const std::string& list);

// The file and the system's reason behind the error just shown, as a line of its own
// ("v2azadi.vur.tmp: Is a directory"), when a call on a file failed since the last one was
// printed; nothing otherwise. The failure is forgotten once printed.
void printFileFailure(std::FILE* out);

// Progress as a redrawn bar on a terminal, one line per new percentage otherwise; messages as
// lines of their own, each followed by the failed file and its reason where there is one. Texts
// are converted to UTF-8.
class TerminalView : public InstallView {
 public:
  TerminalView(std::FILE* out, bool isTerminal, int barWidth = 30)
      : out_(out), terminal_(isTerminal), width_(barWidth) {}
  ~TerminalView() override { endBar(); }

  void drawProgress(const char* text, std::int32_t percent) override;
  void showMessage(const char* text) override;
  void close(int modalResult) override { endBar(); }

  int messagesShown() const { return messages_; }

 private:
  void endBar();
  std::FILE* out_;
  bool terminal_;
  int width_;
  bool barOpen_ = false;
  std::string last_;
  int messages_ = 0;
};

// The choices of `parts`, or (null) those the dialog opens with: everything the first time,
// else the installed choices. False for a list that is not one (the choices are then untouched).
bool chooseParts(InstallChoices& choices, const std::string* parts);

// What the terminal's installation and the coverage command return.
enum TerminalResult : int {
  kTerminalOk = 0,
  kTerminalErrorShown = 1,         // a message was shown
  kTerminalBadPartsList = 2,       // nothing was done or printed; the caller shows kPartsListHelp
  kTerminalNoSubtitleArchive = 3,  // part 10 chosen without a subtitle archive; nothing done or printed
};
inline constexpr const char* kPartsListHelp = "--parts takes a list like 1-9 or 1,2,5,10 (parts 1 to 10)";

struct TerminalInstallOptions {
  const std::string* parts = nullptr;  // --parts LIST; null: the choices the dialog opens with
  std::FILE* out = stderr;
  bool isTerminal = false;  // `out` is a terminal (the caller knows; the core cannot ask)
};

// Runs the install button; one of the TerminalResult codes.
int runTerminalInstallation(state::SETUP& setup, const TerminalInstallOptions& options);

}  // namespace install
