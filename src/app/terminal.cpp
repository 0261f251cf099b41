/*
 * Converts the program's texts to UTF-8 and writes results to stdout but messages and questions to
 * stderr, so that redirected results stay free of them.
 */
#include "app/terminal.h"

#include <cstdio>
#include <string>

#include "install/terminal.h"
#include "platform/text.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace app {

void Terminal::print(const std::string& text) {
  std::string utf8 = platform::toUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

void Terminal::note(const char* text) {
  std::string utf8 = platform::toUtf8(text);
  std::fprintf(stderr, "%s\n", utf8.c_str());
}

void Terminal::showMessage(const char* text) { note(text); }

void Terminal::error(const char* text) {
  showMessage(text);
  install::printFileFailure(stderr);
  errorShown_ = true;
}

bool Terminal::confirm(std::initializer_list<const char*> lines) {
  std::string question;
  for (const char* l : lines)
    if (l && *l) question += std::string(question.empty() ? "" : " ") + l;
  if (yes_) {
    note((question + " Ano").c_str());
    return true;
  }
  // The question goes out on stderr and the answer comes in on stdin, so both must be a terminal,
  // or nobody could answer.
  if (!isTerminal(stdin) || !isTerminal(stderr)) {
    note((question + " Ne").c_str());
    return false;
  }
  std::fprintf(stderr, "%s [Ano/Ne] ", platform::toUtf8(question).c_str());
  std::fflush(stderr);
  char answer[64] = {0};
  if (!std::fgets(answer, sizeof answer, stdin)) return false;
  // Only the first character counts: "Ano" and "yes" confirm, while an empty line leaves a line
  // feed here and declines.
  char c = answer[0];
  return c == 'a' || c == 'A' || c == 'y' || c == 'Y';
}

bool Terminal::isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace app
