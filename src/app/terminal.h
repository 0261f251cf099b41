// What the terminal commands show and ask: UTF-8 on the terminal, Windows-1250 inside.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "state/setup.h"

namespace app {

class Terminal {
 public:
  explicit Terminal(bool answerYes) : yes_(answerYes) {}

  static void print(const std::string& cp1250Text);  // stdout
  static void note(const char* cp1250Text);          // stderr, not an error
  static void showMessage(const char* cp1250Text);   // stderr: what a message box shows

  // An error message of an operation (exit status 1 afterwards), followed by the file and the
  // system's reason when a call on a file failed on the way.
  void error(const char* cp1250Text);
  bool errorShown() const { return errorShown_; }

  // The confirmation dialog's five lines as a question. --yes answers yes; without a terminal
  // the answer is "Ne".
  bool confirm(std::initializer_list<const char*> lines);

  // The installation (or the repair's installation): the choices of `parts` (like "1-9" or
  // "1,2,5,10"), or those the dialog would open with.
  int runInstallation(state::SETUP& setup, const std::string* parts);

  // Whether `stream` is a terminal (not a file or a pipe).
  static bool isTerminal(std::FILE* stream);

 private:
  bool yes_;
  bool errorShown_ = false;
};

}  // namespace app
