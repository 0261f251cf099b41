// Until the installation engine is linked in, the terminal says so instead of installing.
#include "app/terminal.h"

namespace app {

int Terminal::runInstallation(state::SETUP&, const char*, const std::string*) {
  error("instalace: modul instalace zatím není sestaven");
  return 1;
}

}  // namespace app
