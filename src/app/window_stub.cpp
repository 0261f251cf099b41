#include <cstdio>

// The window comes with the skinned windows; until then the terminal commands are the way in.
int runWindow(int, char**) {
  std::fprintf(stderr, "brevanta: the window is not part of this build; use a terminal command (brevanta --help)\n");
  return 3;
}
