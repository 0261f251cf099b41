// brevanta: the installer. Without a command it opens its window; with one it runs the same
// engine from a terminal.
#include "app/cli.h"
#include "platform/icon.h"
#include "platform/termination.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Before anything else may load a library: DLLs come from System32 only, never from the folder
// the program lies in (a Downloads folder holds whatever a browser put there) nor from the
// current folder. The program imports only KnownDLLs; these two calls close the search for
// everything loaded later, by us or by a system library on our behalf.
void restrictLibrarySearch() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

// The Windows program is a windowed one; started from a console with a command, it writes to
// that console (standard handles it was given, e.g. redirected to files, are kept).
void attachParentConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  bool haveOut = out != nullptr && out != INVALID_HANDLE_VALUE;
  bool haveErr = err != nullptr && err != INVALID_HANDLE_VALUE;
  if (haveOut && haveErr) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!haveOut) std::freopen("CONOUT$", "w", stdout);
  if (!haveErr) std::freopen("CONOUT$", "w", stderr);
  if (GetStdHandle(STD_INPUT_HANDLE) == nullptr) std::freopen("CONIN$", "r", stdin);
  // The console shows UTF-8 as the Linux terminal does.
  SetConsoleOutputCP(CP_UTF8);
}

std::string utf8Of(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

}  // namespace
#endif

int runWindow(int argc, char** argv);

namespace {

int run(int argc, char** argv) {
  // A logout, `kill` or Ctrl+C end the program, a run only at its next safe point.
  platform::watchTermination();
  if (app::isCommand(argc, argv)) {
#ifdef _WIN32
    attachParentConsole();
#endif
    return app::runCommand(argc, argv);
  }
#ifdef BREVANTA_PROGRAM_ICON
  platform::setWindowIcon(&platform::kProgramIcon);
#endif
  return runWindow(argc, argv);
}

}  // namespace

#ifdef _WIN32
// The command line as the system holds it, in UTF-16, turned into UTF-8 arguments: the ANSI
// code page's best-fit form would change or lose the letters of a Czech folder name.
int wmain(int argc, wchar_t** wargv) {
  restrictLibrarySearch();
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(utf8Of(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
