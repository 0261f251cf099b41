/*
 * Turns a parts list or the stored choices into an installation run without a dialog. The list is
 * parsed in full before any choice is changed, then the install button's handler runs with a view
 * that writes progress and messages to a stream. The view counts the messages it shows, and that
 * count decides the result code.
 */
#include "install/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "install/procedure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state/setup.h"

namespace install {

std::optional<std::array<std::uint8_t, 17>> parsePartsList(const std::string& list) {
  std::array<std::uint8_t, 17> chosen{};
  if (list.empty()) return std::nullopt;
  auto number = [](const std::string& text, int& out) {
    // At most two digits, so atoi cannot overflow. An empty text fails too, which rejects "1,",
    // "-3" and "4-".
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
      if (c < '0' || c > '9') return false;
    out = std::atoi(text.c_str());
    return out >= 1 && out <= kChoiceCount;
  };
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = list.find(',', pos);
    const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // Only the first dash splits: "1-2-3" leaves "2-3" as the upper bound, which is refused.
    const std::size_t dash = item.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!number(item, first)) return std::nullopt;
      last = first;
    } else if (!number(item.substr(0, dash), first) || !number(item.substr(dash + 1), last) || last < first) {
      return std::nullopt;
    }
    for (int k = first; k <= last; ++k) chosen[static_cast<std::size_t>(k)] = 1;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return chosen;
}

void TerminalView::drawProgress(const char* text, std::int32_t percent) {
  const std::string utf8 = platform::toUtf8(text);
  // Without a terminal a text equal to the last one is not printed again.
  if (!terminal_) {
    if (utf8 != last_) std::fprintf(out_, "%s\n", utf8.c_str());
    last_ = utf8;
    std::fflush(out_);
    return;
  }
  // A percentage outside 0 to 100 would make one of the two run lengths below negative. With width
  // 30, 50 percent gives 15 filled and 15 empty cells.
  const int clamped = std::clamp(percent, 0, 100);
  const int filled = clamped * width_ / 100;
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width_ - filled), '.') + "] " + utf8 + "   ";
  std::fputs(bar.c_str(), out_);
  std::fflush(out_);
  barOpen_ = true;
  last_ = utf8;
}

void TerminalView::endBar() {
  if (barOpen_) std::fputc('\n', out_);
  barOpen_ = false;
  std::fflush(out_);
}

void printFileFailure(std::FILE* out) {
  if (auto failure = platform::takeFileFailure())
    std::fprintf(out, "%s: %s\n", failure->file.c_str(), failure->reason.c_str());
}

void TerminalView::showMessage(const char* text) {
  // Ends an open bar first, so that the message starts on a line of its own.
  endBar();
  std::fprintf(out_, "%s\n", platform::toUtf8(text).c_str());
  printFileFailure(out_);
  std::fflush(out_);
  ++messages_;
}

int runTerminalInstallation(state::SETUP& setup, const TerminalInstallOptions& options) {
  // The choices are given the view's address, so the view is declared first and destroyed last.
  TerminalView view(options.out, options.isTerminal);
  InstallChoices choices(setup, &view);
  if (!chooseParts(choices, options.parts)) return kTerminalBadPartsList;
  // The dialog offers no subtitles without a subtitle archive; neither does the terminal.
  if (options.parts && choices.chosen(kChoiceSubtitles) && !setup.subtitleArchiveFound)
    return kTerminalNoSubtitleArchive;
  choices.dropUnavailableChoices();
  ButtonClick(choices);
  return view.messagesShown() > 0 ? kTerminalErrorShown : kTerminalOk;
}

bool chooseParts(InstallChoices& choices, const std::string* parts) {
  if (!parts) {
    choices.loadInstalledChoices();
    return true;
  }
  auto chosen = parsePartsList(*parts);
  if (!chosen) return false;
  // Assigned only after the whole list has parsed, so a bad list leaves the choices as they were.
  choices.optionChosen = *chosen;
  return true;
}

}  // namespace install
