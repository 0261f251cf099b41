#include "ui/program.h"

#include <exception>

namespace ui {

Program::Program(const state::StartOptions& options) {
  main_ = std::make_unique<TForm1>(options);
  Form1 = main_.get();
  platform::application().setMainForm(Form1);
  if (main_->startFailed()) return;
  install_ = std::make_unique<TInstall>();
  Install = install_.get();
  question_ = std::make_unique<TForm2>();
  Form2 = question_.get();
  info_ = std::make_unique<TInfo3>();
  Info3 = info_.get();
  started_ = true;
}

Program::~Program() {
  Info3 = nullptr;
  info_.reset();
  Form2 = nullptr;
  question_.reset();
  Install = nullptr;
  install_.reset();
  Form1 = nullptr;
  main_.reset();
  // Closing the window by its close box leaves SETUP behind; the program ends here anyway.
  state::destroySetup();
}

int Program::run() {
  if (!started_) return platform::application().exitCode();
  return platform::application().run();
}

int runProgram(const state::StartOptions& options) {
  int code = 0;
  try {
    Program program(options);
    code = program.run();
  } catch (const std::exception& e) {
    platform::application().messageBox(e.what());
    code = 1;  // shown, but a failure all the same
  }
  return code;
}

}  // namespace ui
