// The program's windows: the main window first (it builds SETUP), then the three dialogs, each
// one global instance for the whole run, and the message loop.
#pragma once

#include <memory>

#include "state/setup.h"
#include "ui/dialog1.h"
#include "ui/dialog2.h"
#include "ui/dialog3.h"
#include "ui/main.h"

namespace ui {

class Program {
 public:
  // Creates TForm1, then, unless its start-up failed, TInstall, TForm2 and TInfo3 (they read
  // SETUP's package, fonts and palettes), and sets the globals Form1, Install, Form2, Info3.
  explicit Program(const state::StartOptions& options);
  // Destroys the windows and SETUP when the exit command has not done so already.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // False after a fatal start-up message: no dialog exists, and run() returns -1 at once.
  bool started() const { return started_; }

  // Shows the main window and handles messages until the program ends; the exit code: 0 after
  // the exit command or the window's close box, -1 after a fatal start-up message.
  int run();

 private:
  std::unique_ptr<TForm1> main_;
  std::unique_ptr<TInstall> install_;
  std::unique_ptr<TForm2> question_;
  std::unique_ptr<TInfo3> info_;
  bool started_ = false;
};

// The program entry on the application's host: creates the windows and runs the loop. A failure
// that escapes is shown in a message box, and the entry then returns 1.
int runProgram(const state::StartOptions& options);

}  // namespace ui
